// The Aliases command of a mailbox window (menu Edit > Aliases..., and the
// composer's Show > Aliases...): shows the window's Aliases window, made on
// first use.
#pragma once
#include <string>

#include "shell/commands/cmd.h"

class MivoMenuWindow;

class AliasesCmd : public NonUndoableCmd {
 public:
  AliasesCmd(const std::string& name, bool enabled, MivoMenuWindow* window);
  bool doit() override;
  const char* class_name() const override { return "AliasesCmd"; }
  MivoMenuWindow* window() const { return window_; }
  // The composer forgets its mailbox window when that goes.
  void set_window(MivoMenuWindow* window) { window_ = window; }

 private:
  MivoMenuWindow* window_;
};
