// Mailboxes the user makes and removes from the Mailboxes window, and mail the
// user sends, with the model's rules for each: a mailbox made or removed online
// is there or gone at once; offline the change is recorded and lands at the next
// Connect; a mailbox a window is open on is not removed. Mail sent online reaches
// the SMTP server at once; offline it waits in the outbox and goes at the next
// connection; the SMTP server receives each message once.
#include <QCoreApplication>
#include <QLineEdit>
#include <algorithm>
#include <filesystem>
#include <istream>
#include <ostream>
#include <sstream>

#include "mailsession/mail_session.h"
#include "msgwindows/composer/send_msg_window.h"
#include "msgwindows/viewer/view_msg_edit.h"
#include "shell/app/mivo_app.h"
#include "shell/commands/cmd.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/tools/mailboxes_dialog.h"
#include "tests/shell/model_check_run.h"
#include "tests/support/peers.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace mivo_model {

namespace {

// The server's mailboxes whose names begin with "Made", one a line.
const char* const kListMade = R"(
import imaplib, sys
m = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))
m.login('testuser', 'testpass')
typ, data = m.list('""', 'Made*')
for item in data:
    if item:
        print(item.decode().rsplit(' ', 1)[-1].strip('"'))
m.logout()
)";

// argv: port, the mailbox renamed to a name of its own and back.
const char* const kRenameAwayAndBack = R"(
import imaplib, sys
m = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))
m.login('testuser', 'testpass')
box = sys.argv[2]
t1 = m.rename(box, box + 'Away')[0]
t2 = m.rename(box + 'Away', box)[0]
print('renamed' if t1 == 'OK' and t2 == 'OK' else 'refused %s %s' % (t1, t2))
m.logout()
)";

const char* made_text(int state) {
  static const char* const texts[] = {"absent", "present", "either"};
  return texts[state];
}

const char* sent_text(int state) {
  static const char* const texts[] = {"queued", "received", "received or queued", "received or lost"};
  return texts[state];
}

// How often the SMTP server received each subject ("s3") among the messages in its mail directory.
std::map<std::string, int> received_subjects(const std::string& dir) {
  std::map<std::string, int> counts;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().extension() != ".eml") continue;
    std::istringstream lines(mivo_test::read_file(e.path().string()));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) break;  // the header ends
      if (line.rfind("Subject: ", 0) == 0) {
        ++counts[line.substr(9)];
        break;
      }
    }
  }
  return counts;
}

}  // namespace

// ---- mailboxes ----

// Create in the Mailboxes window of P's window, with a name never used before.
void ModelRun::create_box_step(MivoMenuWindow* w, Outcome& out) {
  MailBoxesDialog* dialog = w->mailboxes_dialog();
  if (!dialog) {
    fail("the window has no Mailboxes window");
    return;
  }
  const std::string name = "Made" + std::to_string(++made_count_);
  what_ += " " + name;
  prompt_answer_ = server_prefix() + "/" + name;  // the server's root, as the window writes it
  killed_made_.push_back(name);
  outside_kill_note();
  w->set_status("");
  const size_t before = boxes_told_.size();
  dialog->create_mailbox();
  const std::string status = w->status_pane_text().toStdString();
  what_ += " (" + status + ")";
  const bool failed = status == "Create mailbox failed";
  if (failed) out.effective = false;
  if (link_ == Link::unknown) {
    // The link may be gone unheard of: made now, recorded for the next Connect, or (a cut inside
    // the CREATE) made or not. The server says.
    made_[name] = failed ? Made::either : Made::absent;
    if (!failed) pending_.push_back({PendingChange::create_box, name, "", true, false, 0});
    return;
  }
  const char* expected = link_ == Link::online ? "Create mailbox succeeded" : "Create mailbox recorded";
  if (status != expected) {
    fail("Create of " + name + (link_ == Link::online ? " online" : " offline") + " says \"" + status +
         "\", not \"" + expected + "\"" + (told_since(before) ? ": " + boxes_told_.back() : std::string()));
    return;
  }
  if (link_ == Link::online) {
    made_[name] = Made::present;
    if (read_world("read")) judge_made_boxes(false);
  } else {
    made_[name] = Made::absent;
    pending_.push_back({PendingChange::create_box, name, "", false, false, 0});
  }
}

