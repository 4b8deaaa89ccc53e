// "ComposeNew": opens an empty compose window for the mailbox window's session.
#pragma once
#include <string>

#include "shell/commands/mivo_cmd.h"

class ComposeCmd : public MivoCmd {
 public:
  using MivoCmd::MivoCmd;
  bool doit() override;
  const char* class_name() const override { return "ComposeCmd"; }
};
