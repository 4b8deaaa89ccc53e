// Properties: runs the property sheet modally.
#pragma once
#include "shell/commands/mivo_cmd.h"

class PropsCmd : public MivoCmd {
 public:
  using MivoCmd::MivoCmd;
  bool doit() override;
  const char* class_name() const override { return "PropsCmd"; }
};
