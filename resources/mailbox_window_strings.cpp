/*
 * Maps command ids to the texts shown for them: one table of "prompt\ntip" entries, a lookup by
 * id, and two accessors that cut an entry at its line break. Toolbar ids carry both parts. Menu
 * ids carry only a prompt, so their tip comes out empty.
 */
#include "resources/mailbox_window_strings.h"

#include <cstring>
#include <utility>

#include "resources/mailbox_window_ids.h"

namespace {

struct StringEntry {
  int id;
  const char* text;
};

// The lookup scans from the top and takes the first match, so an id listed twice resolves to its
// earlier entry. tool_reply and reply_to_sender are both 32025, and only the toolbar row is
// present. The Reply to Sender menu item therefore gets the prompt "Reply to Sender" and the tip
// "Reply".
constexpr StringEntry table[] = {
    // toolbar buttons
    {mbw_id::tool_previous, "Read Previous\nPrevious"},
    {mbw_id::tool_next, "Read Next\nNext"},
    {mbw_id::tool_delete, "Delete Message\nDelete"},
    {mbw_id::tool_delete_next, "Delete and Read Next\nDelete and Next"},
    {mbw_id::tool_undelete, "Undelete Message\nUndelete"},
    {mbw_id::tool_mailboxes, "Show MailBox Dialog\nMailBoxes..."},
    {mbw_id::tool_search, "Show Search Window\nSearch..."},
    {mbw_id::tool_views, "Show Views\nShow Views..."},
    {mbw_id::tool_reply, "Reply to Sender\nReply"},
    {mbw_id::tool_stop, "Stop the Running Fetch\nStop"},
    // menu items
    {mbw_id::checkpoint_cache, "Save the Message Cache to Disk"},
    {mbw_id::check_new_mail, "Check for New Mail"},
    {mbw_id::mailboxes, "Show the Mailboxes Window"},
    {mbw_id::outbox, "Show the Messages Waiting to Be Sent"},
    {mbw_id::connect, "Connect to the Server and Play Back Recorded Changes"},
    {mbw_id::disconnect, "Disconnect from Server and Record Changes"},
    {mbw_id::exit, "Quit the Application"},
    {mbw_id::remove_deleted, "Remove Deleted Mail"},
    {mbw_id::remove_cache, "Remove the Message Cache of This Mailbox"},
    {mbw_id::print, "Print the Selected Messages"},
    {mbw_id::full_header, "Show Messages with Full Headers"},
    {mbw_id::abbreviated_header, "Show Messages with Abbreviated Headers"},
    {mbw_id::new_window, "Show the Selected Messages in New Windows"},
    {mbw_id::previous, "Read Previous"},
    {mbw_id::next, "Read Next"},
    {mbw_id::view_new, "Show New Messages"},
    {mbw_id::view_all, "Show All Messages"},
    {mbw_id::view_deleted, "Show Deleted Messages"},
    {mbw_id::view_undeleted, "Show Messages Not Deleted"},
    {mbw_id::view_unread, "Show Unread Messages"},
    {mbw_id::view_today, "Show Today's Messages"},
    {mbw_id::view_answered, "Show Answered Messages"},
    {mbw_id::view_cached, "Show Messages Whose Text Is Cached"},
    {mbw_id::search, "Show Search Window"},
    {mbw_id::show_views, "Show Views"},
    {mbw_id::edit_delete, "Delete Message"},
    {mbw_id::edit_undelete, "Undelete Message"},
    {mbw_id::properties, "Change the Settings"},
    {mbw_id::aliases, "Edit the Aliases"},
    {mbw_id::change_fonts, "Change the Font of the Message List"},
    {mbw_id::compose_new, "Compose a New Message"},
    {mbw_id::forward, "Forward the Selected Message"},
    {mbw_id::reply_to_all, "Reply to the Sender and All Recipients"},
    {mbw_id::reply_to_sender_include, "Reply to Sender, Including the Message"},
    {mbw_id::reply_to_all_include, "Reply to All, Including the Message"},
    {mbw_id::fetch_text, "Fetch the Text of the Selected Messages"},
    {mbw_id::fetch_text_attachments, "Fetch the Text and Attachments of the Selected Messages"},
    {mbw_id::select_fetch_all, "Fetch Every Missing Header and Select All Messages"},
    {mbw_id::select_all_headers, "Select All Messages Whose Header Is Fetched"},
    {mbw_id::unselect_all, "Unselect All Messages"},
    {mbw_id::help_contents, "Show the Help Contents"},
    {mbw_id::help_search, "Search the Help"},
    {mbw_id::about, "Show the Program's Version"},
};

// For an unknown id both halves are empty. Without a line break the whole text is the prompt:
// checkpoint_cache gives "Save the Message Cache to Disk" and an empty tip. Otherwise the text
// splits at the first break only, so "Read Next\nNext" gives "Read Next" and "Next".
std::pair<std::string, std::string> split(int id) {
  const char* text = mailbox_window_string(id);
  if (!text) return {};
  const char* brk = std::strchr(text, '\n');
  if (!brk) return {text, {}};
  return {std::string(text, brk), std::string(brk + 1)};
}

}  // namespace

// A linear search over the whole table on each call. The pointer it returns points into a string
// literal and stays valid for the whole run.
const char* mailbox_window_string(int id) {
  for (const StringEntry& entry : table) {
    if (entry.id == id) return entry.text;
  }
  return nullptr;
}

// Both return copies, and each call looks the entry up and splits it afresh.
std::string mailbox_window_prompt(int id) { return split(id).first; }
std::string mailbox_window_tip(int id) { return split(id).second; }
