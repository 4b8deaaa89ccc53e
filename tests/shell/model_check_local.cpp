// Other programs on the local mailbox file: Python's mailbox appends a message
// to it or deletes one (its delete writes a new file and renames it over the
// old one), and, the hard case, a delivery program that opened the file before
// the program's rewrite of it and appends after it: the program's change and
// the delivery must both be in the file. The model says what the file must
// hold; the file is read by Python's mailbox.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mailsession/mail_session.h"
#include "resources/mailbox_window_ids.h"
#include "shell/commands/cmd.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"
#include "tests/shell/model_check_run.h"
#include "tests/support/process.h"

extern char** environ;

namespace mivo_model {

namespace {

// Locks as delivery agents do: tries again while another holds the lock. A dot-lock naming a
// process that is gone waits for its owner to come back and clear it: the delivery is deferred
// (exit 4), as breaking it could write into a file left half rewritten.
const char* const kLockAndChange = R"(
import mailbox, os, sys, time
def holder_gone(path):
    try:
        with open(path + '.lock') as f:
            pid = int(f.read().strip() or '0')
        if pid > 0:
            os.kill(pid, 0)
    except ProcessLookupError:
        return True
    except (OSError, ValueError):
        pass
    return False
def locked(box, path):
    for attempt in range(400):
        try:
            box.lock()
            return True
        except mailbox.ExternalClashError:
            if holder_gone(path):
                return None
            time.sleep(0.05)
    return False
def message(subject):
    m = mailbox.mboxMessage('From: other@example.org\nSubject: %s\nMessage-ID: <%s@local.example.org>\n\nbody of %s\n'
                            % (subject, subject, subject))
    m.set_from('other@example.org', time.gmtime(1700000000))
    return m
def change(box, words):
    if words[0] == 'append':
        box.add(message(words[1]))
        return True
    for key, m in box.iteritems():
        if m['X-IMAP'] is None and (m['Subject'] or '').strip() == words[1]:
            box.remove(key)
            return True
    return False
path, words = sys.argv[1], sys.argv[2].split(' ')
box = mailbox.mbox(path, create=False)
if len(sys.argv) > 3:  # held open: the file is opened now, changed when told
    print('open', flush=True)
    sys.stdin.readline()
got = locked(box, path)
if got is None:
    sys.exit(4)
if not got:
    sys.exit(3)
ok = change(box, words)
box.flush()
box.unlock()
box.close()
print('done' if ok else 'none', flush=True)
)";

// Python running kLockAndChange on a file it opened at once and changes when told.
class HeldOpenChange {
 public:
  HeldOpenChange(const std::string& path, const std::string& change)
      : python_(kLockAndChange, {path, change, "held"}) {}
  // Whether it has the file open.
  bool opened() { return python_.started() && python_.line() == "open\n"; }
  // Lets it change the file → its last line ("done", "none", or "" when it failed).
  std::string change() {
    if (!python_.say("\n")) return "";
    std::string said = python_.line();
    if (!said.empty()) said.pop_back();
    return python_.wait_exit() == 0 ? said : "";
  }

 private:
  mivo_test::DrivenPython python_;
};

}  // namespace

// The local file's message of that subject, when the model knows it alone there and sure.
ModelMessage* ModelRun::local_message(const std::string& subject) {
  BoxModel& l = boxes_['L'];
  if (l.maybe.count(subject)) return nullptr;
  const long same = std::count_if(l.messages.begin(), l.messages.end(),
                                  [&](const ModelMessage& m) { return m.subject == subject; });
  if (same != 1) return nullptr;
  auto it = std::find_if(l.messages.begin(), l.messages.end(),
                         [&](const ModelMessage& m) { return m.subject == subject; });
  return it->loose ? nullptr : &*it;
}

bool ModelRun::local_applicable(Action a) const {
  if (disk_full_) return false;  // nothing is written on a full disk, by anyone
  static const BoxModel none;
  const auto found = boxes_.find('L');  // a box the state file had nothing of
  const BoxModel& l = found == boxes_.end() ? none : found->second;
  switch (a) {
    case w_local_append: return true;
    case w_local_delete:
      // Not over a killed append the program has not put right: its repair goes by offsets.
      return !local_doubt_ && !l.messages.empty();
    case w_local_race:
      // A message the model knows alone there and sure, for the user to change.
      return std::any_of(l.messages.begin(), l.messages.end(), [&](const ModelMessage& m) {
        return !m.loose && !l.maybe.count(m.subject) &&
               std::count_if(l.messages.begin(), l.messages.end(),
                             [&](const ModelMessage& o) { return o.subject == m.subject; }) == 1;
      });
    default: return false;
  }
}

