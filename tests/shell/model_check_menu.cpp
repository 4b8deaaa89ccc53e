// The window's own commands on selections of several rows (Delete, Undelete and
// Fetch's Text from the menus, a drag of several rows), the boxes the user
// answers No (Remove Cache's question, Connect's "Try a different server?"),
// and what P's window lists of a large mailbox from step to step.
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "mailaccess/core/mail.h"
#include "mailsession/mail_session.h"
#include "resources/mailbox_window_ids.h"
#include "shell/commands/cmd.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"
#include "tests/shell/model_check_answers.h"
#include "tests/shell/model_check_run.h"
#include "tests/support/cutting_proxy.h"

namespace mivo_model {

namespace {

// A mailbox larger than this is listed without drawing the rows out of view.
constexpr size_t kLargeMailbox = 60;
// The most rows one selection takes.
constexpr int kMostSelected = 6;

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

bool ModelRun::menu_applicable(Action a, MivoMenuWindow* w) const {
  bool rows = false;  // a row that shows a message
  for (long r = 0; r < w->list()->count() && !rows; ++r) rows = w->list()->msgno(r) > 0;
  const bool stream = w->session() && w->session()->stream;
  const bool no_room = no_room_offline();
  switch (a) {
    case a_menu_change: return rows && stream && !(cache_alone_asked_ && on_cache_alone());
    case a_menu_text:
      // Fetch is offered online only.
      return rows && stream && link_ == Link::online;
    case a_drop_rows: return rows && stream && !no_room && !archive_refused_offline();
    case a_remove_cache_no:
      // The question comes once nothing waits to be played back.
      // A kill may have left a record the model does not count.
      return link_ != Link::unknown && stream && !has_pending() && !doubtful_records_ &&
             boxes_.at('P').uncertain.empty();
    case a_connect_refused:
      // A full disk may keep the window from going back to its recording.
      return link_ == Link::offline && !cut_armed_ && !outside_traffic_ && answer_armed_ == ServerAnswer::none &&
             !disk_full_;
    default: return false;
  }
}

bool ModelRun::pick_rows(MivoMenuWindow* w, std::vector<long>& rows, std::vector<std::string>& subjects,
                         std::vector<bool>& undrawn) {
  MsgScrollingList* list = w->list();
  const int n = static_cast<int>(list->count());
  std::vector<long> chosen;
  if (next_number_ >= 0) {
    chosen.push_back(pick(n));  // a scripted step names one row
  } else if (n > 0) {
    const int k = std::min(n, 1 + pick(kMostSelected));
    if (pick(2) == 0) {
      const int first = pick(n - k + 1);
      for (int r = first; r < first + k; ++r) chosen.push_back(r);
    } else {
      std::set<long> some;
      while (static_cast<int>(some.size()) < k) some.insert(pick(n));
      chosen.assign(some.begin(), some.end());
    }
  }
  what_ += " rows";
  auto take = [&](const std::vector<long>& candidates) {
    for (long r : candidates) {
      if (r < 0 || list->msgno(r) <= 0) continue;
      std::string subject = row_subject(w, r);
      std::string note;
      const bool never_drawn = subject.empty() && static_cast<size_t>(r) < listing_.size();
      if (never_drawn) {
        subject = listing_[static_cast<size_t>(r)];
        note = " (never drawn)";
      }
      if (subject.empty() && online(w)) {
        list->scrollaction(r);  // a row out of view is drawn when the user scrolls to it
        subject = row_subject(w, r);
      }
      if (subject.empty() || std::find(subjects.begin(), subjects.end(), subject) != subjects.end()) continue;
      rows.push_back(r);
      subjects.push_back(subject);
      undrawn.push_back(never_drawn);
      what_ += " " + std::to_string(r) + "=" + subject + note;
    }
  };
  take(chosen);
  // Offline most rows of a large mailbox were never drawn: a user selects among those that show one.
  if (rows.empty() && !scripted() && !online(w) && static_cast<size_t>(n) > kLargeMailbox) {
    std::vector<long> shown;
    for (long r = 0; r < n; ++r)
      if (list->msgno(r) > 0 && !row_subject(w, r).empty()) shown.push_back(r);
    std::set<long> some;
    const size_t k = std::min(shown.size(), static_cast<size_t>(1 + pick(kMostSelected)));
    while (some.size() < k) some.insert(shown[static_cast<size_t>(pick(static_cast<int>(shown.size())))]);
    take(std::vector<long>(some.begin(), some.end()));
  }
  if (rows.empty()) {
    what_ += " (none with a header)";
    return false;
  }
  return true;
}

void ModelRun::select_rows(MivoMenuWindow* w, const std::vector<long>& rows) {
  MsgScrollingList* list = w->list();
  list->deselect_all();
  for (long r : rows) list->select_row(r);
  list->set_caret_row(rows.back());
}

void ModelRun::group_pending(size_t from, int slot) {
  // A group a step and slot: a move's copies are one record, its deletions another.
  const int group = (done_ + 1) * 2 + slot;
  if (pending_.size() - from < 2) return;
  for (size_t i = from; i < pending_.size(); ++i) pending_[i].group = group;
}

// Delete or Undelete from the Edit menu on a selection of rows.
void ModelRun::menu_change_step(MivoMenuWindow* w, Outcome& out) {
  take_back_refusals(false);  // a refused COPY or STORE is a single row's step
  std::vector<long> rows;
  std::vector<std::string> subjects;
  std::vector<bool> undrawn;
  const bool on = pick(2) == 0;
  what_ += on ? " delete" : " undelete";
  if (!pick_rows(w, rows, subjects, undrawn)) {
    out.effective = false;
    return;
  }
  select_rows(w, rows);
  // A selected row never drawn has no header fetched: the command leaves it out.
  const bool drawn = std::find(undrawn.begin(), undrawn.end(), false) != undrawn.end();
  // Offline on a full disk a window that could not record is left on its cache alone.
  const bool expected = drawn && !on_cache_alone();
  const char* name = on ? "Delete" : "Undelete";
  if (!command_there(w, name, expected, "with rows selected", out)) {
    if (drawn) cache_alone_asked_ = true;
    return;
  }
  std::vector<long> msgnos;
  for (long r : rows) msgnos.push_back(w->list()->msgno(r));
  for (const std::string& s : subjects) may_happen_flag(s, "\\Deleted");
  const size_t before = boxes_told_.size();
  const size_t waiting = pending_.size();
  w->on_command_id(on ? mbw_id::edit_delete : mbw_id::edit_undelete);
  if (!drawn) {
    out.effective = false;  // nothing suitable selected: the server says nothing changed
    return;
  }
  for (size_t i = 0; i < subjects.size(); ++i) {
    if (undrawn[i]) continue;
    acting_msgno_ = msgnos[i];
    user_changed(subjects[i], "\\Deleted", on, before);
  }
  group_pending(waiting, 0);
}

// Fetch's Text on a selection, online: the texts come into the cache, and no message's
// seen state changes, whatever the fetch did on the way.
void ModelRun::menu_text_step(MivoMenuWindow* w, Outcome& out) {
  take_back_refusals(false);  // a refused COPY or STORE is a single row's step
  std::vector<long> rows;
  std::vector<std::string> subjects;
  std::vector<bool> undrawn;
  if (!pick_rows(w, rows, subjects, undrawn)) {
    out.effective = false;
    return;
  }
  select_rows(w, rows);
  if (!command_there(w, "Text", link_ == Link::online, "while the window is online", out)) return;
  for (const std::string& s : subjects) may_happen_flag(s, "\\Seen");
  w->on_command_id(mbw_id::fetch_text);
  const std::string status = w->status_pane_text().toStdString();
  what_ += " (" + status + ")";
  for (size_t i = 0; i < subjects.size(); ++i) {
    const std::string& s = subjects[i];
    if (!exists(s) || undrawn[i]) continue;  // a row never drawn is left out of the fetch
    // What the window's cache said of its seen state is what the fetch puts back: where the
    // model cannot say what the cache held, the server may hold it either way.
    if (touched(s) || stale_.count(s) || !cache_flags_known_) boxes_['P'].uncertain.insert(s + " \\Seen");
    if (status == "Fetch complete" && link_ == Link::online) texts_had_.insert(s);
  }
  if (failure_.empty() && link_ == Link::online && read_world("read")) judge_box('P', false);
}

// A drag of several selected rows onto the window on Archive (or on the local mailbox).
void ModelRun::drop_rows_step(MivoMenuWindow* w, Outcome& out) {
  take_back_refusals(false);  // a refused COPY or STORE is a single row's step
  const char box = link_ == Link::online && !disk_full_ && pick(3) == 0 ? 'L' : 'A';
  MivoMenuWindow* target = open_box_window(w, box);
  if (!target) {
    out.effective = false;
    return;
  }
  std::vector<long> rows;
  std::vector<std::string> subjects;
  std::vector<bool> undrawn;  // a drag takes the rows never drawn too
  if (!pick_rows(w, rows, subjects, undrawn)) {
    out.effective = false;
    return;
  }
  select_rows(w, rows);
  const long pressed = rows[static_cast<size_t>(pick(static_cast<int>(rows.size())))];
  std::vector<long> msgnos;
  for (long r : rows) msgnos.push_back(w->list()->msgno(r));
  for (const std::string& s : subjects) {
    may_happen_copy(s, box);
    if (delete_on_copy_) may_happen_flag(s, "\\Deleted");
  }
  const size_t before = boxes_told_.size();
  w->set_status("");
  what_ += std::string(" onto ") + box + " by row " + std::to_string(pressed);
  const bool cut = box == 'L' && arm_append_cut(subjects);
  const bool dropped = drag_row(w, pressed, target);
  if (cut) disarm_append_cut();
  const bool failed = dropped && w->status_pane_text().toStdString() == "Transfer failed";
  const bool no_room = disk_full_ && (box == 'L' || link_ != Link::online);
  const bool any_there =
      std::any_of(subjects.begin(), subjects.end(), [&](const std::string& s) { return exists(s); });
  // The server refuses a copy naming a message another client expunged, unheard of here: all of it.
  const bool any_gone =
      std::any_of(subjects.begin(), subjects.end(), [&](const std::string& s) { return !exists(s); });
  const bool must_land =
      any_there && link_ != Link::unknown && !no_room && !(any_gone && link_ == Link::online);
  if (drop_ended("several rows", box, dropped, failed, must_land, out)) return;
  if (failed) {
    what_ += " (transfer failed)";
    out.effective = false;
    // Refused for a message gone: nothing went across, nothing was marked.
    if (link_ == Link::online && read_world("read")) judge_server(false);
    if (link_ == Link::unknown)
      for (const std::string& s : subjects) {
        if (!exists(s)) continue;
        boxes_[box].maybe.insert(s);
        boxes_[box].ever.insert(s);
        if (delete_on_copy_) boxes_['P'].uncertain.insert(s + " \\Deleted");
      }
    return;
  }
  size_t waiting = pending_.size();
  for (size_t i = 0; i < subjects.size(); ++i) {
    acting_msgno_ = msgnos[i];
    user_copied(subjects[i], box, before);
  }
  group_pending(waiting, 0);
  if (delete_on_copy_) {
    waiting = pending_.size();
    for (size_t i = 0; i < subjects.size(); ++i) {
      acting_msgno_ = msgnos[i];
      user_changed(subjects[i], "\\Deleted", true, before);
    }
    group_pending(waiting, 1);
  }
  BoxModel& model = boxes_[box];
  if ((box == 'L' || (online(target) && link_ == Link::online)) && model.maybe.empty() &&
      target->list()->count() != static_cast<long>(model.messages.size()))
    fail("the window on " + box_name(box) + " lists " + std::to_string(target->list()->count()) +
         " rows after a drop of several; the model has " + std::to_string(model.messages.size()));
}

// Remove Cache answered No: the window, its rows and its cache file stay as they were.
void ModelRun::remove_cache_no_step(MivoMenuWindow* w, Outcome& out) {
  if (!menu_applicable(a_remove_cache_no, w)) {
    out.effective = false;
    return;
  }
  if (!command_there(w, "RemoveCache", true, "on a window with its mailbox", out)) return;
  const std::string file = cache_file_of_primary();
  struct stat before {
  }, after{};
  const bool had = !file.empty() && ::stat(file.c_str(), &before) == 0;
  const bool was_online = online(w);
  const long rows = w->list()->count();
  model_answers() = {};
  model_answers().no = 1;
  w->on_command_id(mbw_id::remove_cache);
  const int asked = model_answers().questions;
  model_answers() = {};
  if (asked != 1) {
    fail("Remove Cache asked " + std::to_string(asked) + " questions with nothing waiting to be played back");
    return;
  }
  if (online(w) != was_online)
    fail("Remove Cache answered No took the window " + std::string(was_online ? "off" : "on") + "line");
  if (w->list()->count() != rows)
    fail("Remove Cache answered No left " + std::to_string(w->list()->count()) + " rows of " +
         std::to_string(rows));
  if (had &&
      (cache_file_of_primary() != file || ::stat(file.c_str(), &after) != 0 || !same_file(before, after)))
    fail("Remove Cache answered No changed the cache file " + file);
}

// Connect while the next connection is reset before the server's greeting. A window on its
// recording goes back to it and says so; one with no cache asks whether to try a different
// server: No leaves it offline, Yes with the same server typed in connects.
void ModelRun::connect_refused_step(MivoMenuWindow* w, Outcome& out) {
  if (!menu_applicable(a_connect_refused, w)) {
    out.effective = false;
    return;
  }
  if (!command_there(w, "Connect", true, "while the window is offline", out)) return;
  // No; Yes with the same server typed in; Yes, then the server dialog cancelled.
  const int answer = pick(3);
  const bool yes = answer != 0, typed = answer == 1;
  const bool cacheless = cacheless_;
  using mivo_test::ByteCutProxy;
  proxy_->arm_next_connection(ByteCutProxy::Direction::to_client, 0, ByteCutProxy::Fault::reset);
  model_answers() = {};
  model_answers().no = yes ? 0 : 1;
  if (typed) model_answers().server = "127.0.0.1:" + std::to_string(program_port_);
  what_ += !cacheless ? " (on its recording)"
           : typed    ? " (no cache; Yes, the same server)"
           : yes      ? " (no cache; Yes, then Cancel)"
                      : " (no cache; No)";
  const size_t before = boxes_told_.size();
  w->on_command_id(mbw_id::connect);
  const int asked = model_answers().questions;
  model_answers() = {};
  const bool cut = proxy_->cut();
  proxy_->disarm();
  if (!cut) {
    fail("Connect opened no connection while the window is offline");
    return;
  }
  bool told_error = false, asked_server = false;
  for (size_t i = before; i < boxes_told_.size(); ++i) {
    if (boxes_told_[i].find("Error contacting your mail server") != std::string::npos) told_error = true;
    if (boxes_told_[i].find("Try a different server?") != std::string::npos) asked_server = true;
  }
  // After a kill the start may have found its cache with no recording to resume: a window on
  // its cache alone asks as one with no cache does.
  const bool on_cache_alone = !cacheless && asked_server && (!cache_flags_known_ || no_room_offline());
  if (!cacheless && !on_cache_alone) {
    recording_kept_ = true;
    out.effective = false;  // nothing changed, as the model has it
    if (asked || !told_error) fail("a Connect refused while the window records did not say so, or asked");
    if (online(w)) fail("a Connect refused came online");
    return;
  }
  if (on_cache_alone) what_ += " (asked: on its cache alone)";
  if (asked != 1 || !asked_server) {
    fail("a Connect refused with no cache did not ask to try a different server");
    return;
  }
  if (!typed) {
    out.effective = false;
    if (online(w))
      fail(std::string("a Connect refused and answered ") + (yes ? "Yes, then Cancel," : "No") +
           " came online");
    if (!on_cache_alone && w->list()->count() != 0) fail("a Connect refused and not tried again lists rows");
    return;
  }
  if (!online(w)) {
    fail("a Connect refused, answered Yes with the same server, is still offline");
    return;
  }
  link_ = Link::online;
  cacheless_ = false;
  heard_all();
  texts_had_.clear();
  land_pending(before);
  outbox_delivered(false);  // a Connect made delivers what waits in the outbox
  if (failure_.empty() && read_world("read")) {
    judge_server(true);
    judge_windows();
  }
}

bool ModelRun::refused_while_recording_kept() const {
  if (!recording_kept_ || boxes_told_.size() <= boxes_at_step_) return false;
  return boxes_told_.back().find("Disconnected Mode. Could not open REMOTE mailbox") != std::string::npos;
}

bool ModelRun::told_since_with(size_t from, const char* text, const char* also) const {
  for (size_t i = from; i < boxes_told_.size(); ++i)
    if (boxes_told_[i].find(text) != std::string::npos && (!also || boxes_told_[i].find(also) != std::string::npos))
      return true;
  return false;
}

bool ModelRun::cache_lost_to_kill(char box) const {
  return boxes_.count(box) && boxes_.at(box).cache_in_doubt && link_ != Link::online &&
         told_since_with(boxes_at_step_, "Disconnected Mode. Could not open REMOTE mailbox");
}

// P's rows of a large mailbox as the model knows the window lists them, many never drawn:
// kept across the steps that leave the rows where they are while the window heard of no
// expunge, taken from the server where the window surely heard all.
void ModelRun::relist_after(Action a) {
  switch (a) {
    case w_append:
    case w_flag:
    case a_kill: return;  // the step left the listing as it was
    case w_expunge: expunge_unheard_ = true; return;
    default: break;
  }
  const bool heard = a == a_check || a == a_connect || a == a_connect_refused || a == a_remove_deleted ||
                     a == a_remove_cache;
  const BoxModel& p = boxes_.at('P');
  if (heard) {
    listed_.clear();
    const bool sure = std::none_of(p.messages.begin(), p.messages.end(),
                                   [](const ModelMessage& m) { return m.may_be_gone; });
    MivoMenuWindow* w = windows_['P'];
    if (p.messages.size() > kLargeMailbox && link_ == Link::online && w && online(w) && sure && !reordered_ &&
        pending_.empty() && w->list()->count() == static_cast<long>(p.messages.size())) {
      for (const ModelMessage& m : p.messages) listed_.push_back(m.subject);
      expunge_unheard_ = false;
    }
    return;
  }
  const bool keeps = a == a_delete || a == a_undelete || a == a_flag || a == a_read || a == a_viewer_delete ||
                     a == a_move || a == a_drop || a == a_drop_local || a == a_disconnect ||
                     a == a_save_cache || a == a_open_again || a == a_open_other ||
                     a == a_other_window_delete || a == a_reopen || a == a_menu_change || a == a_menu_text ||
                     a == a_drop_rows || a == a_remove_cache_no || a == w_disk_full || a == w_disk_free || a == w_link_cut ||
                     a == w_kick;
  // An expunge the window had not heard of may have come with this step's answers.
  if (keeps && !expunge_unheard_ && listed_.empty()) listed_ = listing_;
}

}  // namespace mivo_model
