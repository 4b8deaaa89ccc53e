// The mailbox window's command table: each command's name, class, initial
// state and the menu item and toolbar button it is bound to; the order of the
// menu bindings; and the command groups the window switches together.
#pragma once
#include <vector>

struct CommandTableEntry {
  const char* name;
  const char* class_name;  // the command class the window makes
  bool enabled;            // state at creation
  int menu_id;             // 0: no menu binding
  int toolbar_id;          // 0: no toolbar binding
};

// Every command, in order of creation: the toolbar commands first.
const std::vector<CommandTableEntry>& mailbox_window_commands();
// The menu bindings in order of creation: {command name, menu id}.
struct MenuBindingEntry {
  const char* name;
  int menu_id;
};
const std::vector<MenuBindingEntry>& mailbox_window_menu_bindings();
// The toolbar bindings in order of creation.
const std::vector<MenuBindingEntry>& mailbox_window_toolbar_bindings();

// Disabled while a connection is opened, enabled after a success.
const std::vector<const char*>& mailbox_window_busy_group();
// Disabled when the window works offline.
const std::vector<const char*>& mailbox_window_online_group();
