// Ids of the mailbox window's menu items, toolbar buttons, panes and controls.
#pragma once

namespace mbw_id {

// File menu
constexpr int checkpoint_cache = 32000;  // also carries the Print command's binding
constexpr int check_new_mail = 32001;
constexpr int mailboxes = 32002;
constexpr int outbox = 32003;
constexpr int connect = 32004;
constexpr int disconnect = 32005;
constexpr int exit = 32006;
constexpr int remove_deleted = 57603;
constexpr int remove_cache = 4053;
constexpr int print = 57607;
// View menu
constexpr int full_header = 32007;
constexpr int abbreviated_header = 32008;
constexpr int new_window = 32009;
constexpr int previous = 32010;
constexpr int next = 32011;
constexpr int view_new = 32012;
constexpr int view_all = 32013;
constexpr int view_deleted = 32014;
constexpr int view_undeleted = 32015;
constexpr int view_unread = 32016;
constexpr int view_today = 32017;
constexpr int search = 32018;
constexpr int view_answered = 32035;
constexpr int view_cached = 32036;
constexpr int show_views = 32037;
// Edit menu
constexpr int edit_delete = 32019;
constexpr int edit_undelete = 32020;
constexpr int properties = 32021;
constexpr int aliases = 32022;
constexpr int change_fonts = 32034;
// Compose menu
constexpr int compose_new = 32023;
constexpr int forward = 32024;
constexpr int reply_to_sender = 32025;
constexpr int reply_to_all = 32026;
constexpr int reply_to_sender_include = 32027;
constexpr int reply_to_all_include = 32028;
// Fetch menu
constexpr int fetch_text = 32029;
constexpr int fetch_text_attachments = 32030;
// Select menu
constexpr int select_fetch_all = 32031;
constexpr int select_all_headers = 32032;
constexpr int unselect_all = 32033;
// Help menu
constexpr int help_contents = 57667;
constexpr int help_search = 4050;
constexpr int about = 57664;
// Help entries that no menu item carries
constexpr int help = 57670;
constexpr int help_using = 57671;
constexpr int context_help = 57669;
// The drag switch (no menu item carries it)
constexpr int drag_switch = 22039;

// Toolbar buttons and the hidden push-button row
constexpr int tool_previous = 2006;
constexpr int tool_next = 2007;
constexpr int tool_delete = 2008;
constexpr int tool_delete_next = 2009;
constexpr int tool_undelete = 2010;
constexpr int tool_mailboxes = 2011;
constexpr int tool_stop = 2012;
constexpr int tool_search = 2110;
constexpr int tool_views = 2111;
constexpr int tool_reply = 32025;

// Status bar pane of the gauge, and the message list control
constexpr int gauge_pane = 2001;
constexpr int message_list = 2014;

}  // namespace mbw_id
