// Mailboxes: the window's Mailboxes window (made on first use) lists its
// directory and is shown for the window.
#pragma once
#include "shell/commands/mivo_cmd.h"

class MailBoxesCmd : public MivoCmd {
 public:
  using MivoCmd::MivoCmd;
  bool doit() override;
  const char* class_name() const override { return "MailBoxesCmd"; }
};
