// The mailbox window's menu bar as a table, in the order the items appear.
#pragma once
#include <vector>

struct MenuEntry {
  enum Kind { item, separator, popup, end_popup };
  Kind kind;
  int id;            // item: the command id; otherwise 0
  const char* text;  // item and popup: the text with its "&" mnemonic; otherwise null
};

// Popups open with a popup entry and close with an end_popup entry; popups nest.
const std::vector<MenuEntry>& mailbox_window_menu();