void ModelRun::local_step(Action a, MivoMenuWindow* w, Outcome& out) {
  if (a == w_local_race) {
    local_race_step(w, out);
    return;
  }
  BoxModel& l = boxes_['L'];
  std::string subject;
  if (a == w_local_append) {
    subject = "l" + std::to_string(++appended_);
  } else {
    std::vector<std::string> alone;
    for (const ModelMessage& m : l.messages)
      if (local_message(m.subject)) alone.push_back(m.subject);
    const int i = pick(static_cast<int>(alone.size()));
    if (i < 0) {
      what_ += " (none alone there)";
      out.effective = false;
      return;
    }
    subject = alone[static_cast<size_t>(i)];
  }
  const std::string change = (a == w_local_append ? "append " : "delete ") + subject;
  what_ += " " + subject;
  mivo_test::ProcessResult r = mivo_test::run_python(kLockAndChange, {place_.local_path, change});
  if (r.exit_code == 4 && local_lock_in_doubt_) {
    // Only a killed life of the program leaves its lock behind; it clears it at its next open.
    what_ += " (deferred: the lock a killed life left is still on the file)";
    out.effective = false;
    return;
  }
  if (r.exit_code != 0 || r.out != "done\n") {
    fail("Python's mailbox could not " + change + " in " + place_.local_path + ": " + r.out + r.err + r.error +
         (r.exit_code == 4 ? " (its lock names a process that is gone)" : ""));
    return;
  }
  if (a == w_local_append) {
    // Begun right after a cut-off append the program has not put right: inside its last line.
    if (local_doubt_ && !l.cut.empty()) local_cut_followed_ = true;
    l.messages.push_back({subject, {}, false});
    l.ever.insert(subject);
  } else {
    l.messages.erase(std::find_if(l.messages.begin(), l.messages.end(),
                                  [&](const ModelMessage& m) { return m.subject == subject; }));
  }
  // The window on the file hears of it at its next check.
  if (windows_['L']) local_unheard_ = true;
  if (read_world("read")) judge_box('L', !local_doubt_);
}

// A change the user makes in the window on the local file that the program writes
// to the file at once: a Delete or Undelete then Remove Deleted Mail or Check, or
// \Flagged turned over then Check. The model's L takes it.
bool ModelRun::local_window_change(MivoMenuWindow* lw, const std::string& subject, long row) {
  ModelMessage* m = local_message(subject);
  const bool deleted = m->flags.count("\\Deleted") != 0;
  const int kind = pick(3);
  MsgScrollingList* list = lw->list();
  if (kind == 2) {
    const bool on = !m->flags.count("\\Flagged");
    what_ += on ? " +\\Flagged" : " -\\Flagged";
    lw->session()->store_flag(std::to_string(list->msgno(row)).c_str(), "\\Flagged", on);
    apply_flag(boxes_['L'], subject, "\\Flagged", on);
  } else {
    list->deselect_all();
    list->select_row(row);
    const bool on = kind == 0 || !deleted;  // Remove Deleted Mail follows a Delete
    what_ += on ? " delete" : " undelete";
    Cmd* c = lw->command(on ? "Delete" : "Undelete");
    if (!c || !c->enabled()) {
      fail(std::string(on ? "Delete" : "Undelete") + " is disabled in the window on " + place_.local_path +
           " with " + subject + " selected");
      return false;
    }
    lw->on_command_id(on ? mbw_id::edit_delete : mbw_id::edit_undelete);
    apply_flag(boxes_['L'], subject, "\\Deleted", on);
  }
  if (kind == 0) {
    what_ += ", remove deleted";
    Outcome ignored;
    if (!command_there(lw, "Save", true, "in the window on the local mailbox", ignored)) return false;
    lw->on_command_id(mbw_id::remove_deleted);
    std::vector<ModelMessage>& messages = boxes_['L'].messages;
    messages.erase(std::remove_if(messages.begin(), messages.end(),
                                  [](const ModelMessage& x) { return x.flags.count("\\Deleted") != 0; }),
                   messages.end());
  } else {
    what_ += ", check";
    lw->on_command_id(mbw_id::check_new_mail);
  }
  return true;
}

// A delivery program opens the local file, the user changes it in its window (the
// program rewrites it), then the delivery locks the file it opened and appends.
void ModelRun::local_race_step(MivoMenuWindow* w, Outcome& out) {
  MivoMenuWindow* lw = open_box_window(w, 'L');
  if (!lw) {
    out.effective = false;
    return;
  }
  // The open took the lock: a killed append is put right by now, so the file says what is there.
  if (!read_world("read")) return;
  judge_box('L', true);
  if (!failure_.empty()) return;
  // The user looks at the window first.
  lw->on_command_id(mbw_id::check_new_mail);
  local_unheard_ = false;
  judge_window(lw, 'L');
  if (!failure_.empty()) return;
  std::string subject;
  long row = pick_row(lw, subject);
  for (int tries = 0; row >= 0 && !local_message(subject) && tries < 4; ++tries) row = pick_row(lw, subject);
  if (row < 0) {
    out.effective = false;
    return;
  }
  if (!local_message(subject)) {
    what_ += " (not alone, or in doubt)";
    out.effective = false;
    return;
  }
  const std::string delivered = "l" + std::to_string(++appended_);
  HeldOpenChange delivery(place_.local_path, "append " + delivered);
  if (!delivery.opened()) {
    fail("Python's mailbox could not open " + place_.local_path);
    return;
  }
  kill_inside_ = false;  // a kill inside would leave the model not knowing what the rewrite wrote
  if (!local_window_change(lw, subject, row)) return;
  what_ += ", then " + delivered + " delivered by a program that opened the file before";
  const std::string said = delivery.change();
  if (said != "done") {
    fail("the delivery to " + place_.local_path + " that opened it before the program's rewrite failed");
    return;
  }
  boxes_['L'].messages.push_back({delivered, {}, false});
  boxes_['L'].ever.insert(delivered);
  if (!read_world("read")) return;
  judge_box('L', true);
  if (!failure_.empty()) return;
  lw->on_command_id(mbw_id::check_new_mail);
  judge_window(lw, 'L');
}

}  // namespace mivo_model
