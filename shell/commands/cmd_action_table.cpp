#include "shell/commands/cmd_action_table.h"

#include <QAction>

void ActionTable::add(int command_id, QAction* action) { actions_[command_id] = action; }

QAction* ActionTable::action(int command_id) const {
  auto it = actions_.find(command_id);
  return it == actions_.end() ? nullptr : it->second.data();
}

void ActionTable::set_command_enabled(int command_id, bool toolbar, bool enabled) {
  (void)toolbar;  // the menu item and the button share the one action
  if (QAction* a = action(command_id)) a->setEnabled(enabled);
}
