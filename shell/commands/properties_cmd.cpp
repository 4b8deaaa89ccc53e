#include "shell/commands/properties_cmd.h"

#include <memory>

#include "shell/props/prop_sheet.h"

bool PropsCmd::doit() {
  // Without a parent, as the sheet edits the settings of the whole program.
  auto sheet = std::make_unique<CPropSheet>(nullptr);
  sheet->run();
  return true;
}
