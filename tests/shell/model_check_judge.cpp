// Judging: the server and the local file against the model, and every window
// against what its box holds: its rows by the subjects they show, and the flags
// in its cache.
#include <stdlib.h>
#include <strings.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include "mailaccess/core/mail.h"
#include "mailsession/mail_session.h"
#include "shell/app/mivo_app.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"
#include "tests/shell/model_check_run.h"
#include "tests/support/temp_dir.h"

namespace mivo_model {

namespace {

std::string real_path(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  std::string out = resolved ? resolved : path;
  free(resolved);
  return out;
}

std::string listing(const std::vector<std::string>& subjects) {
  std::string text;
  for (const std::string& s : subjects) text += "  " + s + "\n";
  return text;
}

std::set<std::string> cached_flags(MAIL_STREAM* stream, uint32_t m) {
  const CACHE_ELEMENT* e = mail_elt(stream, m);
  std::set<std::string> flags;
  if (elt_get(e, ELT_SEEN)) flags.insert("\\Seen");
  if (elt_get(e, ELT_DELETED)) flags.insert("\\Deleted");
  if (elt_get(e, ELT_FLAGGED)) flags.insert("\\Flagged");
  if (elt_get(e, ELT_ANSWERED)) flags.insert("\\Answered");
  if (elt_get(e, ELT_DRAFT)) flags.insert("\\Draft");
  return flags;
}

}  // namespace

bool ModelRun::read_world(const std::string& command) {
  if (disk_full_) set_disk_full(false);  // the other client's disk is not full
  std::string error;
  // P renamed away is read, and changed, under the name the other client gave it.
  WorldPlace place = place_;
  if (!away_.empty()) place.primary = away_;
  const bool ok = other_client(place, command, world_, error);
  if (disk_full_) set_disk_full(true);
  if (!ok) fail(error);
  return ok;
}

// After a Connect that played back, and at the end, nothing waits: what a kill
// left in doubt is settled by what the server holds.
void ModelRun::judge_server(bool settled) {
  const bool adopt = pending_.empty() && (settled || link_ == Link::online);
  for (char box : {'P', 'A', 'W', 'L'}) {
    if (box == 'W' && place_.other_case.empty()) continue;
    judge_box(box, adopt);
    if (!failure_.empty()) return;
  }
  judge_made_boxes(adopt);
  if (failure_.empty()) judge_sent(adopt);
}

void ModelRun::judge_box(char letter, bool adopt) {
  // Another program's mail after a cut-off append of ours starts right after the cut
  // bytes: until the program takes the file's lock and puts it right, no reader can say
  // where one message ends and the next begins.
  if (letter == 'L' && local_doubt_ && local_cut_followed_) return;
  BoxModel& box = boxes_[letter];
  const std::vector<BoxMessage>& found = world_.boxes[letter];
  std::set<std::string> loose = box.uncertain;
  std::multiset<std::string> maybe = box.maybe;
  std::multiset<std::string> cut = box.cut;
  for (const PendingChange& p : pending_) {
    if (!p.either) continue;
    if (p.kind == PendingChange::copy) {
      if (p.flag[0] == letter) maybe.insert(p.subject);
    } else if (letter == 'P') {
      loose.insert(p.subject + " " + p.flag);
    }
  }
  // A change a second window recorded that may have landed already.
  if (const auto second = second_pending_.find(letter); second != second_pending_.end())
    for (const PendingChange& p : second->second)
      if (p.either) loose.insert(p.subject + " " + p.flag);
  auto same_flags = [&](const ModelMessage& m, const BoxMessage& f) {
    if (m.loose) return true;
    for (const char* flag : kFlags)
      if (!loose.count(m.subject + " " + flag) && m.flags.count(flag) != f.flags.count(flag)) return false;
    return true;
  };
  bool ok = true;
  std::vector<long> match(box.messages.size(), -1);
  std::vector<size_t> from_maybe, from_cut;
  if (letter == 'P' && reordered_ && found.size() == box.messages.size()) {
    // The same messages in another order: the model takes the server's.
    std::vector<ModelMessage> in_order;
    for (const BoxMessage& f : found)
      for (const ModelMessage& m : box.messages)
        if (m.subject == f.subject) in_order.push_back(m);
    if (in_order.size() == box.messages.size()) box.messages = in_order;
  }
  if (letter == 'P' || letter == 'W') {
    // In order; a message that may be gone is matched only where the server still holds it.
    size_t j = 0;
    for (size_t i = 0; ok && i < box.messages.size(); ++i) {
      const ModelMessage& m = box.messages[i];
      if (j < found.size() && found[j].subject == m.subject && same_flags(m, found[j]))
        match[i] = static_cast<long>(j++);
      else
        ok = m.may_be_gone;
    }
    ok = ok && j == found.size();
  } else {
    // Copies: in any order, those a kill left in doubt there at most once.
    std::vector<bool> used(found.size(), false);
    for (size_t i = 0; i < box.messages.size(); ++i) {
      for (size_t j = 0; j < found.size() && match[i] < 0; ++j)
        if (!used[j] && found[j].subject == box.messages[i].subject && same_flags(box.messages[i], found[j])) {
          used[j] = true;
          match[i] = static_cast<long>(j);
        }
      if (match[i] < 0) ok = false;
    }
    for (size_t j = 0; j < found.size(); ++j) {
      if (used[j]) continue;
      auto it = maybe.find(found[j].subject);
      // A copy cut off inside its header shows its subject cut short, or none.
      auto cut_off = std::find_if(cut.begin(), cut.end(), [&](const std::string& whole) {
        const std::string& shown = found[j].subject;
        const bool cut_short = shown.size() < whole.size() && whole.compare(0, shown.size(), shown) == 0;
        return maybe.count(whole) && (shown == "(none)" || cut_short);
      });
      if (it == maybe.end() && cut_off != cut.end()) {
        maybe.erase(maybe.find(*cut_off));
        cut.erase(cut_off);
        from_cut.push_back(j);
      } else if (it == maybe.end()) {
        ok = false;
      } else {
        maybe.erase(it);
        from_maybe.push_back(j);
      }
    }
  }
  if (!ok) {
    std::vector<std::string> held, expected;
    for (const BoxMessage& f : found) held.push_back(f.subject + " [" + flags_text(f.flags) + "]");
    for (const ModelMessage& m : box.messages)
      expected.push_back(m.subject + (m.loose ? " [any flags]" : " [" + flags_text(m.flags) + "]") +
                         (m.may_be_gone ? " (or gone)" : ""));
    for (const std::string& s : maybe) expected.push_back(s + " (perhaps)");
    if (held.size() == expected.size() && held.size() > 20) {
      // A large mailbox: only the places where the two differ.
      std::vector<std::string> h, e;
      for (size_t i = 0; i < held.size(); ++i)
        if (held[i] != expected[i]) {
          h.push_back(std::to_string(i + 1) + ". " + held[i]);
          e.push_back(std::to_string(i + 1) + ". " + expected[i]);
        }
      held.swap(h);
      expected.swap(e);
    }
    std::string doubt;
    for (const std::string& u : loose) doubt += " " + u;
    fail(box_name(letter) + " holds:\n" + listing(held) + "the model expects:\n" + listing(expected) +
         (doubt.empty() ? "" : "either way:" + doubt + "\n"));
    return;
  }
  // A killed append to the local file is put right (kept or cut back) when the program next
  // takes the file's lock: what another reader finds before that settles nothing.
  if (!adopt || (letter == 'L' && local_doubt_)) return;
  if (letter == 'P') reordered_ = false;  // a session on the deleted mailbox is gone by now
  for (size_t i = 0; i < box.messages.size(); ++i) {
    ModelMessage& m = box.messages[i];
    m.may_be_gone = false;
    if (match[i] < 0) continue;  // gone: dropped below
    const BoxMessage& f = found[static_cast<size_t>(match[i])];
    for (const char* flag : kFlags)
      if (m.loose || loose.count(m.subject + " " + flag)) {
        if (f.flags.count(flag))
          m.flags.insert(flag);
        else
          m.flags.erase(flag);
      }
    m.loose = m.cut_off;
  }
  for (size_t i = box.messages.size(); i-- > 0;)
    if (match[i] < 0) box.messages.erase(box.messages.begin() + static_cast<long>(i));
  // The kill cut one copy of the drop at most, the last of them there; cut past its subject it
  // shows that subject whole.
  size_t last_of_drop = found.size();
  for (size_t j : from_maybe)
    if (box.cut.count(found[j].subject) && (last_of_drop == found.size() || j > last_of_drop)) last_of_drop = j;
  for (size_t j : from_cut)
    if (last_of_drop == found.size() || j > last_of_drop) last_of_drop = j;
  for (size_t j : from_maybe) {
    const bool cut_off = j == last_of_drop;
    box.messages.push_back({found[j].subject, found[j].flags, cut_off, false, cut_off});
  }
  // What is left of a cut-off copy stays in the file as a message of its own; the user never
  // picks it by its subject.
  for (size_t j : from_cut) box.messages.push_back({found[j].subject, found[j].flags, true, false, true});
  box.uncertain.clear();
  box.maybe.clear();
  box.cut.clear();
}

void ModelRun::judge_windows() {
  // What a step posted (a window asked to check soon) runs before the user looks; a check
  // that found another window's check holding the guard runs a little later.
  QCoreApplication::processEvents();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto check_due = [&] {
    return std::any_of(windows_.begin(), windows_.end(), [](const auto& w) { return w.second && w.second->check_due(); });
  };
  while (check_due() && std::chrono::steady_clock::now() < until)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
  for (const auto& [letter, window] : windows_) {
    if (window) judge_window(window, letter);
    if (!failure_.empty()) return;
  }
}

// A window online (or on the local file) lists what its box holds, with the
// box's flags in its cache; one offline lists only what its box ever held.
// Unless asked to draw them, rows not drawn yet are judged by their place alone.
void ModelRun::judge_window(MivoMenuWindow* w, char letter, bool draw) {
  MailSession* s = w->session();
  MsgScrollingList* list = w->list();
  // A window another program changed its mailbox under shows it as it last heard of it.
  const bool live = (letter == 'L' && !local_unheard_) || (online(w) && !others_unheard_.count(letter));
  std::vector<std::string> rows;
  std::vector<long> msgnos;
  // A link the model knows may be cut can go while the rows are drawn: the window finds it
  // gone and goes offline, and the rows not drawn by then are judged by their place alone.
  bool link_gone = false;
  for (long r = 0; r < list->count(); ++r) {
    const long m = list->msgno(r);
    if (m <= 0) continue;
    std::string subject = row_subject(w, r);
    if (subject.empty() && live && draw && !link_gone) {
      list->scrollaction(r);  // as drawing the row does
      subject = row_subject(w, r);
      link_gone = subject.empty() && letter != 'L' && link_ == Link::unknown && !online(w);
    }
    rows.push_back(subject.empty() ? "(no header)" : subject);
    msgnos.push_back(m);
  }
  if (!live) {
    for (const std::string& subject : rows)
      if (subject != "(no header)" && !boxes_[letter].ever.count(subject)) {
        fail("the window on " + box_name(letter) + ", offline, lists " + subject + ", which that mailbox never held");
        return;
      }
    // P's window offline shows the flags the server had when it last heard, with the changes
    // it recorded since: the model's own expectation, where nothing left it in doubt.
    if (letter != 'P' || !cache_flags_known_ || !s || !s->stream) return;
    for (size_t i = 0; i < rows.size(); ++i) {
      const std::string& subject = rows[i];
      if (subject == "(no header)" || !exists(subject) || touched(subject) || stale_.count(subject)) continue;
      if (msgnos[i] > static_cast<long>(s->stream->nmsgs)) continue;  // judged by check_invariants
      const std::set<std::string> cached = cached_flags(s->stream, static_cast<uint32_t>(msgnos[i]));
      std::set<std::string> expected;
      for (const char* flag : kFlags)
        if (expected_flag(subject, flag)) expected.insert(flag);
      if (cached != expected) {
        fail("the window on " + box_name(letter) + ", offline, has " + subject + " [" + flags_text(cached) +
             "] in its cache; the model expects [" + flags_text(expected) + "]");
        return;
      }
    }
    return;
  }
  const std::vector<BoxMessage>& found = world_.boxes[letter];
  std::vector<std::string> held;
  for (const BoxMessage& f : found) held.push_back(f.subject);
  // A cut-off copy's subject cut short, or none, is no subject a row shows.
  if (letter == 'L')
    for (std::string& h : held)
      if (!subject_like(h)) h = "(no header)";
  std::vector<std::string> undrawn_as_held = rows;
  for (size_t i = 0; i < rows.size() && i < held.size(); ++i)
    if (rows[i] == "(no header)" && (!draw || link_gone)) undrawn_as_held[i] = held[i];
  if (undrawn_as_held != held) {
    fail("the window on " + box_name(letter) + " lists:\n" + listing(rows) + "and its mailbox holds:\n" + listing(held));
    return;
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i] == "(no header)") continue;  // no flags fetched either
    if (!s->stream || msgnos[i] > static_cast<long>(s->stream->nmsgs)) {
      fail("the window on " + box_name(letter) + " lists message " + std::to_string(msgnos[i]) + " of " +
           std::to_string(s->stream ? s->stream->nmsgs : 0));
      return;
    }
    const std::set<std::string> cached = cached_flags(s->stream, static_cast<uint32_t>(msgnos[i]));
    if (cached != found[i].flags) {
      fail("the window on " + box_name(letter) + " has " + rows[i] + " [" + flags_text(cached) +
           "] in its cache; its mailbox holds it [" + flags_text(found[i].flags) + "]");
      return;
    }
  }
}

