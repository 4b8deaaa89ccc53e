// The other client on every server mailbox: on the first mailbox, Archive and
// work it sets and clears each flag, expunges several messages in one EXPUNGE,
// and renames Archive or work away and creates it again. What each window must
// then show follows from what the other client did: a window online hears of it
// at its next check; until then it may show the mailbox as it last heard it.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "shell/mainwin/mivo_menu_window.h"
#include "tests/shell/model_check_run.h"

namespace mivo_model {

namespace {

const char* const kEveryFlag[] = {"\\Seen", "\\Answered", "\\Flagged", "\\Draft", "\\Deleted"};

}  // namespace

// The boxes the other client may act on in this seed.
std::vector<char> ModelRun::server_boxes() const {
  std::vector<char> letters = {'P', 'A'};
  if (!place_.other_case.empty()) letters.push_back('W');
  return letters;
}

// The box's messages the other client may touch: on P those no kill left in doubt, elsewhere
// those the model knows alone under their subject, with sure flags.
std::vector<std::string> ModelRun::touchable(char letter) const {
  std::vector<std::string> subjects;
  const auto found = boxes_.find(letter);
  if (found == boxes_.end()) return subjects;
  const BoxModel& box = found->second;
  for (const ModelMessage& m : box.messages) {
    if (letter == 'P') {
      if (!touched(m.subject)) subjects.push_back(m.subject);
      continue;
    }
    const long same = std::count_if(box.messages.begin(), box.messages.end(),
                                    [&](const ModelMessage& x) { return x.subject == m.subject; });
    const bool doubt = std::any_of(box.uncertain.begin(), box.uncertain.end(),
                                   [&](const std::string& u) { return u.rfind(m.subject + " ", 0) == 0; });
    // One its window changed offline is left to that change.
    const auto second = second_pending_.find(letter);
    const bool recorded = second != second_pending_.end() &&
                          std::any_of(second->second.begin(), second->second.end(),
                                      [&](const PendingChange& p) { return p.subject == m.subject; });
    if (same == 1 && !m.loose && !copy_in_doubt(letter, m.subject) && !doubt && !recorded) subjects.push_back(m.subject);
  }
  return subjects;
}

// A copy into the box that may be there: one a killed transfer may have made, or one recorded
// that may have landed already.
bool ModelRun::copy_in_doubt(char letter, const std::string& subject) const {
  const auto found = boxes_.find(letter);
  if (found != boxes_.end() && found->second.maybe.count(subject)) return true;
  return std::any_of(pending_.begin(), pending_.end(), [&](const PendingChange& p) {
    return p.kind == PendingChange::copy && p.either && p.flag[0] == letter && p.subject == subject;
  });
}

bool ModelRun::others_applicable(Action a) const {
  const std::vector<char> letters = server_boxes();
  switch (a) {
    case w_other_flag_any:
      return std::any_of(letters.begin(), letters.end(), [&](char b) { return !touchable(b).empty(); });
    case w_other_expunge_many:
      // Up to three go at once: a mailbox left nearly empty leaves the user's steps nothing to do.
      return std::any_of(letters.begin(), letters.end(), [&](char b) { return touchable(b).size() >= 5; });
    case w_other_rename:
      return std::any_of(letters.begin() + 1, letters.end(), [&](char b) {
        const auto open = windows_.find(b);
        return (open == windows_.end() || !open->second) && !second_waits(b);
      });
    default: return false;
  }
}

void ModelRun::others_step(Action a, Outcome& out) {
  std::vector<char> letters;
  for (char b : server_boxes()) {
    if (a == w_other_expunge_many && touchable(b).size() < 5) continue;
    if (a == w_other_flag_any && touchable(b).empty()) continue;
    if (a == w_other_rename) {
      // A mailbox renamed under a window's session is left out: the server may keep that
      // session on the renamed one.
      // One whose window's recorded changes wait is left out too: they would no longer match it.
      const auto open = windows_.find(b);
      if (b == 'P' || (open != windows_.end() && open->second) || second_waits(b)) continue;
    }
    letters.push_back(b);
  }
  const int which = pick(static_cast<int>(letters.size()));
  if (which < 0) {
    what_ += " (none to touch)";
    out.effective = false;
    return;
  }
  const char letter = letters[static_cast<size_t>(which)];
  BoxModel& box = boxes_[letter];
  what_ += std::string(" in ") + letter;
  if (a == w_other_rename) {
    const std::string away = "Old" + std::to_string(++appended_);
    what_ += " to " + away + ", and a new one made";
    // A copy a kill left in doubt that the box does not hold now may wait in a record the model
    // does not count: its playback goes to the mailbox of that name, the new one.
    std::multiset<std::string> may_land;
    if (doubtful_records_ && !box.maybe.empty()) {
      if (!read_world("read")) return;
      std::multiset<std::string> held;
      for (const BoxMessage& f : world_.boxes[letter]) held.insert(f.subject);
      for (const ModelMessage& m : box.messages) {
        const auto sure = held.find(m.subject);
        if (sure != held.end()) held.erase(sure);
      }
      for (const std::string& s : box.maybe) {
        const auto there = held.find(s);
        if (there == held.end())
          may_land.insert(s);
        else
          held.erase(there);
      }
    }
    if (!read_world("rename " + std::string(1, letter) + " " + away)) return;
    box.messages.clear();
    box.maybe = may_land;
    box.uncertain.clear();
    // A copy into it that may have been made already went with the renamed one, or lands in the
    // new one at the next Connect: it may be there, once.
    for (auto p = pending_.begin(); p != pending_.end();) {
      if (p->kind == PendingChange::copy && p->either && p->flag[0] == letter) {
        box.maybe.insert(p->subject);
        p = pending_.erase(p);
        doubtful_records_ = true;  // the recording may still hold it
      } else {
        ++p;
      }
    }
    if (failure_.empty()) judge_server(false);
    return;
  }
  std::vector<std::string> subjects = touchable(letter);
  if (a == w_other_flag_any) {
    const std::string subject = subjects[static_cast<size_t>(pick(static_cast<int>(subjects.size())))];
    const std::string flag = kEveryFlag[std::uniform_int_distribution<int>(0, 4)(rng_)];
    const auto it = std::find_if(box.messages.begin(), box.messages.end(),
                                 [&](const ModelMessage& m) { return m.subject == subject; });
    const bool on = !it->flags.count(flag);
    what_ += std::string(on ? " +" : " -") + flag + " " + subject;
    if (letter == 'P') {
      // As for the other client's flag changes on P: the window's session may go by what it heard.
      if (flag == "\\Deleted") unheard_.emplace(subject, !on);
      stale_.insert(subject);
    } else {
      others_unheard_.insert(letter);
    }
    if (!read_world(std::string(on ? "boxflag " : "boxunflag ") + letter + " " + flag + " " + subject))
      return;
    apply_flag(box, subject, flag, on);
    if (failure_.empty()) judge_server(false);
    return;
  }
  // Two or three of them in one EXPUNGE.
  std::shuffle(subjects.begin(), subjects.end(), rng_);
  subjects.resize(std::min<size_t>(subjects.size(), 2 + static_cast<size_t>(pick(2))));
  std::string command = std::string("boxexpunge ") + letter;
  for (const std::string& s : subjects) {
    command += " " + s;
    what_ += " " + s;
  }
  if (letter != 'P') others_unheard_.insert(letter);
  // As for a single expunge: the window's rows as listed before hold only until its session
  // next talks to the server, so no later step may name a row never drawn by them.
  if (letter == 'P') expunge_unheard_ = true;
  if (!read_world(command)) return;
  for (const std::string& s : subjects)
    box.messages.erase(std::find_if(box.messages.begin(), box.messages.end(),
                                    [&](const ModelMessage& m) { return m.subject == s; }));
  if (failure_.empty()) judge_server(false);
}

}  // namespace mivo_model
