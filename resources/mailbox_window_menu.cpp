/*
 * Describes the menu bar as a flat list of MenuEntry records, read in order, with popup and
 * end_popup entries bracketing each submenu. The helpers in the anonymous namespace build the
 * entries as constexpr values. They give id 0 to every kind but an item, and null text to
 * separators and end markers.
 */
#include "resources/mailbox_window_menu.h"

#include "resources/mailbox_window_ids.h"

namespace {

// An item takes its id from mbw_id, the same ids the command table binds, so a menu item and its
// command meet on that number.
constexpr MenuEntry item(int id, const char* text) { return {MenuEntry::item, id, text}; }
constexpr MenuEntry popup(const char* text) { return {MenuEntry::popup, 0, text}; }
constexpr MenuEntry separator{MenuEntry::separator, 0, nullptr};
constexpr MenuEntry end_popup{MenuEntry::end_popup, 0, nullptr};

}  // namespace

const std::vector<MenuEntry>& mailbox_window_menu() {
  using namespace mbw_id;
  // Popups must balance. Each of the seven top menus closes with one end_popup, and the three
  // nested ones (View > Messages, Edit > Fonts, Compose > Reply) close inside their parent. That
  // is why Edit ends with two end_popup entries in a row.
  static const std::vector<MenuEntry> menu = {
      popup("&File"),
      item(check_new_mail, "Check for &New Mail"),
      item(remove_deleted, "&Remove Deleted Mail"),
      separator,
      item(checkpoint_cache, "Ch&eckpoint Cache"),
      item(remove_cache, "Remo&ve Cache"),
      separator,
      item(mailboxes, "&Mailboxes..."),
      item(outbox, "&Outbox..."),
      separator,
      item(connect, "&Connect"),
      item(disconnect, "&Disconnect"),
      separator,
      item(print, "&Print...."),
      separator,
      item(exit, "E&xit"),
      end_popup,

      popup("&View"),
      popup("&Messages"),
      item(full_header, "&Full Header"),
      item(abbreviated_header, "&Abbreviated Header"),
      end_popup,
      item(new_window, "&In a New Window"),
      separator,
      item(previous, "&Previous"),
      item(next, "&Next"),
      separator,
      item(view_new, "N&ew"),
      item(view_all, "&All"),
      item(view_deleted, "&Deleted"),
      item(view_undeleted, "&Undeleted"),
      item(view_unread, "Un&read"),
      item(view_answered, "Ans&wered"),
      item(view_today, "&Today"),
      item(view_cached, "&Cached"),
      separator,
      item(search, "&Search..."),
      item(show_views, "Show &Views..."),
      end_popup,

      popup("&Edit"),
      item(edit_delete, "&Delete"),
      item(edit_undelete, "&Undelete"),
      separator,
      item(properties, "&Properties..."),
      item(aliases, "&Aliases..."),
      popup("&Fonts"),
      item(change_fonts, "&Change Fonts..."),
      end_popup,
      end_popup,

      popup("&Compose"),
      item(compose_new, "&New"),
      popup("&Reply"),
      item(reply_to_sender, "To &Sender"),
      item(reply_to_all, "To &All"),
      item(reply_to_sender_include, "To S&ender, Include"),
      item(reply_to_all_include, "To A&ll, Include"),
      end_popup,
      item(forward, "&Forward"),
      end_popup,

      popup("Fe&tch"),
      item(fetch_text, "&Text"),
      item(fetch_text_attachments, "Text and &Attachments"),
      end_popup,

      popup("&Select"),
      item(select_fetch_all, "Select And &Fetch All Headers"),
      item(select_all_headers, "Select All &Headers Only"),
      item(unselect_all, "&Unselect All"),
      end_popup,

      popup("&Help"),
      item(help_contents, "&Contents"),
      item(help_search, "&Search...."),
      separator,
      item(about, "&About Brevanta Internet Mail Client..."),
      end_popup,
  };
  return menu;
}