void ModelRun::check_invariants(MivoMenuWindow* w) {
  MailSession* s = w->session();
  if (!s || !s->stream) return;
  std::set<long> seen;
  for (long r = 0; r < w->list()->count(); ++r) {
    const long m = w->list()->msgno(r);
    if (m <= 0) continue;
    if (m > static_cast<long>(s->stream->nmsgs)) {
      fail("row " + std::to_string(r) + " lists message " + std::to_string(m) + " of " + std::to_string(s->stream->nmsgs));
      return;
    }
    if (!seen.insert(m).second) {
      fail("message " + std::to_string(m) + " is listed twice");
      return;
    }
  }
}

// Which of the model's boxes a window's mailbox name means: INBOX in any letter
// case, other server names exactly, a local file by the file it is.
char ModelRun::box_key(const std::string& mailbox) const {
  if (!mailbox.empty() && mailbox[0] == '{') {
    const std::string name = mailbox.substr(mailbox.find('}') + 1);
    if (strcasecmp(name.c_str(), "INBOX") == 0) return place_.primary == "INBOX" ? 'P' : '?';
    if (name == place_.primary) return 'P';
    if (name == "Archive") return 'A';
    if (!place_.other_case.empty() && name == place_.other_case) return 'W';
    return '?';
  }
  const std::string dir = place_.local_path.substr(0, place_.local_path.rfind('/'));
  const std::string path = !mailbox.empty() && mailbox[0] == '/' ? mailbox : dir + "/" + mailbox;
  // The link names the local mailbox even once something replaced it by a file.
  if (path == dir + "/SavedLink" || path == dir + "/./SavedLink") return 'L';
  return real_path(path) == real_path(place_.local_path) ? 'L' : '?';
}