// Remove in the Mailboxes window of P's window: a mailbox the user made, or one a window is open
// on, which must be refused with a box that says so.
void ModelRun::remove_box_step(MivoMenuWindow* w, Outcome& out) {
  MailBoxesDialog* dialog = w->mailboxes_dialog();
  if (!dialog) {
    fail("the window has no Mailboxes window");
    return;
  }
  std::vector<std::string> names;
  for (const auto& [name, state] : made_) {
    const bool waits = std::any_of(pending_.begin(), pending_.end(), [&](const PendingChange& p) {
      return box_change(p) && p.subject == name;
    });
    if (state == Made::present && !waits) names.push_back(name);
  }
  const size_t made = names.size();
  names.push_back(place_.primary);  // P's own window is always open
  if (windows_['A']) names.push_back("Archive");
  if (windows_['W'] && !place_.other_case.empty()) names.push_back(place_.other_case);
  // A user removes what they made far more often than they try a mailbox a window is open on.
  const bool made_one = !scripted() && made > 0 && std::uniform_int_distribution<int>(0, 3)(rng_) != 0;
  const int i = pick(static_cast<int>(made_one ? made : names.size()));
  if (i < 0) {
    what_ += " (none to remove)";
    out.effective = false;
    return;
  }
  const std::string name = names[static_cast<size_t>(i)];
  const bool open = static_cast<size_t>(i) >= made;
  what_ += " " + name;
  // The server's root listed, as the user lists it to find the mailbox: every mailbox while
  // online; offline the window lists only those subscribed to.
  dialog->directory_edit()->setText(QString::fromStdString(server_prefix() + "/"));
  dialog->set_list_mode(link_ == Link::offline ? 1 : 0);
  if (!dialog->select_row(name)) {
    std::string listed;
    for (const std::string& n : dialog->listed_names()) listed += " " + n;
    what_ += " (not listed)";
    out.effective = false;
    // Online every mailbox on the server is listed; offline only those the user subscribed to.
    if (link_ == Link::online)
      fail("the Mailboxes window does not list " + name + " online; it lists:" + listed);
    return;
  }
  if (!open) {
    killed_made_.push_back(name);
    outside_kill_note();
  }
  w->set_status("");
  const size_t before = boxes_told_.size();
  dialog->remove_mailbox();
  const std::string status = w->status_pane_text().toStdString();
  what_ += " (" + status + ")";
  if (open) {
    out.effective = false;
    bool told = false;
    for (size_t b = before; b < boxes_told_.size(); ++b)
      told = told || (boxes_told_[b].find("is open in a window") != std::string::npos &&
                      boxes_told_[b].find(name) != std::string::npos);
    if (!told)
      fail("Remove of " + name + ", which a window is open on, was not refused with a box that says so" +
           (told_since(before) ? ": " + boxes_told_.back() : std::string(" (no box)")));
    else if (status.find("Remove mailbox") != std::string::npos)
      fail("Remove of " + name + ", which a window is open on, was refused, yet the status line says " +
           status);
    // The server still has it: the next judging of the server says so.
    return;
  }
  const bool failed = status == "Remove mailbox failed";
  if (link_ == Link::unknown) {
    if (failed)
      made_[name] = Made::either;
    else
      pending_.push_back({PendingChange::remove_box, name, "", true, false, 0});
    return;
  }
  const char* expected = link_ == Link::online ? "Remove mailbox succeeded" : "Remove mailbox recorded";
  if (status != expected) {
    fail("Remove of " + name + (link_ == Link::online ? " online" : " offline") + " says \"" + status +
         "\", not \"" + expected + "\"" + (told_since(before) ? ": " + boxes_told_.back() : std::string()));
    return;
  }
  if (link_ == Link::online) {
    made_[name] = Made::absent;
    if (read_world("read")) judge_made_boxes(false);
  } else {
    pending_.push_back({PendingChange::remove_box, name, "", false, false, 0});
  }
}

// The other client renames P's mailbox away and back while P's window records: the same mailbox
// under its old name, with its messages and their UIDs, so what the window recorded still lands.
void ModelRun::rename_away_and_back_step(Outcome& out) {
  if (place_.other_case.empty() || link_ != Link::offline) {
    what_ += " (not now)";
    out.effective = false;
    return;
  }
  mivo_test::ProcessResult r =
      mivo_test::run_python(kRenameAwayAndBack, {std::to_string(place_.port), place_.primary});
  if (r.exit_code != 0 || r.out.find("renamed") == std::string::npos) {
    fail("the other client could not rename " + place_.primary + " away and back: " + r.out + r.err +
         r.error);
    return;
  }
  if (read_world("read")) judge_server(false);
}

void ModelRun::rename_away_step(Outcome& out) {
  if (place_.other_case.empty() || link_ != Link::offline || !away_.empty()) {
    what_ += " (not now)";
    out.effective = false;
    return;
  }
  const std::string away = place_.primary + "Gone" + std::to_string(++appended_);
  what_ += " " + place_.primary + " to " + away + " (none made in its place)";
  if (!read_world("renameto " + away)) return;
  away_ = away;  // P's messages are read there from now on
  if (failure_.empty()) judge_server(false);
}

