/*
 * Holds the mailbox window's command tables as function-local statics, each built once on its
 * first call and returned by reference for the rest of the run. mailbox_window_commands lists
 * every command with its class, starting state and bindings. The two binding tables repeat the
 * non-zero menu and toolbar ids of those entries in their own order, and the two groups name
 * commands by the same name strings. Nothing here ties the tables together, so a change to a
 * command's name or ids has to be made in each table that mentions it.
 */
#include "resources/mailbox_window_commands.h"

#include "resources/mailbox_window_ids.h"

const std::vector<CommandTableEntry>& mailbox_window_commands() {
  using namespace mbw_id;
  // Several names share one class: the eight views use SearchCmd, the four replies ReplyCmd and
  // the four fetches FetchCmd, so only the name tells those commands apart. Stop and Connect are
  // the only entries that start disabled. Seven entries have no menu id: DeleteNext, Stop,
  // Iconify, Cut, Copy, "Text of All Msgs" and Everything.
  static const std::vector<CommandTableEntry> table = {
      // toolbar commands
      {"Previous", "PrevCmd", true, previous, tool_previous},
      {"Next", "NextCmd", true, next, tool_next},
      {"Delete", "DeleteCmd", true, edit_delete, tool_delete},
      {"DeleteNext", "DeleteGotoNextCmd", true, 0, tool_delete_next},
      {"Undelete", "UndeleteCmd", true, edit_undelete, tool_undelete},
      {"Mailboxes", "MailBoxesCmd", true, mailboxes, tool_mailboxes},
      {"Stop", "StopCmd", false, 0, tool_stop},
      {"Find", "FindCmd", true, search, tool_search},
      {"SavedSearch", "SavedSearchCmd", true, show_views, tool_views},
      // menu commands
      {"Quit", "QuitCmd", true, exit, 0},
      {"Iconify", "IconifyCmd", true, 0, 0},
      {"Print", "PrintCmd", true, checkpoint_cache, 0},
      {"Outbox", "OutBoxCmd", true, outbox, 0},
      {"Connect", "ConnectCmd", false, connect, 0},
      {"Disconnect", "DisconnectCmd", true, disconnect, 0},
      {"Save", "SaveCmd", true, remove_deleted, 0},
      {"Check", "CheckCmd", true, check_new_mail, 0},
      {"RemoveCache", "RemoveCacheCmd", true, remove_cache, 0},
      {"SaveCache", "SaveCacheCmd", true, checkpoint_cache, 0},
      {"NewWindow", "ViewCmd", true, new_window, 0},
      {"New", "SearchCmd", true, view_new, 0},
      {"All", "SearchCmd", true, view_all, 0},
      {"Deleted", "SearchCmd", true, view_deleted, 0},
      {"Undeleted", "SearchCmd", true, view_undeleted, 0},
      {"Unseen", "SearchCmd", true, view_unread, 0},
      {"Today", "SearchCmd", true, view_today, 0},
      {"Answered", "SearchCmd", true, view_answered, 0},
      {"Cached", "SearchCmd", true, view_cached, 0},
      {"ComposeNew", "ComposeCmd", true, compose_new, 0},
      {"ToSender", "ReplyCmd", true, reply_to_sender, 0},
      {"ToAll", "ReplyCmd", true, reply_to_all, 0},
      {"ToSenderInclude", "ReplyCmd", true, reply_to_sender_include, 0},
      {"ToAllInclude", "ReplyCmd", true, reply_to_all_include, 0},
      {"Forward", "ForwardCmd", true, forward, 0},
      {"Cut", "NoOpCmd", true, 0, 0},
      {"Copy", "NoOpCmd", true, 0, 0},
      {"Properties", "PropsCmd", true, properties, 0},
      {"Aliases", "AliasesCmd", true, aliases, 0},
      {"Text", "FetchCmd", true, fetch_text, 0},
      {"TextAttachments", "FetchCmd", true, fetch_text_attachments, 0},
      {"Text of All Msgs", "FetchCmd", true, 0, 0},
      {"Everything", "FetchCmd", true, 0, 0},
      {"FetchSelectAll", "SelectAllFetchCmd", true, select_fetch_all, 0},
      {"SelectAllFetched", "SelectAllCmd", true, select_all_headers, 0},
      {"ClearAll", "ClearAllCmd", true, unselect_all, 0},
  };
  return table;
}

