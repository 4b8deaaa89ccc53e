// The steps of the user and of the world, and the model's own rules for what
// each must do: a change lands on the server now while the window is online,
// at its next Connect otherwise; a read marks a message seen when its text
// reaches the user; a command the model expects to be there must be there.
#include <signal.h>
#include <sys/stat.h>

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <utility>

#include "mailaccess/core/extension.h"
#include "mailaccess/core/mail.h"
#include "mailsession/mail_session.h"
#include "msgwindows/viewer/view_msg_window.h"
#include "platform/files.h"
#include "resources/mailbox_window_ids.h"
#include "shell/app/mivo_app.h"
#include "shell/commands/cmd.h"
#include "shell/mainwin/drop_target.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"
#include "shell/tools/mailboxes_dialog.h"
#include "tests/shell/model_check_run.h"
#include "tests/support/cutting_proxy.h"
#include "tests/support/fast_silence.h"
#include "tests/support/peers.h"
#include "tests/support/process.h"

using namespace mivo_test;

namespace mivo_model {

namespace {

// More messages than any window shows at once.
constexpr size_t kLargeMailbox = 60;

// Whether the viewer's text holds the body of the message of that subject (m1, not m10).
bool shows_body(const std::string& text, const std::string& subject) {
  const std::string body = "body of " + subject;
  for (size_t at = text.find(body); at != std::string::npos; at = text.find(body, at + 1)) {
    const size_t end = at + body.size();
    if (end == text.size() || !std::isdigit(static_cast<unsigned char>(text[end]))) return true;
  }
  return false;
}

std::string lower(const std::string& text) {
  std::string out;
  for (char c : text) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

const char* ModelRun::action_name(Action a) {
  static const char* const names[] = {
      "delete",     "undelete",     "flag",       "read",       "viewer-delete", "move",          "remove-deleted",
      "disconnect", "connect",      "check",      "save-cache", "remove-cache",  "restart",       "kill",
      "drop",       "drop-local",   "open-again", "open-other", "other-append",  "other-flag",    "other-expunge",
      "other-recreate", "other-kick", "disk-full", "link-cut", "other-window-delete", "reopen",
      "server-bye", "server-no", "server-pause",
      "local-append", "local-delete", "local-race", "other-flag-any", "other-expunge-many", "other-rename", "kill-anytime",
      "create-box", "remove-box", "send", "rename-away-and-back",

      "menu-change", "menu-text", "drop-rows", "remove-cache-no", "connect-refused",
      "disk-free", "kill-in-append", "rename-away", "other-unseen-read"};
  static_assert(sizeof names / sizeof names[0] == action_count);
  return names[a];
}

bool ModelRun::online(MivoMenuWindow* w) const {
  MailSession* s = w ? w->session() : nullptr;
  return s && s->stream && !s->offline && !s->is_recording();
}

std::string ModelRun::server_prefix() const { return "{127.0.0.1:" + std::to_string(program_port_) + "}"; }

std::string ModelRun::box_name(char box) const {
  switch (box) {
    case 'P':
      return server_prefix() + place_.primary;
    case 'A':
      return server_prefix() + "Archive";
    case 'W':
      return server_prefix() + place_.other_case;
    default:
      return place_.local_path;
  }
}

// Whether the model expects the step to take effect now; the random run picks
// only those, and a script that asks for another is told it did nothing.
bool ModelRun::applicable(Action a, MivoMenuWindow* w) const {
  if (left_out(a)) return false;
  // While P is renamed away the life goes on to the Connect that finds it gone: no kill, restart,
  // cut or server fault, no full disk, and nothing else done to P under its own name.
  if (!away_.empty()) {
    switch (a) {
      case a_restart: case a_kill: case a_kill_anytime: case w_link_cut: case w_server_bye: case w_server_no:
      case w_server_pause: case w_disk_full: case w_disk_free: case w_recreate: case w_rename_away_and_back:
      case a_remove_cache: case a_remove_cache_no: case a_connect_refused: case w_rename_away: case a_kill_in_append:
        return false;
      default:
        break;
    }
  }
  // A collapsed line of messages never fetched shows no message to act on.
  bool rows = false;
  for (long r = 0; r < w->list()->count() && !rows; ++r) rows = w->list()->msgno(r) > 0;
  const bool stream = w->session() && w->session()->stream;
  const bool uncertain_delete = std::any_of(boxes_.at('P').uncertain.begin(), boxes_.at('P').uncertain.end(),
                                            [](const std::string& u) { return u.find("\\Deleted") != std::string::npos; });
  // On a full disk a window offline has nowhere to record: one left on its cache alone
  // offers no Delete, and a move or a drop is refused.
  const bool no_room = no_room_offline();
  switch (a) {
    case a_delete:
    case a_undelete:
      // Once found disabled on a window on its cache alone, asking again tests nothing new.
      return rows && stream && !(cache_alone_asked_ && on_cache_alone());
    case a_flag:
    case a_read:
      return rows && stream;
    case a_move:
      return rows && stream && !no_room;
    case a_drop:
      return rows && stream && !no_room && !archive_refused_offline();
    case a_drop_local:
      return rows && stream && link_ == Link::online && !disk_full_;
    case a_viewer_delete:
      return w->current_reusable_viewer() && !viewer_subject_.empty();
    case a_remove_deleted:
      // Also where the server ended the session unseen: the window still shows itself connected.
      return (link_ == Link::online || (link_ == Link::unknown && (session_ended_ || (cut_armed_ && bye_armed_)))) &&
             !uncertain_delete;
    case a_disconnect:
      return link_ == Link::online || (link_ == Link::unknown && online(w));
    case a_connect:
      return link_ == Link::offline;
    case a_check:
      return link_ == Link::online;
    case a_save_cache:
      return stream;
    case a_remove_cache:
      return link_ != Link::unknown && stream && boxes_.at('P').uncertain.empty();
    case a_open_other:
    case w_recreate:
      return !place_.other_case.empty();
    case w_kick:
      return link_ == Link::online;
    case w_disk_full:
      return disk_full_seed_ && !disk_full_;
    case w_disk_free:
      return disk_full_;
    case w_flag:
    case w_expunge:
      // Another client's change needs a message of P no kill left in doubt.
      return !touchable('P').empty();
    case a_other_unseen_read: {
      // The message read last, seen on the server, and in no doubt there.
      if (!rows || !stream || viewer_subject_.empty() || touched(viewer_subject_)) return false;
      const std::vector<ModelMessage>& messages = boxes_.at('P').messages;
      return std::any_of(messages.begin(), messages.end(),
                         [&](const ModelMessage& m) { return m.subject == viewer_subject_ && m.flags.count("\\Seen"); });
    }
    case a_other_window_delete:
      // A cut armed for the window's next command would land in the second window's instead,
      // where the model does not look for it.
      if (cut_armed_) return false;
      // Online, or offline recording into its own file.
      return std::any_of(windows_.begin(), windows_.end(), [&](const auto& e) {
        return e.first != 'P' && e.first != 'L' && e.second && e.second->session() && e.second->session()->stream;
      });
    case a_reopen:
      // A window that was recording when its last life ended too (MIVO_MODEL_REOPEN_RECORDED=0: not),
      // and one on a mailbox whose recorded changes the user knows wait.
      return std::any_of(open_before_.begin(), open_before_.end(), [&](const auto& e) {
        return !windows_.count(e.first) && (e.second || e.first == 'L' || env_number("MIVO_MODEL_REOPEN_RECORDED", 1));
      }) || std::any_of(second_pending_.begin(), second_pending_.end(), [&](const auto& e) {
        return !e.second.empty() && !(windows_.count(e.first) && windows_.at(e.first));
      });
    case a_kill_anytime:
      return kill_at_commit_ == 0 && outside_delay_us_ == 0 && !outside_kill_ && !cut_armed_ &&
             answer_armed_ == ServerAnswer::none && append_cut_ == 0;
    case a_kill:
      return !outside_kill_ && append_cut_ == 0;
    case a_kill_in_append:
      return kill_at_commit_ == 0 && outside_delay_us_ == 0 && !outside_kill_ && append_cut_ == 0;
    case a_remove_box:
      // A user removes what they made: one left to remove, or the step is one refusal after another.
      if (std::none_of(made_.begin(), made_.end(), [](const auto& m) { return m.second == Made::present; }))
        return false;
      [[fallthrough]];
    case a_create_box:
      // A window left without its mailbox (Remove Cache offline) has no recording to keep them in.
      return stream && !no_room_offline();
    case a_send:
      // Offline on a full disk nothing can be recorded or queued.
      return !no_room_offline();
    case w_rename_away_and_back:
      // Renaming INBOX moves its messages out; a mailbox under a window's session is left alone.
      return !place_.other_case.empty() && link_ == Link::offline;
    case w_rename_away:
      // As above, and on a window that records: nothing armed to land in the time it is away.
      return !place_.other_case.empty() && link_ == Link::offline && !cacheless_ && !no_room_offline() &&
             kill_at_commit_ == 0 && outside_delay_us_ == 0 && !outside_kill_ && !outside_traffic_ && !cut_armed_ &&
             answer_armed_ == ServerAnswer::none && append_cut_ == 0;
    case w_link_cut:
      // One cut at a time; one armed offline lands in the next Connect's playback.
      return !cut_armed_ && !outside_traffic_ && answer_armed_ == ServerAnswer::none &&
             (link_ == Link::online || (playback_cuts() && link_ == Link::offline && has_pending()));
    case w_server_bye:
    case w_server_no:
    case w_server_pause:
      return server_fault_applicable(a);
    case w_local_append:
    case w_local_delete:
    case w_local_race:
      return local_applicable(a);
    case w_other_flag_any:
    case w_other_expunge_many:
    case w_other_rename:
      return others_applicable(a);
    case a_menu_change:
    case a_menu_text:
    case a_drop_rows:
    case a_remove_cache_no:
    case a_connect_refused:
      return menu_applicable(a, w);
    default:
      return true;
  }
}

// MIVO_MODEL_LEAVE_OUT="open-again,disk-full" keeps those steps out of the
// random runs, to look past a fault that is known and not mended yet.
bool ModelRun::left_out(Action a) const {
  const char* list = std::getenv("MIVO_MODEL_LEAVE_OUT");
  if (!list || scripted()) return false;
  std::istringstream names(list);
  std::string name;
  while (std::getline(names, name, ','))
    if (name == action_name(a)) return true;
  return false;
}

ModelRun::Action ModelRun::pick_action(MivoMenuWindow* w) {
  if (scripted()) {
    const ScriptStep& next = script_[static_cast<size_t>(done_)];
    next_number_ = next.number;
    return next.action;
  }
  // The user's own changes most, the world's and the mode changes less.
  static const int weights[action_count] = {6, 3, 3, 3, 2, 2, 2, 3, 4, 2, 1, 1, 1, 2,
                                            3, 2, 1, 1, 2, 3, 2, 1, 1, 1, 1, 2, 1,
                                            1, 1, 1,
                                            1, 1, 2, 2, 1, 1, 2,
                                            2, 2, 3, 1,

                                            4, 2, 2, 1, 1,
                                            1, 2, 1, 2};
  int total = 0;
  for (int a = 0; a < action_count; ++a) total += weights[a];
  for (int tries = 0; tries < 100; ++tries) {
    int r = std::uniform_int_distribution<int>(0, total - 1)(rng_);
    for (int a = 0; a < action_count; ++a) {
      if (r < weights[a]) {
        if (applicable(static_cast<Action>(a), w)) return static_cast<Action>(a);
        break;
      }
      r -= weights[a];
    }
  }
  return w_append;
}

int ModelRun::pick(int n) {
  if (next_number_ >= 0) {  // a scripted step names its row
    const int given = next_number_;
    next_number_ = -1;
    return given < n ? given : -1;
  }
  return n <= 0 ? -1 : std::uniform_int_distribution<int>(0, n - 1)(rng_);
}

ModelRun::Life ModelRun::step(MivoApp* app, MivoMenuWindow* w, Outcome& out) {
  const Action a = pick_action(w);
  what_ = action_name(a);
  outside_kill_note();
  // The window hears nothing of what another client does until it next talks to the server.
  const bool unheard = a == w_append || a == w_flag || a == w_expunge || a == a_kill || a == w_other_flag_any ||
                       a == w_other_expunge_many || a == w_other_rename || a == w_local_append || a == w_local_delete;
  listing_ = unheard ? std::vector<std::string>{} : std::exchange(listed_, {});
  if (scripted() && !applicable(a, w)) what_ += " (the model expects nothing of it now)";
  switch (a) {
    case a_delete:
    case a_undelete:
    case a_flag:
    case a_read:
      flag_step(a, w, out);
      break;
    case a_viewer_delete:
      viewer_delete_step(w, out);
      break;
    case a_move:
      move_step(w, out);
      break;
    case a_remove_deleted:
      remove_deleted_step(w, out);
      break;
    case a_disconnect:
      disconnect_step(app, w, out);
      break;
    case a_connect:
      connect_step(app, w, out);
      break;
    case a_check:
      if (command_there(w, "Check", applicable(a, w), "while the window is online", out)) {
        w->on_command_id(mbw_id::check_new_mail);
        heard_all();
      }
      break;
    case a_save_cache:
      // Its menu item carries Print's binding too: the command itself.
      if (Cmd* c = command_there(w, "SaveCache", applicable(a, w), "on a window with its mailbox", out)) {
        // It writes the cache file anew: a file left as it was is a Save that did nothing.
        struct stat before {}, after {};
        const bool had = ::stat(cache_file_of_primary().c_str(), &before) == 0;
        c->run();
        const std::string file = cache_file_of_primary();
        // A full disk takes no file; an empty mailbox has nothing to keep.
        if (disk_full_ || !w->session()->stream || w->session()->stream->nmsgs == 0) break;
        if (file.empty() || ::stat(file.c_str(), &after) != 0 || after.st_size == 0)
          fail("after Save Cache no cache file is there" + (file.empty() ? std::string() : ": " + file));
        else if (had && before.st_ino == after.st_ino && before.st_size == after.st_size &&
                 before.st_mtim.tv_sec == after.st_mtim.tv_sec && before.st_mtim.tv_nsec == after.st_mtim.tv_nsec)
          fail("Save Cache left the cache file " + file + " as it was");
      }
      break;
    case a_remove_cache:
      remove_cache_step(w, out);
      break;
    case a_restart:
      return Life::restart;
    case a_kill: {
      const int given = next_number_;
      next_number_ = -1;
      kill_at_commit_ = given > 0 ? given : 1 + pick(6);
      what_ += " at commit " + std::to_string(kill_at_commit_) + " of the next step";
      break;
    }
    case a_drop:
      drop_step(app, w, 'A', out);
      break;
    case a_drop_local:
      drop_step(app, w, 'L', out);
      break;
    case a_open_again:
      open_step(app, w, false, out);
      break;
    case a_open_other:
      open_step(app, w, true, out);
      break;
    case a_other_window_delete:
      hold_outside_kill();  // the model takes the server's change with the window's
      other_window_delete_step(out);
      release_outside_kill();
      break;
    case a_kill_anytime:
      kill_anytime_step();
      break;
    case a_kill_in_append:
      kill_in_append_step();
      break;
    case a_reopen:
      reopen_step(w, out);
      break;
    case w_local_append:
    case w_local_delete:
    case w_local_race:
      hold_outside_kill();  // another program changes the file and the model together
      local_step(a, w, out);
      release_outside_kill();
      break;
    case w_other_flag_any:
    case w_other_expunge_many:
    case w_other_rename:
      hold_outside_kill();
      others_step(a, out);
      release_outside_kill();
      break;
    case a_create_box:
      create_box_step(w, out);
      break;
    case a_remove_box:
      remove_box_step(w, out);
      break;
    case a_send:
      send_step(app, w, out);
      break;
    case w_rename_away_and_back:
      hold_outside_kill();  // the world changes the server and the model together
      rename_away_and_back_step(out);
      release_outside_kill();
      break;
    case w_rename_away:
      rename_away_step(out);
      break;
    case a_menu_change:
      menu_change_step(w, out);
      break;
    case a_menu_text:
      menu_text_step(w, out);
      break;
    case a_drop_rows:
      drop_rows_step(w, out);
      break;
    case a_remove_cache_no:
      remove_cache_no_step(w, out);
      break;
    case a_connect_refused:
      connect_refused_step(w, out);
      break;
    case a_other_unseen_read:
      other_unseen_read_step(w, out);
      break;
    default:
      hold_outside_kill();  // the world changes the server and the model together
      world_step(a, out);
      release_outside_kill();
      break;
  }
  relist_after(a);
  return Life::goes_on;
}

// ---- the user's steps ----

// The window's command when it is enabled; else the step did nothing, which
// is a failure where the model expects the command (when).
Cmd* ModelRun::command_there(MivoMenuWindow* w, const char* name, bool expected, const char* when, Outcome& out) {
  Cmd* c = w->command(name);
  if (c && c->enabled()) return c;
  what_ += " (disabled)";
  out.effective = false;
  if (expected) fail(std::string(name) + " is disabled " + when);
  return nullptr;
}

std::string ModelRun::row_subject(MivoMenuWindow* w, long row) {
  std::string text = w->list()->item_text(static_cast<int>(row)).toStdString();
  while (!text.empty() && text.back() == ' ') text.pop_back();
  const size_t space = text.rfind(' ');
  const std::string last = space == std::string::npos ? text : text.substr(space + 1);
  // A row cached without its envelope ends with its size instead, and shows no header.
  return subject_like(last) ? last : std::string();
}

long ModelRun::pick_row(MivoMenuWindow* w, std::string& subject, int limit, bool undrawn) {
  MsgScrollingList* list = w->list();
  long n = list->count();
  if (limit > 0) n = std::min<long>(n, limit);
  int row = pick(static_cast<int>(n));
  // Offline most rows of a large mailbox were never drawn, and a cache saved without envelopes
  // shows none for any: a user picks among those that show one.
  if (row >= 0 && !scripted() && !online(w) && row_subject(w, row).empty()) {
    std::vector<int> shown;
    for (int r = 0; r < n; ++r)
      if (list->msgno(r) > 0 && !row_subject(w, r).empty()) shown.push_back(r);
    // None in view shows one: the user scrolls to those that do.
    if (shown.empty())
      for (int r = static_cast<int>(n); r < list->count(); ++r)
        if (list->msgno(r) > 0 && !row_subject(w, r).empty()) shown.push_back(r);
    if (!shown.empty()) row = shown[static_cast<size_t>(pick(static_cast<int>(shown.size())))];
  }
  if (row < 0) {
    what_ += " (no row)";
    return -1;
  }
  if (list->msgno(row) <= 0) {
    what_ += " (row " + std::to_string(row) + " without a message)";
    return -1;
  }
  subject = row_subject(w, row);
  // A row the model knows undrawn is taken as it is, its UID never fetched, where the step acts
  // on the row itself (a drag, the session's move or flag); a selection holds drawn rows only.
  if (subject.empty() && undrawn && static_cast<size_t>(row) < listing_.size()) {
    subject = listing_[static_cast<size_t>(row)];
    what_ += " row " + std::to_string(row) + " = " + subject + " (never drawn)";
    acting_msgno_ = list->msgno(row);
    return row;
  }
  // A row not drawn yet shows no header: drawing it fetches one, as here.
  if (subject.empty() && online(w)) {
    list->scrollaction(row);
    subject = row_subject(w, row);
  }
  if (subject.empty()) {
    what_ += " (row " + std::to_string(row) + " shows no header)";
    return -1;
  }
  what_ += " row " + std::to_string(row) + " = " + subject;
  acting_msgno_ = list->msgno(row);
  return row;
}

void ModelRun::flag_step(Action a, MivoMenuWindow* w, Outcome& out) {
  std::string subject;
  const long row = pick_row(w, subject, 0, a == a_flag);
  if (row < 0) {
    out.effective = false;
    return;
  }
  MsgScrollingList* list = w->list();
  MailSession* s = w->session();
  if (a == a_read) {
    read_step(w, row, subject);
    return;
  }
  if (a == a_flag) {
    // No command sets \Flagged: the session's own flag change, on the message the row names.
    const long m = list->msgno(row);
    // The direction is the model's: the flag as the window must show it, turned over; where
    // the model cannot say what the window shows, either.
    const bool known = exists(subject) && !touched(subject) && !stale_.count(subject) && cache_flags_known_;
    const bool on = known ? !expected_flag(subject, "\\Flagged") : std::uniform_int_distribution<int>(0, 1)(rng_) == 1;
    what_ += on ? " on" : " off";
    may_happen_flag(subject, "\\Flagged");
    const size_t before = boxes_told_.size();
    s->store_flag(std::to_string(m).c_str(), "\\Flagged", on);
    user_changed(subject, "\\Flagged", on, before, true);
    return;
  }
  list->deselect_all();
  list->select_row(row);
  const char* name = a == a_delete ? "Delete" : "Undelete";
  Cmd* c = w->command(name);
  if (!c || !c->enabled()) {
    what_ += " (disabled)";
    out.effective = false;
    // Offline on a full disk a window that could not record is left on its cache alone, and
    // says so when it gets there; nothing else takes Delete away from a listed message.
    if (!on_cache_alone())
      fail(std::string(name) + " is disabled with the row of " + subject + " selected");
    cache_alone_asked_ = true;
    return;
  }
  may_happen_flag(subject, "\\Deleted");
  const size_t before = boxes_told_.size();
  w->on_command_id(a == a_delete ? mbw_id::edit_delete : mbw_id::edit_undelete);
  user_changed(subject, "\\Deleted", a == a_delete, before);
}

// A double-click on the row: the message is read when its text reaches the
// viewer, which it must while online and once its text was had.
void ModelRun::read_step(MivoMenuWindow* w, long row, const std::string& subject) {
  MsgScrollingList* list = w->list();
  may_happen_flag(subject, "\\Seen");
  const size_t before = boxes_told_.size();
  list->deselect_all();
  list->select_row(row);
  list->set_caret_row(row);
  list->open_caret_row();
  viewer_subject_ = subject;
  ViewMsgWindow* v = w->current_reusable_viewer();
  const bool shown = v && shows_body(v->text(), subject);
  what_ += shown ? " (its text shown)" : " (its text not shown)";
  if (!exists(subject)) {
    // Gone on the server unheard of: offline the cached text is read all the same, and recorded.
    if (shown && link_ != Link::online) user_changed(subject, "\\Seen", true, before, true);
    return;
  }
  if (!shown && link_ == Link::unknown && cut_armed_) {
    // A cut inside the fetch of its text: the server may have marked it seen all the same.
    boxes_['P'].uncertain.insert(subject + " \\Seen");
    return;
  }
  if (!shown && link_ == Link::online) fail("the viewer of " + subject + " does not show its text while online");
  if (!shown && texts_had_.count(subject))
    fail("the viewer of " + subject + " does not show the text the window had fetched before");
  if (!shown) return;
  texts_had_.insert(subject);
  if (link_ == Link::online && refused_in_step(ServerAnswer::refuse_store)) {
    // The fetch of its text may have marked it seen on the server all the same. The server says.
    boxes_['P'].uncertain.insert(subject + " \\Seen");
    return;
  }
  // Every read marks the message seen, over whatever another client did meanwhile, however
  // the cache showed it: online now, offline as a record that lands at Connect.
  user_changed(subject, "\\Seen", true, before, true);
}

// The user marks the message read last unseen elsewhere (another client), then reads it here
// once more: unheard of, the window's cache still shows it seen.
void ModelRun::other_unseen_read_step(MivoMenuWindow* w, Outcome& out) {
  const std::string subject = viewer_subject_;
  MsgScrollingList* list = w->list();
  long row = -1;
  for (long r = 0; r < list->count() && row < 0; ++r)
    if (list->msgno(r) > 0 && row_subject(w, r) == subject) row = r;
  if (row < 0) {
    what_ += " (" + subject + " not listed)";
    out.effective = false;
    return;
  }
  what_ += " -\\Seen " + subject + ", then read row " + std::to_string(row);
  hold_outside_kill();  // the world changes the server and the model together
  stale_.insert(subject);
  const bool unseen = read_world("unflag \\Seen " + subject);
  if (unseen) apply_flag(boxes_['P'], subject, "\\Seen", false);
  release_outside_kill();
  if (!unseen) return;
  acting_msgno_ = list->msgno(row);
  read_step(w, row, subject);
}

void ModelRun::viewer_delete_step(MivoMenuWindow* w, Outcome& out) {
  ViewMsgWindow* v = w->current_reusable_viewer();
  if (!v || viewer_subject_.empty()) {
    what_ += " (no viewer)";
    out.effective = false;
    return;
  }
  what_ += " of " + viewer_subject_;
  const long m = v->msgno();
  if (m <= 0 || v->message_gone()) {
    what_ += " (its message is gone)";
    out.effective = false;
    return;
  }
  const long row = w->list()->row(m);
  const std::string listed = row >= 0 ? row_subject(w, row) : "";
  if (!listed.empty() && listed != viewer_subject_) {
    fail("the viewer opened on " + viewer_subject_ + " now shows message " + std::to_string(m) + ", listed as " +
         listed);
    return;
  }
  may_happen_flag(viewer_subject_, "\\Deleted");
  const size_t before = boxes_told_.size();
  acting_msgno_ = m;
  v->on_delete();
  user_changed(viewer_subject_, "\\Deleted", true, before);
}

// The session's move of the message a row shows, as a drop on the Mailboxes window does.
void ModelRun::move_step(MivoMenuWindow* w, Outcome& out) {
  std::string subject;
  const long row = pick_row(w, subject, 0, true);
  if (row < 0) {
    out.effective = false;
    return;
  }
  may_happen_copy(subject, 'A');
  if (delete_on_copy_) may_happen_flag(subject, "\\Deleted");
  const size_t before = boxes_told_.size();
  const std::string seq = std::to_string(w->list()->msgno(row));
  bool recorded = false;
  if (!w->session()->move(seq.c_str(), box_name('A').c_str(), recorded)) {
    what_ += " (refused)";
    out.effective = false;
    if (link_ == Link::online && transfer_refused(subject, 'A', before)) return;
    // Offline on a full disk there is nowhere to record it.
    if (disk_full_ && link_ != Link::online) return;
    if (link_ == Link::unknown && exists(subject)) {
      // A link cut inside the COPY: the server may have made it. The server says.
      boxes_['A'].maybe.insert(subject);
      boxes_['A'].ever.insert(subject);
      if (delete_on_copy_) boxes_['P'].uncertain.insert(subject + " \\Deleted");
      return;
    }
    if (link_ == Link::offline || (link_ == Link::online && exists(subject) && !may_be_gone(subject)))
      fail("the move of " + subject + " to Archive was refused");
    return;
  }
  if (link_ == Link::online && recorded) fail("the move of " + subject + " was recorded while the window is online");
  if (link_ == Link::offline && !recorded) fail("the move of " + subject + " was not recorded while the window is offline");
  user_copied(subject, 'A', before);
  if (delete_on_copy_) user_changed(subject, "\\Deleted", true, before);
}

MivoMenuWindow* ModelRun::open_box_window(MivoMenuWindow* w, char box) {
  if (windows_[box]) return windows_[box];
  MailBoxesDialog* dialog = w->mailboxes_dialog();
  if (!dialog) {
    fail("the window has no Mailboxes window");
    return nullptr;
  }
  const bool second = box == 'A' || box == 'W';
  const std::vector<PendingChange> was = second ? second_playback_may_happen(box) : std::vector<PendingChange>{};
  const int connections_before = proxy_ ? proxy_->connections() : 0;
  dialog->action(box_name(box));  // as Open on the chosen mailbox does
  MivoMenuWindow* opened = dialog->last_opened_window();
  if (!opened || box_key(opened->session()->mailbox) != box) {
    what_ += " (the window on " + std::string(1, box) + " did not open)";
    if (second) second_playback_done(box, nullptr, was, false, "its open");
    if (link_ == Link::offline && box == 'A') archive_refused_offline_ = true;
    // The cut ended the open: where it was the new window's own connection, P's is as it was.
    const bool cut_in_open = cut_armed_ && proxy_ && proxy_->cut();
    if (cut_in_open) cut_spared_primary(connections_before);
    if (link_ != Link::unknown && !cut_in_open && !refused_while_recording_kept() && !cache_lost_to_kill(box))
      fail("the window on " + box_name(box) + " did not open");
    return nullptr;
  }
  what_ += std::string(" (") + box + " opened " + (online(opened) || box == 'L' ? "online" : "offline") + ")";
  // Opened while the program is connected, it plays back what its recording holds, as Connect does.
  if (second) second_playback_done(box, opened, was, link_ == Link::online, "its open");
  windows_[box] = opened;
  others_unheard_.erase(box);
  if (box == 'A') archive_refused_offline_ = false;
  if (!online(opened)) boxes_[box].cache_in_doubt = false;  // it opened on its cache: the cache is whole
  // Its open took the lock, cleared one a killed life left and put a killed append right.
  if (box == 'L') local_doubt_ = local_unheard_ = local_lock_in_doubt_ = local_cut_followed_ = false;
  const long n = windows_on(mivo_app(), box);
  if (n != 1) fail(std::to_string(n) + " windows are open on " + box_name(box));
  return opened;
}

bool ModelRun::drag_row(MivoMenuWindow* from, long row, MivoMenuWindow* to) {
  MsgScrollingList* list = from->list();
  MsgScrollingList* target = to->list();
  bool delivered = false;
  list->set_drag_loop([&](QWidget*, QMimeData* data, Qt::DropActions) {
    delivered = target->drop_target()->drop(data, Qt::MoveAction);
    return delivered ? Qt::MoveAction : Qt::IgnoreAction;
  });
  list->scrollTo(list->model()->index(static_cast<int>(row), 0));
  const QPoint at = list->visualRect(list->model()->index(static_cast<int>(row), 0)).center();
  QTest::mousePress(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseMove(list->viewport(), at + QPoint(QApplication::startDragDistance() + 10, 0));
  QTest::mouseRelease(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  list->set_drag_loop({});
  return delivered;
}

// Drags a row with the mouse onto the window on Archive or on the local
// mailbox (opened from the Mailboxes window the first time): a move, or a copy
// when DeleteOnCopy is off.
void ModelRun::drop_step(MivoApp*, MivoMenuWindow* w, char box, Outcome& out) {
  MivoMenuWindow* target = open_box_window(w, box);
  if (!target) {
    out.effective = false;
    return;
  }
  std::string subject;
  const long row = pick_row(w, subject, 8, true);  // the rows in view
  if (row < 0) {
    out.effective = false;
    return;
  }
  // A drag takes the whole selection it starts in: a user who means this message alone, where
  // its row lies in a selection of several that an earlier command left, clicks it first.
  std::vector<long> selected;
  if (w->list()->selected_rows(selected) && selected.size() > 1 &&
      std::find(selected.begin(), selected.end(), row) != selected.end()) {
    w->list()->deselect_all();
    w->list()->select_row(row);
  }
  may_happen_copy(subject, box);
  if (delete_on_copy_) may_happen_flag(subject, "\\Deleted");
  const size_t before = boxes_told_.size();
  w->set_status("");  // what an earlier step left there says nothing of this one
  const bool cut = box == 'L' && arm_append_cut({subject});
  const bool dropped = drag_row(w, row, target);
  if (cut) disarm_append_cut();
  const bool failed = dropped && w->status_pane_text().toStdString() == "Transfer failed";
  // Nothing can be written on a full disk: not into the local file, nor into a recording offline.
  const bool no_room = disk_full_ && (box == 'L' || link_ != Link::online);
  // What the drop must do is the model's to say; the status line only tells what the program thinks.
  const bool must_land = exists(subject) && !may_be_gone(subject) && link_ != Link::unknown && !no_room;
  if (dropped && failed && link_ == Link::online && transfer_refused(subject, box, before)) {
    out.effective = false;
    return;
  }
  if (drop_ended(subject, box, dropped, failed, must_land, out)) return;
  if (failed) {
    what_ += " (transfer failed)";
    out.effective = false;
    // The connection was lost unheard of, or the message went: the server says what happened.
    if (link_ == Link::unknown && exists(subject)) {
      boxes_[box].maybe.insert(subject);
      boxes_[box].ever.insert(subject);
      if (delete_on_copy_) boxes_['P'].uncertain.insert(subject + " \\Deleted");
    }
    return;
  }
  user_copied(subject, box, before);
  if (delete_on_copy_) user_changed(subject, "\\Deleted", true, before);
  // The window it landed in lists it, with all else its box holds, when the drop
  // ends; one that records shows its cache and hears of nothing new.
  BoxModel& model = boxes_[box];
  if ((box == 'L' || (online(target) && link_ == Link::online)) && model.maybe.empty() &&
      target->list()->count() != static_cast<long>(model.messages.size()))
    fail("the window on " + box_name(box) + " lists " + std::to_string(target->list()->count()) +
         " rows after a drop; the model has " + std::to_string(model.messages.size()));
}

bool ModelRun::drop_ended(const std::string& what, char box, bool dropped, bool failed, bool must_land,
                          Outcome& out) {
  if (!dropped || (failed && must_land)) {
    what_ += failed ? " (transfer failed)" : " (not dropped)";
    out.effective = false;
    if (must_land) fail("the drop of " + what + " on " + box_name(box) + " was refused");
    return true;
  }
  if (box == 'L' && disk_full_) {
    // The local file says whether anything landed: the model has nothing new in it.
    what_ += failed ? " (transfer failed)" : " (said nothing)";
    out.effective = false;
    if (read_world("read")) judge_box('L', false);
    return true;
  }
  return false;
}

void ModelRun::connect_step(MivoApp*, MivoMenuWindow* w, Outcome& out) {
  if (!command_there(w, "Connect", link_ == Link::offline, "while the window is offline", out)) return;
  recording_kept_ = false;  // a Connect leaves the recorder for the network first
  disarm_unless_playback_cuts();
  take_back_refusals(false);
  const bool armed = cut_armed_;
  const size_t before = boxes_told_.size();
  killed_playback_ = true;
  outside_kill_note();
  w->on_command_id(mbw_id::connect);
  killed_playback_ = false;
  unheard_.clear();  // a window that connects selects the mailbox as it is
  if (!away_.empty()) {
    connect_while_renamed_away(w, before, out);
    return;
  }
  const bool cut = armed && cut_made();
  const bool select_refused = refused_in_step(ServerAnswer::refuse_select);
  if (cut || select_refused) {
    if (cut) what_ += " (the link was cut in it)";
    // A playback cut loses nothing: it sets nothing aside, and each change lands once, now or
    // at the next Connect. Only a mailbox recreated meanwhile no longer matches its recording.
    for (size_t i = before; i < boxes_told_.size(); ++i)
      if ((boxes_told_[i].find("kept in ") != std::string::npos ||
           boxes_told_[i].find("could not be played back") != std::string::npos) &&
          !(recreated_ && boxes_told_[i].find("Your mailbox has changed since you disconnected") != std::string::npos)) {
        fail(std::string(cut ? "a link cut during playback" : "a refused SELECT") +
             " set the recorded changes aside: " + boxes_told_[i]);
        return;
      }
    if (cut) for (PendingChange& p : pending_) p.either = true;
  }
  if (!online(w)) {
    what_ += " (still offline)";
    recording_kept_ = true;  // back on its recording: a mailbox with no cache may be refused now
    out.effective = false;
    if (!cut && !select_refused && !(disk_full_ && told_since(before))) fail("Connect left the window offline");
    // Back on its recording, opened again, the program may take changes into its file's room
    // once more: the refusals told before stopped the recording they were told of.
    if (disk_full_ && recording_refused_) {
      recording_refused_ = false;
      recording_reopened_ = true;
      refusal_boxes_from_ = boxes_told_.size();
    }
    return;
  }
  // A window with no recording offers another server when its SELECT is refused; the dialog
  // for it is cancelled here, so the window stays offline as one with a recording does.
  if (select_refused) {
    fail("Connect went online though the server refused its SELECT");
    return;
  }
  // Cut after its playback landed, the link is gone all the same: the window finds out later;
  // a cut still armed lands in the steps after.
  link_ = cut || cut_armed_ ? Link::unknown : Link::online;
  cacheless_ = false;
  heard_all();
  texts_had_.clear();  // a playback may drop the cache
  land_pending(before);
  outbox_delivered(false);
  if (failure_.empty() && read_world("read")) {
    judge_server(true);
    judge_windows();
  }
}

void ModelRun::disconnect_step(MivoApp*, MivoMenuWindow* w, Outcome& out) {
  if (!command_there(w, "Disconnect", link_ == Link::online, "while the window is online", out)) return;
  const size_t before = boxes_told_.size();
  const bool others_online = std::any_of(windows_.begin(), windows_.end(), [&](const auto& e) {
    return e.first != 'P' && e.first != 'L' && e.second && online(e.second);
  });
  w->on_command_id(mbw_id::disconnect);
  if (online(w)) fail("the window is still online after Disconnect");
  link_ = Link::offline;
  if (disk_full_ && others_online) attribute_recording_boxes(w, before);
}

// On a full disk every window Disconnect takes offline begins a recording or says it cannot,
// in the same words: where second windows went with this one, a box may be theirs. What this
// window offers tells which: one left on its cache alone offers no Delete on a message's row.
void ModelRun::attribute_recording_boxes(MivoMenuWindow* w, size_t from) {
  bool told = false;
  for (size_t i = from; i < boxes_told_.size(); ++i)
    told = told || boxes_told_[i].find("initialize recording") != std::string::npos;
  MsgScrollingList* list = w->list();
  long row = -1;
  for (long r = 0; r < list->count() && row < 0; ++r)
    if (list->msgno(r) > 0) row = r;
  if (!told || row < 0) return;
  list->deselect_all();
  list->select_row(row);
  Cmd* c = w->command("Delete");
  if (!c || !c->enabled()) return;  // this window's own box
  what_ += " (a second window could not begin its recording)";
  for (size_t i = from; i < boxes_told_.size(); ++i)
    if (boxes_told_[i].find("initialize recording") != std::string::npos) second_window_boxes_.insert(i);
}

void ModelRun::remove_cache_step(MivoMenuWindow* w, Outcome& out) {
  if (!command_there(w, "RemoveCache", applicable(a_remove_cache, w), "on a window with its mailbox", out)) return;
  const size_t before = boxes_told_.size();
  const bool was_online = link_ == Link::online;
  w->on_command_id(mbw_id::remove_cache);
  std::string refusal;
  for (size_t i = before; i < boxes_told_.size(); ++i)
    if (boxes_told_[i].find("waiting to be played back") != std::string::npos) refusal = boxes_told_[i];
  const bool sure = std::any_of(pending_.begin(), pending_.end(), [](const PendingChange& p) { return !p.either; });
  // What waited had gone to the server before the window found its connection gone.
  if (has_pending() && refusal.empty() && !sure) settle_either_pending();
  if (has_pending()) {
    out.effective = false;
    if (refusal.empty()) {
      fail("Remove Cache ran while recorded changes wait");
      return;
    }
    // The box counts the changes that wait: the model knows them, unless a kill left some in doubt.
    const bool doubt = std::any_of(pending_.begin(), pending_.end(), [](const PendingChange& p) { return p.either; }) ||
                       !boxes_['P'].uncertain.empty() || doubtful_records_;
    const long counted = std::atol(refusal.c_str());
    // A flag change repeating the one just before it is no further change; the changes of one
    // command on several rows are one.
    struct Record {
      PendingChange::Kind kind;
      std::string flag;
      std::set<std::string> subjects;
    };
    std::vector<Record> records;
    for (size_t i = 0; i < pending_.size(); ++i) {
      const PendingChange& p = pending_[i];
      if (i > 0 && p.group && p.group == pending_[i - 1].group)
        records.back().subjects.insert(p.subject);
      else
        records.push_back({p.kind, p.flag, {p.subject}});
    }
    long changes = 0;
    for (size_t i = 0; i < records.size(); ++i) {
      const Record& r = records[i];
      const bool repeat = i > 0 && r.kind != PendingChange::copy && r.kind == records[i - 1].kind &&
                          r.flag == records[i - 1].flag && r.subjects == records[i - 1].subjects;
      if (!repeat) ++changes;
    }
    if (!doubt && counted != changes)
      fail("the box counts " + std::to_string(counted) + " recorded changes waiting; " + std::to_string(changes) +
           " wait");
    what_ += " (refused: changes wait)";
    return;
  }
  if (!refusal.empty()) {
    out.effective = false;
    // A killed step may have written its record (a copy, a mailbox made or removed) before the kill.
    if (doubtful_records_)
      what_ += " (refused: a killed step's record waits)";
    else
      fail("Remove Cache was refused with no recorded change waiting: " + refusal);
    return;
  }
  texts_had_.clear();
  if (was_online && !online(w)) fail("after Remove Cache the window is not online again");
  if (!was_online && w->list()->count() != 0) fail("after Remove Cache offline the window still lists rows");
  if (!was_online) cacheless_ = true;
}

// Open from the Mailboxes window on a mailbox under another name: P's own under
// another spelling, the local mailbox through a link or "./", or (other) the
// mailbox whose name differs from P's in letter case, which is another mailbox.
void ModelRun::open_step(MivoApp* app, MivoMenuWindow* w, bool other, Outcome& out) {
  MailBoxesDialog* dialog = w->mailboxes_dialog();
  if (!dialog) {
    fail("the window has no Mailboxes window");
    return;
  }
  std::string name;
  char box = 'P';
  if (other) {
    if (place_.other_case.empty()) {
      what_ += " (none in this seed)";
      out.effective = false;
      return;
    }
    box = 'W';
    name = box_name('W');
  } else {
    const std::string dir = place_.local_path.substr(0, place_.local_path.rfind('/'));
    std::vector<std::string> names;
    if (place_.primary == "INBOX")
      names = {server_prefix() + "inbox", server_prefix() + "Inbox", server_prefix() + "INBOX"};
    else
      names = {box_name('P')};
    const size_t local_first = names.size();
    names.push_back(dir + "/SavedLink");
    names.push_back("./Saved");  // relative names are the program directory's
    names.push_back("SavedLink");
    names.push_back(place_.local_path);
    // The server spelt with its service named: the same server, so the same mailbox.
    names.push_back("{127.0.0.1:" + std::to_string(program_port_) + "/imap}" +
                    (place_.primary == "INBOX" ? "Inbox" : place_.primary));
    const int i = pick(static_cast<int>(names.size()));
    name = names[static_cast<size_t>(std::max(0, i))];
    if (static_cast<size_t>(std::max(0, i)) >= local_first && static_cast<size_t>(std::max(0, i)) + 1 < names.size())
      box = 'L';
  }
  what_ += " " + (box == 'L' ? name.substr(name.find("mivo/") == std::string::npos ? 0 : name.find("mivo/") + 5)
                             : name.substr(name.find('}') + 1));
  const bool armed = cut_armed_;
  const bool second = box == 'W' && !windows_[box];
  const std::vector<PendingChange> was = second ? second_playback_may_happen(box) : std::vector<PendingChange>{};
  const int connections_before = proxy_ ? proxy_->connections() : 0;
  dialog->action(name);
  MivoMenuWindow* opened = dialog->last_opened_window();
  if (second) {
    const bool on_w = opened && box_key(opened->session()->mailbox) == box;
    second_playback_done(box, on_w ? opened : nullptr, was, on_w && link_ == Link::online, "its open");
  }
  if (opened && !windows_[box] && box_key(opened->session()->mailbox) == box) {
    windows_[box] = opened;
    others_unheard_.erase(box);
    if (box == 'L') local_unheard_ = local_lock_in_doubt_ = false;  // a new window reads the file, under its lock
  }
  if (opened && box == 'L') local_doubt_ = local_cut_followed_ = false;
  const long n = windows_on(app, box);
  const bool cut_in_open = armed && proxy_ && proxy_->cut();
  const bool refused = refused_while_recording_kept();
  if (n == 0 && box != 'L' && (cut_in_open || link_ == Link::unknown || refused)) {
    if (cut_in_open) cut_spared_primary(connections_before);
    // The link was its new window's, or was cut in the open, or the library stays on the
    // recorder: the mailbox could not be opened.
    what_ += cut_in_open ? " (the cut landed in its open)" : refused ? " (refused: disconnected)" : " (did not open)";
    out.effective = false;
    return;
  }
  if (n != 1) {
    fail(std::to_string(n) + " windows are open on " + box_name(box) + " after Open on " + name);
    return;
  }
  const std::string link = place_.local_path.substr(0, place_.local_path.rfind('/')) + "/SavedLink";
  if (box == 'L' && !std::filesystem::is_symlink(link))
    fail("Open on " + name + " left the link " + link + " a file of its own, no longer the local mailbox");
  if (box == 'W') {
    if (windows_on(app, 'P') != 1) fail(std::to_string(windows_on(app, 'P')) + " windows are open on " + box_name('P'));
    if (armed && proxy_ && proxy_->cut()) {
      what_ += " (the cut landed in its open)";  // it lists what it had before the link went
      return;
    }
    if (failure_.empty() && windows_['W'] && read_world("read")) {
      judge_server(false);
      judge_window(windows_['W'], 'W');
    }
  }
}

// The armed cut (or BYE) ended the open of a window on a connection of its own, not the
// one P's window holds: P's link is as it was before the cut was armed.
void ModelRun::cut_spared_primary(int connections_before) {
  if (!unknown_for_cut_ || link_ != Link::unknown || proxy_->cut_connection() <= connections_before) return;
  if (!windows_['P'] || !online(windows_['P'])) return;
  link_ = Link::online;
  unknown_for_cut_ = false;
  what_ += " (on the new window's connection)";
}

void ModelRun::note_open_windows() {
  open_now_.clear();
  for (const auto& [letter, window] : windows_)
    if (letter != 'P' && window) open_now_[letter] = letter == 'L' || online(window);
}

// Delete or Undelete in the window on Archive or on work: on a message the model knows alone
// under its subject there. Online, its window checked just before, and the server has it at
// once; offline, the window records it, and it lands when the window comes online again.
void ModelRun::other_window_delete_step(Outcome& out) {
  // What it tells is of the second window alone: its check may find the link gone and its
  // recording unable to begin, which says nothing of P's window.
  const size_t before = boxes_told_.size();
  other_window_delete_acts(out);
  for (size_t i = before; i < boxes_told_.size(); ++i) second_window_boxes_.insert(i);
}

void ModelRun::other_window_delete_acts(Outcome& out) {
  std::vector<char> letters;
  for (const auto& [letter, window] : windows_)
    if (letter != 'P' && letter != 'L' && window && window->session() && window->session()->stream)
      letters.push_back(letter);
  const int pick_window = pick(static_cast<int>(letters.size()));
  if (pick_window < 0) {
    what_ += " (no second window)";
    out.effective = false;
    return;
  }
  const char letter = letters[static_cast<size_t>(pick_window)];
  MivoMenuWindow* window = windows_[letter];
  const bool recording = !online(window);
  what_ += std::string(" in ") + letter + (recording ? " (offline)" : "");
  if (recording && disk_was_full_) {
    // The disk was full this life: the window may be on its cache alone, with nowhere to record.
    what_ += " (the disk was full)";
    out.effective = false;
    return;
  }
  if (!recording) {
    window->on_command_id(mbw_id::check_new_mail);  // the user looks at it first
    others_unheard_.erase(letter);
    if (!online(window)) {
      what_ += " (its check found the connection gone)";
      out.effective = false;
      return;
    }
  }
  BoxModel& box = boxes_[letter];
  std::string subject;
  const long row = pick_row(window, subject);
  if (row < 0) {
    out.effective = false;
    return;
  }
  const long same = std::count_if(box.messages.begin(), box.messages.end(),
                                  [&](const ModelMessage& m) { return m.subject == subject; });
  const auto it = std::find_if(box.messages.begin(), box.messages.end(),
                               [&](const ModelMessage& m) { return m.subject == subject; });
  std::vector<PendingChange>& waiting = second_pending_[letter];
  const bool recorded_in_doubt = std::any_of(waiting.begin(), waiting.end(), [&](const PendingChange& p) {
    return p.either && p.subject == subject;
  });
  if (same != 1 || copy_in_doubt(letter, subject) || it->loose || recorded_in_doubt) {
    what_ += " (not alone, or in doubt)";
    out.effective = false;
    return;
  }
  const bool on = !second_deleted(letter, *it);
  if (recording) second_recording_ = letter;
  what_ += on ? " delete " : " undelete ";
  what_ += subject;
  MsgScrollingList* list = window->list();
  list->deselect_all();
  list->select_row(row);
  Cmd* c = window->command(on ? "Delete" : "Undelete");
  if (!c || !c->enabled()) {
    fail(std::string(on ? "Delete" : "Undelete") + " is disabled in the window on " + box_name(letter) +
         (recording ? ", offline," : "") + " with " + subject + " selected");
    return;
  }
  if (recording) {
    MailSession* s = window->session();
    const long before = s->recorded_changes_waiting();
    // A kill inside may come before the record or after it.
    waiting.push_back({on ? PendingChange::set_flag : PendingChange::clear_flag, subject, "\\Deleted", true});
    window->on_command_id(on ? mbw_id::edit_delete : mbw_id::edit_undelete);
    if (online(window)) {
      fail("the window on " + box_name(letter) + " came online at a change made offline");
      return;
    }
    const long after = s->recorded_changes_waiting();
    if (after <= before) {
      fail("the window on " + box_name(letter) + ", offline, recorded nothing of its " + (on ? "Delete" : "Undelete") +
           " of " + subject + " (" + std::to_string(after) + " changes wait)");
      return;
    }
    waiting.back().either = false;
    if (read_world("read")) judge_box(letter, false);  // the server has none of it yet
    return;
  }
  window->on_command_id(on ? mbw_id::edit_delete : mbw_id::edit_undelete);
  if (!online(window)) {
    fail("the window on " + box_name(letter) + " went offline at a change its check found a connection for");
    return;
  }
  if (!refused_in_step(ServerAnswer::refuse_store)) apply_flag(box, subject, "\\Deleted", on);
  if (read_world("read")) {
    judge_box(letter, false);
    if (failure_.empty()) judge_window(window, letter);
  }
}

bool ModelRun::second_deleted(char box, const ModelMessage& m) const {
  bool deleted = m.flags.count("\\Deleted") != 0;
  if (const auto found = second_pending_.find(box); found != second_pending_.end())
    for (const PendingChange& p : found->second)
      if (p.subject == m.subject && p.flag == "\\Deleted") deleted = p.kind == PendingChange::set_flag;
  return deleted;
}

bool ModelRun::second_waits(char box) const {
  const auto found = second_pending_.find(box);
  return found != second_pending_.end() && !found->second.empty();
}

std::vector<PendingChange> ModelRun::second_playback_may_happen(char box) {
  second_told_from_ = boxes_told_.size();
  std::vector<PendingChange> was = second_pending_[box];
  for (PendingChange& p : second_pending_[box]) p.either = true;
  outside_kill_note();
  return was;
}

void ModelRun::second_playback_done(char box, MivoMenuWindow* window, const std::vector<PendingChange>& was,
                                    bool must_play, const char* when) {
  std::vector<PendingChange>& waiting = second_pending_[box];
  const bool sure = std::any_of(was.begin(), was.end(), [](const PendingChange& p) { return !p.either; });
  if (!window || !online(window)) {
    if (must_play && sure)
      fail("the window on " + box_name(box) + " did not come online at " + when +
           " while the program was connected, and its recorded changes wait");
    else if (sure && window && window->session() && window->session()->recorded_changes_waiting() <= 0)
      fail("the window on " + box_name(box) + " is offline after " + when + ", and its recorded changes are gone");
    waiting = was;
    outside_kill_note();
    return;
  }
  if (sure && window->session()->recorded_changes_waiting() > 0) {
    fail("the window on " + box_name(box) + " came online at " + when + " with its recorded changes still waiting (" +
         std::to_string(window->session()->recorded_changes_waiting()) + ")");
    return;
  }
  BoxModel& model = boxes_[box];
  const bool uids_in_doubt = model.uids_in_doubt;
  model.uids_in_doubt = false;  // online, it lists its mailbox anew
  if (uids_in_doubt && !was.empty() && told_since_with(second_told_from_, "could not be played back", ".unplayed")) {
    // A cut ended its connection before the UIDs of the messages it listed came: a change
    // recorded on one of them is left out, and the box says where the recording is kept.
    what_ += std::string(" (") + box + " kept its recorded changes aside: its UIDs were cut off)";
    for (const PendingChange& p : was) model.uncertain.insert(p.subject + " " + p.flag);
    waiting.clear();
    outside_kill_note();
    return;
  }
  if (!was.empty()) what_ += std::string(" (") + box + " played back its recorded changes)";
  for (const PendingChange& p : was) {
    if (p.either) {
      model.uncertain.insert(p.subject + " " + p.flag);
      continue;
    }
    // The message it was recorded on, alone under its subject then: copies of it that came
    // since are appended after it.
    const auto it = std::find_if(model.messages.begin(), model.messages.end(),
                                 [&](const ModelMessage& m) { return m.subject == p.subject; });
    if (it == model.messages.end()) continue;
    if (p.kind == PendingChange::set_flag)
      it->flags.insert(p.flag);
    else
      it->flags.erase(p.flag);
  }
  waiting.clear();
  outside_kill_note();
}

// Opens again, from the Mailboxes window, a second window the last life had open.
void ModelRun::reopen_step(MivoMenuWindow* w, Outcome& out) {
  std::vector<char> letters;
  for (const auto& [letter, on] : open_before_)
    if (!windows_.count(letter) && (on || letter == 'L' || env_number("MIVO_MODEL_REOPEN_RECORDED", 1)))
      letters.push_back(letter);
  // The user knows they changed it offline.
  for (const auto& [letter, waiting] : second_pending_)
    if (!waiting.empty() && !(windows_.count(letter) && windows_[letter]) &&
        std::find(letters.begin(), letters.end(), letter) == letters.end())
      letters.push_back(letter);
  const int i = pick(static_cast<int>(letters.size()));
  if (i < 0) {
    what_ += " (none to open again)";
    out.effective = false;
    return;
  }
  const char letter = letters[static_cast<size_t>(i)];
  what_ += std::string(" ") + letter;
  MivoMenuWindow* opened = open_box_window(w, letter);
  if (!opened) {
    out.effective = false;
    return;
  }
  // Online, it lists what its mailbox holds; offline, only what it ever held.
  if (failure_.empty() && read_world("read")) {
    judge_server(false);
    if (failure_.empty()) judge_window(opened, letter);
  }
}

// ---- the world's steps ----

void ModelRun::world_step(Action a, Outcome& out) {
  BoxModel& p = boxes_['P'];
  switch (a) {
    case w_append: {
      const std::string subject = "n" + std::to_string(++appended_);
      what_ += " " + subject;
      if (!read_world("append " + subject)) return;
      p.messages.push_back({subject, {}, false});
      p.ever.insert(subject);
      unheard_.emplace(subject, false);
      break;
    }
    case w_flag:
    case w_expunge: {
      // Messages a kill left in doubt are left alone until the doubt is settled.
      std::vector<size_t> free;
      for (size_t i = 0; i < p.messages.size(); ++i)
        if (!touched(p.messages[i].subject)) free.push_back(i);
      const int i = pick(static_cast<int>(free.size()));
      if (i < 0) {
        what_ += " (none to touch)";
        out.effective = false;
        return;
      }
      ModelMessage& msg = p.messages[free[static_cast<size_t>(i)]];
      if (a == w_expunge) {
        what_ += " " + msg.subject;
        const std::string subject = msg.subject;
        if (!read_world("expunge " + subject)) return;
        p.messages.erase(p.messages.begin() + static_cast<long>(free[static_cast<size_t>(i)]));
        break;
      }
      static const char* const flags[] = {"\\Flagged", "\\Seen", "\\Deleted"};
      const std::string flag = flags[std::uniform_int_distribution<int>(0, 2)(rng_)];
      const bool on = !msg.flags.count(flag);
      what_ += std::string(on ? " +" : " -") + flag + " " + msg.subject;
      const std::string subject = msg.subject;
      if (flag == "\\Deleted") unheard_.emplace(subject, !on);
      stale_.insert(subject);
      if (!read_world(std::string(on ? "flag " : "unflag ") + flag + " " + subject)) return;
      apply_flag(p, subject, flag, on);
      break;
    }
    case w_recreate: {
      if (place_.other_case.empty()) {
        what_ += " (not in this seed)";
        out.effective = false;
        return;
      }
      const std::string first = "r" + std::to_string(++appended_), second = "r" + std::to_string(++appended_);
      what_ += " with " + first + " " + second;
      if (!read_world("recreate " + first + " " + second)) return;
      p.messages = {{first, {}, false}, {second, {}, false}};
      p.ever.insert(first);
      p.ever.insert(second);
      p.uncertain.clear();
      recreated_ = true;
      if (link_ == Link::online || link_ == Link::unknown) reordered_ = true;
      texts_had_.clear();
      // A mailbox deleted under the window's connection ends what it can do there.
      if (link_ == Link::online) link_ = Link::unknown;
      unknown_for_cut_ = false;
      return;
    }
    case w_kick: {
      set_disk_full(false);
      ProcessResult r = run_process({peers_dir() + "/dovecot-test.sh", "kick", dovecot_dir_, "testuser"});
      if (disk_full_) set_disk_full(true);
      what_ += r.exit_code == 0 ? "" : " (no session)";
      if (link_ == Link::online && r.exit_code == 0) session_ended_ = true;
      if (link_ == Link::online) link_ = Link::unknown;
      return;
    }
    case w_link_cut:
      link_cut_step();
      return;
    case w_server_bye:
    case w_server_no:
    case w_server_pause:
      server_fault_step(a);
      return;
    case w_disk_full:
      what_ += " (every file write fails from now on, until the disk has room again)";
      disk_full_ = true;
      cache_alone_asked_ = false;
      disk_was_full_ = true;
      if (!disk_freed_) disk_full_boxes_ = boxes_told_.size();
      set_disk_full(true);
      return;
    case w_disk_free:
      free_disk();
      return;
    default:
      return;
  }
  if (failure_.empty()) judge_server(false);
}

// What was refused stays refused; a recording takes the changes from here on again.
void ModelRun::free_disk() {
  what_ += " (the disk has room again)";
  set_disk_full(false);
  disk_full_ = false;
  // A window offline whose recording could not begin on the full disk is on its cache alone,
  // as its box said, until it connects; one that goes offline from here on records.
  disk_freed_ = false;
  for (size_t i = disk_full_boxes_; i < boxes_told_.size() && link_ == Link::offline; ++i)
    if (told_of_primary(i) && boxes_told_[i].find("initialize recording") != std::string::npos) disk_freed_ = true;
  recording_refused_ = false;
  refusal_in_doubt_ = false;
}

// The proxy cuts the program's link a random number of bytes after the next command line
// it sends: reset, closed, or silent (the program waits on a fast clock). It lands in the
// next steps' traffic, in whatever command that is; until the window finds out, the model
// does not know whether its changes reached the server.
void ModelRun::link_cut_step() {
  using mivo_test::ByteCutProxy;
  static const char* const faults[] = {"reset", "close", "silent"};
  const int fault = std::uniform_int_distribution<int>(0, 2)(rng_);
  const bool to_client = std::uniform_int_distribution<int>(0, 1)(rng_) == 1;
  const size_t offset = std::uniform_int_distribution<size_t>(0, to_client ? 2400 : 700)(rng_);
  what_ += std::string(" (") + faults[fault] + ", " + std::to_string(offset) + " bytes " +
           (to_client ? "to the program" : "to the server") + " after its next command line)";
  // Armed offline, it is for the window's Connect, counted from its SELECT: another window's
  // traffic meanwhile is not where the model looks for it.
  const std::string trigger = link_ == Link::offline ? " SELECT " + place_.primary + "\r\n" : "\n";
  if (link_ == Link::offline) what_ += " (from the reconnect's SELECT)";
  proxy_->arm(trigger, to_client ? ByteCutProxy::Direction::to_client : ByteCutProxy::Direction::to_server, offset,
              fault == 0 ? ByteCutProxy::Fault::reset : fault == 1 ? ByteCutProxy::Fault::close : ByteCutProxy::Fault::stall);
  // One fast clock at a time: each puts back the hooks it found when it goes.
  silence_.reset();
  if (fault == 2) silence_ = std::make_unique<mivo_test::FastSilence>();
  cut_armed_ = true;
  bye_armed_ = false;
  unknown_for_cut_ = link_ == Link::online;
  if (link_ == Link::online) link_ = Link::unknown;
}

bool ModelRun::cut_made() {
  if (!proxy_ || !proxy_->cut()) return false;
  cut_armed_ = false;
  silence_.reset();
  return true;
}

bool ModelRun::playback_cuts() const { return env_number("MIVO_MODEL_PLAYBACK_CUTS", 1) != 0; }

// A cut armed and not made yet is taken back before a playback, unless cuts there are asked for.
void ModelRun::disarm_unless_playback_cuts() {
  if (!cut_armed_ || playback_cuts() || !proxy_) return;
  proxy_->disarm();
  cut_armed_ = false;
  silence_.reset();
  what_ += " (the cut taken back)";
}

// ---- the model's rules ----

bool ModelRun::may_be_gone(const std::string& subject) const {
  const BoxModel& p = boxes_.at('P');
  return std::any_of(p.messages.begin(), p.messages.end(),
                     [&](const ModelMessage& m) { return m.subject == subject && m.may_be_gone; });
}

bool ModelRun::exists(const std::string& subject) const {
  const BoxModel& p = boxes_.at('P');
  return std::any_of(p.messages.begin(), p.messages.end(), [&](const ModelMessage& m) { return m.subject == subject; });
}

std::set<std::string> ModelRun::flags_of(const std::string& subject) const {
  for (const ModelMessage& m : boxes_.at('P').messages)
    if (m.subject == subject) return m.flags;
  return {};
}

// The flag as the window's cache must show it: the server's, with the changes that wait.
bool ModelRun::expected_flag(const std::string& subject, const std::string& flag) const {
  bool on = flags_of(subject).count(flag) != 0;
  for (const PendingChange& p : pending_)
    if (p.kind != PendingChange::copy && p.subject == subject && p.flag == flag) on = p.kind == PendingChange::set_flag;
  return on;
}

void ModelRun::apply_flag(BoxModel& box, const std::string& subject, const std::string& flag, bool on) {
  for (ModelMessage& msg : box.messages)
    if (msg.subject == subject) {
      if (on)
        msg.flags.insert(flag);
      else
        msg.flags.erase(flag);
    }
}

void ModelRun::heard_all() {
  unheard_.clear();
  stale_.clear();
  cache_flags_known_ = true;
}

bool ModelRun::touched(const std::string& subject) const {
  for (const ModelMessage& m : boxes_.at('P').messages)
    if (m.may_be_gone && m.subject == subject) return true;
  for (const PendingChange& p : pending_)
    if (p.either && p.subject == subject) return true;
  for (const std::string& u : boxes_.at('P').uncertain)
    if (u.compare(0, subject.size() + 1, subject + " ") == 0) return true;
  return false;
}

void ModelRun::may_happen_flag(const std::string& subject, const std::string& flag) {
  killed_flags_.push_back(subject + " " + flag);
  outside_kill_note();
}

void ModelRun::may_be_recorded_last(const std::string& key) {
  boxes_['P'].uncertain.insert(key);
  for (PendingChange& p : pending_)
    if (p.kind != PendingChange::copy && p.subject + " " + p.flag == key) p.doubt_after = true;
}

void ModelRun::may_happen_copy(const std::string& subject, char box) {
  killed_copies_.push_back(std::string(1, box) + " " + subject);
  outside_kill_note();
}

void ModelRun::may_happen_expunge(const std::string& subject) {
  killed_expunges_.push_back(subject);
  outside_kill_note();
}

// The user changed a flag of the message P's window shows as subject.
// A change made offline on the full disk is not recorded. The first is told by a box in its
// step, or with the next change when it came where no box is shown (silent: a flag call or the
// seen mark of a read); recording then stays stopped for the rest of the life.
bool ModelRun::no_room_offline() const { return link_ != Link::online && (disk_full_ || disk_freed_); }

bool ModelRun::refused_on_full_disk(size_t boxes_before, bool silent) {
  if (!disk_full_ && no_room_offline()) {
    what_ += " (on its cache alone since the disk was full)";
    return true;
  }
  if (!disk_full_ || link_ == Link::online) return false;
  const bool told = told_since(boxes_before);
  // A box since the disk filled that said so (a transfer's, a disconnect's) stopped recording too.
  for (size_t i = std::max(disk_full_boxes_, refusal_boxes_from_); i < boxes_before && !recording_refused_; ++i)
    if (told_of_primary(i) && boxes_told_[i].find("out of disk space") != std::string::npos) recording_refused_ = true;
  // Untold, it must land; on a recording opened again after a refusal, the program does not
  // tell a refusal twice.
  if (!told && !recording_refused_ && !silent && !recording_reopened_) return false;
  // A real full disk takes a write that fits in the room its file has left: a silent one
  // may have been recorded.
  refusal_in_doubt_ = !told && !recording_refused_ && real_full_disk_;
  if (refusal_in_doubt_) {
    what_ += " (on the full disk: recorded in its file's room, or refused)";
    return true;
  }
  what_ += told && !recording_refused_ ? " (refused on the full disk: " + boxes_told_.back() + ")"
                                       : " (refused on the full disk, recording stopped)";
  if (told) {
    recording_refused_ = true;
    recording_reopened_ = false;
  }
  return true;
}

void ModelRun::user_changed(const std::string& subject, const std::string& flag, bool on, size_t boxes_before,
                            bool silent) {
  // A STORE the server refused changed nothing; nor does a move whose COPY it refused.
  if (link_ == Link::online && (refused_in_step(ServerAnswer::refuse_store) || (copy_refused_in_step_ && flag == "\\Deleted")))
    return;
  if (!exists(subject)) {
    what_ += " (gone on the server)";  // the server's word decides on a message expunged meanwhile
    if (link_ == Link::online) return;
  }
  if (disk_full_ && link_ == Link::unknown && cut_armed_) {
    // A cut armed and not made yet leaves the link alive: the change went to the server, or the
    // link broke under it and the full disk refused its record. The server says, also once an
    // earlier change of that flag, recorded or sent as the link went, lands.
    may_be_recorded_last(subject + " " + flag);
    what_ += " (online, or refused on the full disk)";
    return;
  }
  if (refused_on_full_disk(boxes_before, silent)) {
    if (refusal_in_doubt_) {
      may_be_recorded_last(subject + " " + flag);
      // A record the model does not count may wait: its flag's doubt alone goes when the
      // mailbox is recreated, and the count of changes waiting is not known until a playback.
      doubtful_records_ = true;
    }
    return;
  }
  if (link_ == Link::online) {
    // A later change of the same flag decides, whatever a kill left in doubt before it; one
    // that waits decides once it lands, and until then the server may show either.
    boxes_['P'].uncertain.erase(subject + " " + flag);
    apply_flag(boxes_['P'], subject, flag, on);
    return;
  }
  pending_.push_back(
      {on ? PendingChange::set_flag : PendingChange::clear_flag, subject, flag, link_ == Link::unknown, false, acting_msgno_});
}

// The user copied P's message to a box: made now while online, at the next
// Connect otherwise; a copy into the local mailbox is made at once or not at all.
void ModelRun::user_copied(const std::string& subject, char box, size_t boxes_before) {
  if (box == 'L') {
    if (link_ == Link::online && exists(subject) && !may_be_gone(subject))
      boxes_['L'].messages.push_back({subject, {}, false});  // appended without flags
    else
      boxes_['L'].maybe.insert(subject);  // only from a cache that holds its text
    boxes_['L'].ever.insert(subject);
    return;
  }
  boxes_[box].ever.insert(subject);
  if (!exists(subject) && link_ == Link::online) return;  // the server has nothing to copy
  if (disk_full_ && link_ == Link::unknown && cut_armed_) {
    if (exists(subject)) boxes_[box].maybe.insert(subject);  // as for a flag change above
    return;
  }
  if (refused_on_full_disk(boxes_before, false)) return;
  if (link_ == Link::online && refused_in_step(ServerAnswer::refuse_copy)) {
    copy_refused_in_step_ = true;
    return;
  }
  if (link_ == Link::online) {
    if (may_be_gone(subject))
      boxes_[box].maybe.insert(subject);  // a killed expunge may have taken it
    else
      boxes_[box].messages.push_back({subject, flags_of(subject), touched(subject)});
    return;
  }
  pending_.push_back(
      {PendingChange::copy, subject, std::string(1, box), link_ == Link::unknown, touched(subject), acting_msgno_});
}

// Connect played the recording back: each change lands in order on the
// messages still there, unless a box said the recording was kept aside.
void ModelRun::land_pending(size_t boxes_before) {
  const bool recreated = recreated_;
  recreated_ = false;
  doubtful_records_ = false;
  if (forget_pending_if_kept(boxes_before, "connect")) return;
  if (recreated && std::any_of(pending_.begin(), pending_.end(), [](const PendingChange& p) { return !p.either; })) {
    fail("the mailbox was recreated while offline, and its recorded changes went without a word");
    return;
  }
  for (const PendingChange& p : pending_) {
    if (box_change(p)) {
      land_box_change(p, false);
    } else if (p.kind == PendingChange::copy) {
      if (exists(p.subject) && !may_be_gone(p.subject))
        boxes_[p.flag[0]].messages.push_back({p.subject, flags_of(p.subject), p.loose || touched(p.subject)});
      else if (exists(p.subject) || p.either)
        boxes_[p.flag[0]].maybe.insert(p.subject);  // gone since, or perhaps: it may have landed
    } else {
      apply_flag(boxes_['P'], p.subject, p.flag, p.kind == PendingChange::set_flag);
      // Landed after whatever was in doubt before it, unless a record may follow it.
      if (!p.doubt_after) boxes_['P'].uncertain.erase(p.subject + " " + p.flag);
    }
  }
  pending_.clear();
}

// A box that says the recorded changes are kept in a file: the model forgets
// them then, and only once it found that file holding them.
bool ModelRun::forget_pending_if_kept(size_t boxes_before, const char* when) {
  for (size_t i = std::max(boxes_before, boxes_scanned_); i < boxes_told_.size(); ++i) {
    boxes_scanned_ = i + 1;
    const std::string& t = boxes_told_[i];
    const size_t at = t.find("kept in ");
    if (at == std::string::npos) continue;
    std::string path = t.substr(at + 8);
    if (!path.empty() && path[0] == '"') path.erase(0, 1);
    path = path.substr(0, path.find_first_of("\")\n"));
    while (!path.empty() && (path.back() == '.' || path.back() == ' ')) path.pop_back();
    if (!fs_exists(path)) {
      fail("a box says recorded changes are kept in " + path + ", which does not exist: " + t);
      return true;
    }
    // Each change that waits must be there for its own message: the kind, the flag or the
    // target, and the message number the window had it under when it was recorded.
    std::vector<RecordedChange> held = recorded_changes(path);
    std::vector<bool> used(held.size(), false);
    auto key_of = [](const PendingChange& p) {
      if (p.kind == PendingChange::copy) return std::string("copy ");
      if (p.kind == PendingChange::create_box) return "create " + lower(p.subject);
      if (p.kind == PendingChange::remove_box) return "delete " + lower(p.subject);
      std::string flag;
      for (char c : p.flag) flag += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return std::string(p.kind == PendingChange::set_flag ? "setflag " : "clearflag ") + flag;
    };
    auto holds = [&](const PendingChange& p, const RecordedChange& r) {
      const std::string key = key_of(p);
      if (p.kind == PendingChange::copy) {
        // Every copy the user makes offline goes to Archive.
        if (r.key.rfind(key, 0) != 0 || r.key.find("archive") == std::string::npos) return false;
      } else if (box_change(p)) {
        // A mailbox's record names it in full, server and all.
        return r.key.rfind(key.substr(0, key.find(' ') + 1), 0) == 0 && r.key.size() >= key.size() &&
               r.key.compare(r.key.size() - p.subject.size(), p.subject.size(), lower(p.subject)) == 0;
      } else if (r.key != key) {
        return false;
      }
      return p.msgno <= 0 || r.msgnos.count(p.msgno) != 0;
    };
    // The record of p not taken by an earlier change; a repeat of the change just before it
    // may share that one's record.
    auto find_record = [&](const PendingChange& p, bool take) -> bool {
      for (size_t i = 0; i < held.size(); ++i)
        if (!used[i] && holds(p, held[i])) {
          if (take) used[i] = true;
          return true;
        }
      for (size_t i = 0; i < held.size(); ++i)
        if (holds(p, held[i])) return true;
      return false;
    };
    if (t.find("Some of your recorded changes could not be played back") != std::string::npos) {
      // A playback that landed part: what the file holds may have landed or not, and what
      // it does not hold must have landed.
      for (PendingChange& p : pending_) {
        if (p.either) continue;
        if (find_record(p, true)) {
          p.either = true;
        } else if (box_change(p)) {
          land_box_change(p, false);
        } else if (p.kind == PendingChange::copy) {
          if (exists(p.subject) && !may_be_gone(p.subject))
            boxes_[p.flag[0]].messages.push_back({p.subject, flags_of(p.subject), true});
          else if (exists(p.subject))
            boxes_[p.flag[0]].maybe.insert(p.subject);
        } else {
          apply_flag(boxes_['P'], p.subject, p.flag, p.kind == PendingChange::set_flag);
        }
      }
      std::fill(used.begin(), used.end(), false);
    }
    std::string lacking;
    for (const PendingChange& p : pending_) {
      if (p.either) continue;  // may have landed before the kill
      if (!find_record(p, true))
        lacking += " " + key_of(p) + (p.kind == PendingChange::copy ? p.flag : "") + " of " + p.subject +
                   " (message " + std::to_string(p.msgno) + ")";
    }
    if (!lacking.empty()) {
      fail("a box says recorded changes are kept in " + path + ", which lacks:" + lacking);
      return true;
    }
    settle_either_pending();
    steps_.push_back(std::string("  (") + when + ": the recorded changes were kept aside in " + path + ")");
    return true;
  }
  return false;
}

void ModelRun::settle_either_pending() {
  for (const PendingChange& p : pending_) {
    if (!p.either) continue;
    if (box_change(p))
      land_box_change(p, true);
    else if (p.kind == PendingChange::copy)
      boxes_[p.flag[0]].maybe.insert(p.subject);
    else
      boxes_['P'].uncertain.insert(p.subject + " " + p.flag);
  }
  pending_.clear();
}

// Whether the program noticed what the model knows: a lost connection is found
// by the next command that needs it; nothing else takes the window off or on.
void ModelRun::observe_links(MivoApp*) {
  MivoMenuWindow* w = windows_['P'];
  if (!w) return;
  const bool on = online(w);
  if (link_ != Link::unknown) unknown_for_cut_ = false;
  if (link_ == Link::unknown && !on) {
    link_ = Link::offline;
    if (!steps_.empty()) steps_.back() += " (the window found its connection gone)";
  } else if (link_ == Link::online && !on) {
    fail("the window went offline by itself");
  } else if (link_ == Link::offline && on) {
    fail("the window came online by itself");
  }
  if (link_ != Link::unknown) session_ended_ = false;
}

void ModelRun::started(MivoApp*, MivoMenuWindow* w) {
  viewer_subject_.clear();
  cacheless_ = false;
  archive_refused_offline_ = false;
  expunge_unheard_ = false;
  recording_kept_ = false;
  windows_.clear();
  windows_['P'] = w;
  texts_had_.clear();
  disk_full_ = false;
  disk_was_full_ = false;
  disk_freed_ = false;
  recording_refused_ = false;
  recording_reopened_ = false;
  refusal_boxes_from_ = 0;
  boxes_scanned_ = boxes_at_start_;
  // The model's own account of how the life starts, not the window's.
  link_ = !cache_at_start_ ? Link::online : playback_killed_ ? (online(w) ? Link::online : Link::offline) : Link::offline;
  playback_killed_ = false;
  steps_.push_back("start of life " + std::to_string(lives_) + ": " + (link_ == Link::online ? "online" : "offline"));
  if (online(w) != (link_ == Link::online))
    fail(std::string("the program started ") + (online(w) ? "online" : "offline") +
         (cache_at_start_ ? " with a cache file for its mailbox" : " with no cache file for its mailbox"));
  if (env_number("MIVO_MODEL_TRACE", 0)) {
    // The program's offline files as the last life left them.
    std::error_code ec;
    const std::string dir = place_.local_path.substr(0, place_.local_path.rfind('/')) + "/CACHE";
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
      steps_.back() += "  " + e.path().filename().string() + " (" + std::to_string(e.file_size(ec)) + " bytes)";
    // And the settings' entries that name them, in their order.
    std::istringstream ini(read_file(std::string(std::getenv("HOME")) + "/.config/mivo/MIVO4.INI"));
    bool offline_section = false;
    for (std::string line; std::getline(ini, line);) {
      if (!line.empty() && line[0] == '[') offline_section = line == "[CACHE]" || line == "[RECORD]";
      if (offline_section) steps_.back() += "  " + line.substr(line.find('}') == std::string::npos ? 0 : line.find('}') + 1);
    }
  }
  forget_pending_if_kept(boxes_at_start_, "start");
  // A start online has no cache its recording could wait on: what was recorded without one
  // (on a mailbox too empty to checkpoint) is played back at once, and what may have gone to
  // the server before is there now.
  if (link_ == Link::online && has_pending()) land_pending(boxes_at_start_);
  if (link_ == Link::online) {
    recreated_ = false;  // the window opened the mailbox as it is now
    heard_all();
    outbox_delivered(false);  // an online start delivers as a Connect does
  }
  check_invariants(w);
  if (failure_.empty() && link_ == Link::online && read_world("read")) judge_server(false);
  // A mailbox larger than a window shows is left as the start drew it: the rows out of view
  // have no UID in the cache until they are drawn (judged so at the next Connect and the end).
  const bool large = boxes_['P'].messages.size() > kLargeMailbox;
  listed_.clear();
  if (large && link_ == Link::online && w->list()->count() == static_cast<long>(boxes_['P'].messages.size()))
    for (const ModelMessage& m : boxes_['P'].messages) listed_.push_back(m.subject);
  if (failure_.empty()) judge_window(w, 'P', !large);
}

void ModelRun::finish(MivoApp* app, MivoMenuWindow* w) {
  if (!away_.empty()) {
    rename_back();
    steps_.push_back("other-rename-back (at the end)");
  }
  // A playback notes its progress in the recording: on a full disk it sends nothing, and the
  // user, told so, makes room before the last Connects.
  if (disk_full_) {
    what_ = "disk-free (at the end)";
    free_disk();
    steps_.push_back(what_);
  }
  disarm_unless_playback_cuts();
  take_back_refusals(true);
  // A check first, as a user's would: a window whose connection went finds out.
  for (const auto& [box, window] : windows_)
    if (window && online(window)) window->on_command_id(mbw_id::check_new_mail);
  observe_links(app);
  // Every window on a server mailbox connects, P's first, and hears of the last changes.
  for (char box : {'P', 'A', 'W'}) {
    MivoMenuWindow* window = windows_[box];
    if (!window || online(window)) continue;
    Cmd* c = window->command("Connect");
    if (!c || !c->enabled()) continue;
    const size_t before = boxes_told_.size();
    what_ = std::string("connect ") + box + " (at the end)";
    killed_playback_ = box == 'P';
    outside_kill_note();
    const std::vector<PendingChange> was = box != 'P' ? second_playback_may_happen(box) : std::vector<PendingChange>{};
    window->on_command_id(mbw_id::connect);
    killed_playback_ = false;
    if (box != 'P') second_playback_done(box, window, was, link_ == Link::online, "the end's Connect");
    if (box == 'P' && cut_made()) {
      // A cut in the end's playback: each change lands once, at the Connect after it.
      for (PendingChange& p : pending_) p.either = true;
      what_ += " (the link was cut in it; connect again)";
      // Cut after the Connect came online, the window finds it out at its next command.
      if (online(window)) window->on_command_id(mbw_id::check_new_mail);
      killed_playback_ = true;  // a kill in this Connect lands in its playback too
      if (!online(window)) window->on_command_id(mbw_id::connect);
      killed_playback_ = false;
    }
    // A cut armed and not made in the end's Connect is taken back: the checks and the drawing
    // of rows that judge the program need the link the user connected with.
    if (box == 'P' && cut_armed_ && proxy_ && !proxy_->cut()) {
      proxy_->disarm();
      cut_armed_ = false;
      silence_.reset();
    }
    steps_.push_back(what_);
    if (box == 'P' && online(window)) {
      link_ = Link::online;
      land_pending(before);
    }
    if (online(window)) outbox_delivered(false);
  }
  if (!online(w)) {
    fail("the program could not connect at the end");
    return;
  }
  // A killed append the program has not put right yet: the user opens the local file at the
  // end, so that the program takes its lock and the file is judged as that leaves it.
  if (local_doubt_ && !windows_['L']) {
    what_ = "open L (at the end)";
    open_box_window(w, 'L');
    steps_.push_back(what_);
  }
  // A second window whose recorded changes wait is opened again, and plays them back.
  for (char box : {'A', 'W'}) {
    if (!second_waits(box) || windows_[box]) continue;
    what_ = std::string("open ") + box + " (at the end)";
    open_box_window(w, box);
    steps_.push_back(what_);
    if (!failure_.empty()) return;
  }
  for (const auto& [box, window] : windows_)
    if (window && (online(window) || box == 'L')) window->on_command_id(mbw_id::check_new_mail);
  local_unheard_ = false;
  others_unheard_.clear();
  if (failure_.empty() && read_world("read")) {
    judge_server(true);
    judge_windows();
  }
  finished_ = true;
}

}  // namespace mivo_model