void ModelRun::rename_back() {
  if (read_world("renameto " + place_.primary)) away_.clear();
}

// The mailbox is not on the server: Connect cannot play the recording back, and must say so,
// not that the server cannot be reached. The window goes on recording anew; the changes that
// waited are in the file the box names, and never land.
void ModelRun::connect_while_renamed_away(MivoMenuWindow* w, size_t boxes_before, Outcome& out) {
  what_ += " (" + place_.primary + " renamed away)";
  recording_kept_ = true;  // back on a recording, as any Connect that stays offline
  const std::string gone = "The mailbox \"" + place_.primary + "\" is not on your mail server any more";
  std::string told;
  for (size_t i = boxes_before; i < boxes_told_.size(); ++i)
    if (boxes_told_[i].rfind(gone, 0) == 0) told = boxes_told_[i];
  const bool sure = std::any_of(pending_.begin(), pending_.end(), [](const PendingChange& p) { return !p.either; });
  bool asked_server = false;
  for (size_t i = boxes_before; i < boxes_told_.size(); ++i)
    asked_server = asked_server || boxes_told_[i].find("Try a different server?") != std::string::npos;
  // Exit or a Disconnect on the full disk may have left no cache to start on and no recording:
  // such a window fails its Connect as one with no cache does, asking to try another server
  // (the dialog for it is cancelled here). With no change surely waiting nothing is lost.
  if (!online(w) && told.empty() && asked_server && !sure && (!cache_flags_known_ || no_room_offline())) {
    what_ += " (asked: on no recording)";
    out.effective = false;
    settle_either_pending();
    rename_back();
    what_ += " (then the other client gave it its name back)";
    if (failure_.empty()) judge_server(false);
    return;
  }
  if (online(w))
    fail("Connect went online on " + box_name('P') + ", which the other client renamed away");
  else if (told.empty())
    fail("the Connect on " + box_name('P') + ", which the other client renamed away, told " +
         (told_since(boxes_before) ? "\"" + boxes_told_.back() + "\"" : std::string("nothing")) +
         ", not that the mailbox is gone");
  else if (sure && told.find("kept in ") == std::string::npos)
    fail("the box of the mailbox gone does not say where its recorded changes are kept: " + told);
  else if (!w->session() || !w->session()->is_recording())
    fail("the window does not record after the Connect that found its mailbox gone");
  if (!failure_.empty()) {
    out.effective = false;
    return;
  }
  // The file the box names must hold every change that waited.
  forget_pending_if_kept(boxes_before, "connect");
  if (!failure_.empty()) return;
  settle_either_pending();
  cache_flags_known_ = false;  // the window's cache still shows the changes kept aside
  rename_back();
  what_ += " (then the other client gave it its name back)";
  if (failure_.empty()) judge_server(false);
}

void ModelRun::land_box_change(const PendingChange& p, bool either) {
  Made& state = made_[p.subject];
  if (either || state == Made::either)
    state = Made::either;  // the server says, once nothing waits
  else
    state = p.kind == PendingChange::create_box ? Made::present : Made::absent;
}

void ModelRun::judge_made_boxes(bool settled) {
  if (made_.empty()) return;
  mivo_test::ProcessResult r = mivo_test::run_python(kListMade, {std::to_string(place_.port)});
  if (r.exit_code != 0) {
    fail("the listing of the made mailboxes failed: " + r.err + r.error);
    return;
  }
  std::set<std::string> listed;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) listed.insert(line);
  for (const std::string& name : listed)
    if (!made_.count(name)) fail("the server has a mailbox " + name + " the user never made");
  for (auto& [name, state] : made_) {
    const bool waits = std::any_of(pending_.begin(), pending_.end(), [&](const PendingChange& p) {
      return box_change(p) && p.subject == name;
    });
    if (waits) continue;  // judged once its change landed
    const bool there = listed.count(name) != 0;
    if (state == Made::either) {
      if (settled) state = there ? Made::present : Made::absent;
      continue;
    }
    if (there != (state == Made::present))
      fail("the server " + std::string(there ? "has" : "lacks") + " the mailbox " + name +
           "; the model has it " + made_text(static_cast<int>(state)));
  }
}

// ---- mail ----