const std::vector<MenuBindingEntry>& mailbox_window_menu_bindings() {
  using namespace mbw_id;
  // These 38 pairs are exactly the command-table entries whose menu id is non-zero, in a different
  // order. Print and SaveCache both carry checkpoint_cache, so that id appears twice here, with
  // Print first.
  static const std::vector<MenuBindingEntry> table = {
      {"Print", checkpoint_cache}, {"SaveCache", checkpoint_cache},
      {"Check", check_new_mail}, {"RemoveCache", remove_cache},
      {"Save", remove_deleted}, {"Mailboxes", mailboxes},
      {"Outbox", outbox}, {"Connect", connect},
      {"Disconnect", disconnect}, {"Quit", exit},
      {"NewWindow", new_window}, {"Previous", previous},
      {"Next", next}, {"New", view_new},
      {"All", view_all}, {"Deleted", view_deleted},
      {"Undeleted", view_undeleted}, {"Unseen", view_unread},
      {"Today", view_today}, {"Answered", view_answered},
      {"Cached", view_cached}, {"Find", search},
      {"SavedSearch", show_views}, {"Delete", edit_delete},
      {"Undelete", edit_undelete}, {"Properties", properties},
      {"Aliases", aliases}, {"ComposeNew", compose_new},
      {"ToSender", reply_to_sender}, {"ToAll", reply_to_all},
      {"ToSenderInclude", reply_to_sender_include}, {"ToAllInclude", reply_to_all_include},
      {"Forward", forward}, {"Text", fetch_text},
      {"TextAttachments", fetch_text_attachments}, {"FetchSelectAll", select_fetch_all},
      {"SelectAllFetched", select_all_headers}, {"ClearAll", unselect_all},
  };
  return table;
}

const std::vector<MenuBindingEntry>& mailbox_window_toolbar_bindings() {
  using namespace mbw_id;
  // The nine commands whose toolbar id is non-zero, Stop included, although the toolbar layout has
  // no Stop button.
  static const std::vector<MenuBindingEntry> table = {
      {"Previous", tool_previous}, {"Next", tool_next},
      {"Delete", tool_delete}, {"DeleteNext", tool_delete_next},
      {"Undelete", tool_undelete}, {"Mailboxes", tool_mailboxes},
      {"Stop", tool_stop}, {"Find", tool_search},
      {"SavedSearch", tool_views},
  };
  return table;
}

const std::vector<const char*>& mailbox_window_busy_group() {
  // The 27 commands switched off while a connection opens. Connect, Disconnect, Quit and
  // ComposeNew are not in this group.
  static const std::vector<const char*> group = {
      "Previous", "Next", "Delete", "Undelete", "DeleteNext", "Print", "Save",
      "Check", "NewWindow", "New", "All", "Deleted", "Undeleted", "Unseen",
      "Today", "Find", "SavedSearch", "Forward", "ToSender", "ToAll",
      "ToSenderInclude", "ToAllInclude", "Text", "TextAttachments",
      "SelectAllFetched", "FetchSelectAll", "ClearAll",
  };
  return group;
}

const std::vector<const char*>& mailbox_window_online_group() {
  // Check, Save, Text, TextAttachments and FetchSelectAll are also in the busy group. Disconnect
  // is the only member that is not, and Connect is in neither group.
  static const std::vector<const char*> group = {
      "Check", "Save", "Text", "TextAttachments", "FetchSelectAll", "Disconnect",
  };
  return group;
}
