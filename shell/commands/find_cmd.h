// "Find": shows the search window, making it on first use.
#pragma once
#include "shell/commands/mivo_cmd.h"

class FindCmd : public MivoCmd {
 public:
  using MivoCmd::MivoCmd;
  bool doit() override;
  const char* class_name() const override;
};
