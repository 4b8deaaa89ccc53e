// "SavedSearch": shows the views window, making it on first use.
#pragma once
#include "shell/commands/mivo_cmd.h"

class SavedSearchCmd : public MivoCmd {
 public:
  using MivoCmd::MivoCmd;
  bool doit() override;
  const char* class_name() const override;
};