std::string ModelRun::cache_file_of_primary() const {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string settings =
      config && *config ? std::string(config) + "/mivo/MIVO4.INI" : std::string(std::getenv("HOME")) + "/.config/mivo/MIVO4.INI";
  std::istringstream ini(mivo_test::read_file(settings));
  bool in_cache = false;
  for (std::string line; std::getline(ini, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      in_cache = strcasecmp(line.c_str(), "[CACHE]") == 0;
      continue;
    }
    const size_t eq = line.find('=');
    if (!in_cache || eq == std::string::npos) continue;
    std::string key;  // %XX escapes undone
    for (size_t i = 0; i < eq; ++i) {
      if (line[i] == '%' && i + 2 < eq) {
        key += static_cast<char>(std::strtol(line.substr(i + 1, 2).c_str(), nullptr, 16));
        i += 2;
      } else {
        key += line[i];
      }
    }
    const size_t brace = key.find('}');
    if (brace == std::string::npos) continue;
    const std::string name = key.substr(brace + 1);
    const bool same = place_.primary == "INBOX" ? strcasecmp(name.c_str(), "INBOX") == 0 : name == place_.primary;
    if (same && eq + 1 < line.size()) return line.substr(eq + 1);
  }
  return {};
}

long ModelRun::windows_on(MivoApp* app, char box) const {
  long n = 0;
  if (!app) return 0;
  for (MivoMenuWindow* w : app->mailbox_windows())
    if (w->session() && box_key(w->session()->mailbox) == box) ++n;
  return n;
}

}  // namespace mivo_model
