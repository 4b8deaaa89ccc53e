// The mailbox window's toolbar and its hidden row of push buttons.
#pragma once
#include <vector>

// Toolbar buttons in order; 0 stands for a separator. There is no Stop button.
const std::vector<int>& mailbox_window_toolbar();

// Size of a toolbar button picture.
inline constexpr int mailbox_toolbar_button_width = 16;
inline constexpr int mailbox_toolbar_button_height = 15;

struct PushButtonEntry {
  const char* caption;
  int left, top, right, bottom;
  int id;
};

// The nine push buttons made with the window and hidden by its first size change.
const std::vector<PushButtonEntry>& mailbox_window_push_buttons();