// A new message composed in P's window and sent: to the SMTP server while the program is
// connected, into the outbox otherwise.
void ModelRun::send_step(MivoApp* app, MivoMenuWindow* w, Outcome& out) {
  Cmd* compose = w->command("ComposeNew");
  if (!compose || !compose->enabled()) {
    what_ += " (ComposeNew disabled)";
    out.effective = false;
    fail("ComposeNew is disabled");
    return;
  }
  const size_t windows = app->compose_windows().size();
  compose->run();
  if (app->compose_windows().size() != windows + 1) {
    fail("ComposeNew opened no compose window");
    return;
  }
  SendMsgWindow* c = app->compose_windows().back();
  const std::string subject = "s" + std::to_string(++sent_count_);
  what_ += " " + subject;
  c->to_edit()->setText("far@example.org");
  c->subject_edit()->setText(QString::fromStdString(subject));
  c->body()->setPlainText(QString::fromStdString("body of " + subject));
  // The model's own account of the connection: P online is connected; P offline with no
  // second window is not; otherwise either (a window opened online connects the program, and
  // one on the local mailbox, which never records, keeps it connected through a Disconnect).
  const bool second = windows_['A'] || windows_['W'] || windows_['L'];
  const Sent expected = link_ == Link::online               ? Sent::received
                        : link_ == Link::offline && !second ? Sent::queued
                                                            : Sent::received_or_queued;
  killed_sent_.push_back(subject);
  outside_kill_note();
  const size_t before = boxes_told_.size();
  c->run_command("SendMessage");
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  what_ += std::string(" (") + sent_text(static_cast<int>(expected)) + ")";
  if (app->compose_windows().size() != windows) {
    fail("the compose window of " + subject + " stayed open after Send" +
         (told_since(before) ? ": " + boxes_told_.back() : std::string()));
    return;
  }
  sent_[subject] = expected;
  judge_sent(false);
}

void ModelRun::outbox_delivered(bool) {
  // A queue that takes no writes sends nothing: a message sent could not be taken out of it.
  // A real full disk may still take the queue's rewrite in the room its file has: each may
  // have gone, but never twice.
  if (disk_full_) {
    if (real_full_disk_)
      for (auto& [subject, state] : sent_)
        if (state == Sent::queued) state = Sent::received_or_queued;
    return;
  }
  const std::map<std::string, int> counts = received_subjects(smtp_mail_dir_);
  for (auto it = sent_.begin(); it != sent_.end();) {
    if (it->second == Sent::received_or_lost) {
      // Queued before the kill, it went now; not queued, it is gone with the killed life.
      const auto c = counts.find(it->first);
      if (c == counts.end() || c->second == 0) {
        steps_.push_back("  (" + it->first + ", sent in a killed step, is not in the outbox)");
        it = sent_.erase(it);
        continue;
      }
    }
    it->second = Sent::received;
    ++it;
  }
}

void ModelRun::judge_sent(bool) {
  if (smtp_mail_dir_.empty()) return;
  const std::map<std::string, int> counts = received_subjects(smtp_mail_dir_);
  for (const auto& [subject, n] : counts)
    if (!sent_.count(subject)) {
      fail("the SMTP server received " + std::to_string(n) + " message(s) " + subject +
           ", which the user never sent or the model holds lost");
      return;
    }
  for (const auto& [subject, state] : sent_) {
    const auto c = counts.find(subject);
    const int n = c == counts.end() ? 0 : c->second;
    const bool ok = state == Sent::received ? n == 1 : state == Sent::queued ? n == 0 : n <= 1;
    if (!ok) {
      fail("the SMTP server received " + subject + " " + std::to_string(n) + " time(s); the model has it " +
           sent_text(static_cast<int>(state)));
      return;
    }
  }
}

// A kill inside the step: a mailbox it made or removed, and mail it sent, are in doubt.
void ModelRun::killed_boxes_and_mail() {
  for (const std::string& name : killed_made_) {
    made_[name] = Made::either;
    doubtful_records_ = true;
  }
  for (const std::string& subject : killed_sent_) sent_[subject] = Sent::received_or_lost;
  // A kill inside a Connect's delivery: each message queued went, or still waits.
  if (killed_playback_)
    for (auto& [subject, state] : sent_)
      if (state == Sent::queued) state = Sent::received_or_queued;
}

void ModelRun::save_boxes(std::ostream& out) const {
  out << "madecount " << made_count_ << " " << sent_count_ << "\n";
  for (const auto& [name, state] : made_) out << "made " << static_cast<int>(state) << " " << name << "\n";
  for (const auto& [subject, state] : sent_)
    out << "sent " << static_cast<int>(state) << " " << subject << "\n";
}

bool ModelRun::load_boxes(const std::string& key, std::istream& words) {
  int state = 0;
  std::string name;
  if (key == "madecount") {
    words >> made_count_ >> sent_count_;
  } else if (key == "made") {
    words >> state >> name;
    made_[name] = static_cast<Made>(state);
  } else if (key == "sent") {
    words >> state >> name;
    sent_[name] = static_cast<Sent>(state);
  } else {
    return false;
  }
  return true;
}

}  // namespace mivo_model
