// The Qt side of command bindings: one QAction per command id, shared by the
// menu item and the toolbar button of that id, enabled and disabled only by
// the bindings (Qt's own automatic enabling is not used).
#pragma once
#include <QPointer>
#include <map>

#include "shell/commands/cmd.h"

class QAction;

class ActionTable : public CommandTarget {
 public:
  // Registers action (not owned) under command_id, replacing an earlier one.
  void add(int command_id, QAction* action);
  // Null when no live action has that id.
  QAction* action(int command_id) const;
  // Ids without an action (a button the toolbar does not hold) are ignored.
  void set_command_enabled(int command_id, bool toolbar, bool enabled) override;

 private:
  std::map<int, QPointer<QAction>> actions_;
};
