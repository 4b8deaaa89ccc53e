/*
 * Holds the toolbar layout and the hidden push-button row, both static and built on their first
 * call.
 */
#include "resources/mailbox_window_toolbar.h"

#include "resources/mailbox_window_ids.h"

const std::vector<int>& mailbox_window_toolbar() {
  using namespace mbw_id;
  // Twelve slots, three of them separators, give nine buttons in four groups. The reply slot uses
  // tool_reply, which equals reply_to_sender.
  static const std::vector<int> buttons = {
      tool_previous, tool_next, 0, tool_delete, tool_delete_next, tool_undelete, 0,
      tool_reply, 0, tool_search, tool_views, tool_mailboxes,
  };
  return buttons;
}

const std::vector<PushButtonEntry>& mailbox_window_push_buttons() {
  using namespace mbw_id;
  // All nine buttons share top 320 and bottom 350 and run left to right with 10-unit gaps. For
  // example, Delete and Next spans 240 to 380. Stop is here although the toolbar has none.
  static const std::vector<PushButtonEntry> buttons = {
      {"Previous", 10, 320, 90, 350, tool_previous},
      {"Next", 100, 320, 160, 350, tool_next},
      {"Delete", 170, 320, 230, 350, tool_delete},
      {"Delete and Next", 240, 320, 380, 350, tool_delete_next},
      {"Undelete", 390, 320, 470, 350, tool_undelete},
      {"MailBoxes...", 480, 320, 570, 350, tool_mailboxes},
      {"Search...", 580, 320, 680, 350, tool_search},
      {"Show Views...", 690, 320, 790, 350, tool_views},
      {"Stop", 800, 320, 860, 350, tool_stop},
  };
  return buttons;
}
