// "Outbox": shows the application's Outbox window with the queue file's contents.
#pragma once
#include "shell/commands/cmd.h"

class MailSession;
class MivoMenuWindow;

class OutBoxCmd : public NonUndoableCmd {
 public:
  OutBoxCmd(const std::string& name, bool enabled, MailSession* session, MivoMenuWindow* window)
      : NonUndoableCmd(name, enabled), session_(session), window_(window) {}
  bool doit() override;
  const char* class_name() const override { return "OutBoxCmd"; }

 private:
  MailSession* session_;
  MivoMenuWindow* window_;
};
