// Random sequences of what a user and the world do, run through the whole
// program against the private Dovecot beside a model of what the server must
// hold.  The user deletes, undeletes, flags, reads and moves messages, removes
// deleted mail, goes offline and online, saves and removes the cache and starts
// the program again; another client appends, flags and expunges meanwhile.
// After every Connect and at the end the server (read with imaplib) is compared
// with the model, and the window's rows with the server.  A failure prints the
// seed and the steps so that it can be replayed:
//
//   MIVO_MODEL_SEED=N MIVO_MODEL_RUNS=1 build-test/tests/shell_tests --gtest_filter='ModelCheck.*'
//
// MIVO_MODEL_SEED (first seed), MIVO_MODEL_RUNS (seeds), MIVO_MODEL_STEPS (steps
// a seed) and MIVO_MODEL_SECONDS (no new seed starts after) widen the run;
// scripts/model-check.sh runs it with fresh seeds for as long as asked.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/core/mail.h"
#include "mailsession/login/login_dialog.h"
#include "mailsession/mail_session.h"
#include "mailsession/session_callbacks.h"
#include "platform/files.h"
#include "shell/app/message_box.h"
#include "shell/app/mivo_app.h"
#include "shell/app/mivo_main.h"
#include "shell/commands/cmd.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"
#include "shell/mainwin/drop_target.h"
#include "shell/tools/mailboxes_dialog.h"
#include "msgwindows/viewer/view_msg_window.h"
#include "tests/gui_support/program_start.h"
#include "tests/support/peers.h"
#include "tests/support/process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

using namespace mivo_test;

namespace {

// What the killed life of the program, in a child process, reads.
constexpr const char* kChildPort = "MIVO_MODEL_CHILD_PORT";
constexpr const char* kChildState = "MIVO_MODEL_CHILD_STATE";
constexpr const char* kChildSteps = "MIVO_MODEL_CHILD_STEPS";

long env_number(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atol(text) : fallback;
}

// The flags the model follows; \Recent and keywords are left out.
const char* const kFlags[] = {"\\Seen", "\\Deleted", "\\Flagged"};

struct ModelMessage {
  std::string subject;
  std::set<std::string> flags;
};

// What the server holds, as imaplib reads it.
struct ServerMessage {
  uint32_t uid = 0;
  std::string subject;
  std::set<std::string> flags;
};
struct ServerView {
  bool ok = false;
  std::string error;
  std::vector<ServerMessage> inbox;
  std::vector<std::string> archive;  // subjects only: a copy's flags depend on when playback made it
};

// A change the program recorded while offline, landing at the next Connect.
struct PendingChange {
  enum Kind { set_flag, clear_flag, copy } kind;
  std::string subject;
  std::string flag;
};

// Answers every box and dialog the program shows: questions Yes, login with the
// test password, other dialogs rejected; keeps what was asked.
class ModelAnswerer : public ModalAnswerer {
 public:
  ModelAnswerer() : previous_(modal_answerer()) { install_modal_answerer(this); }
  ~ModelAnswerer() override { install_modal_answerer(previous_); }
  BoxAnswer answer_box(const std::string&, const std::string& text, BoxKind kind) override {
    texts.push_back(text);
    if (kind == BoxKind::question_yes_no || kind == BoxKind::stop_yes_no) return BoxAnswer::yes;
    return BoxAnswer::ok;
  }
  int answer_dialog(QDialog* dialog) override {
    if (auto* login = dynamic_cast<LoginDialog*>(dialog)) {
      type_test_password(login);
      return QDialog::Accepted;
    }
    texts.push_back("(dialog)");
    return QDialog::Rejected;
  }
  std::vector<std::string> texts;

 private:
  ModalAnswerer* previous_;
};

// The other client: runs one command on the program's mailbox (argv[5]) and,
// always, reads it (as "P") and Archive (as "A") back.
const char* const kOtherClient = R"(
import imaplib, re, sys
m = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))
m.login(sys.argv[2], sys.argv[3])
words = sys.argv[4].split(' ')
box = sys.argv[5]
def fill(subjects):
    for s in subjects:
        msg = ('From: a@example.org\r\nTo: testuser@example.org\r\nSubject: %s\r\nMessage-ID: <%s@model.example.org>\r\n'
               'Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nbody of %s\r\n' % (s, s, s))
        m.append(box, None, None, msg.encode())
if words[0] == 'setup':
    m.create('Archive')
    if box != 'INBOX':
        m.create(box)
    fill(['m%d' % i for i in range(1, 7)])
elif words[0] == 'recreate':
    m.delete(box)
    m.create(box)
    fill(words[1:])
elif words[0] == 'append':
    msg = 'From: other@example.org\r\nSubject: %s\r\nMessage-ID: <%s@model.example.org>\r\n\r\nbody of %s\r\n' % (words[1], words[1], words[1])
    m.append(box, None, None, msg.encode())
elif words[0] in ('flag', 'unflag', 'expunge'):
    m.select(box)
    typ, data = m.uid('SEARCH', None, 'HEADER', 'Message-ID', '<%s@model.example.org>' % words[1])
    for uid in data[0].split():
        if words[0] == 'flag':
            m.uid('STORE', uid, '+FLAGS', '(\\Flagged)')
        elif words[0] == 'unflag':
            m.uid('STORE', uid, '-FLAGS', '(\\Flagged)')
        else:
            m.uid('STORE', uid, '+FLAGS', '(\\Deleted)')
            m.uid('EXPUNGE', uid)  # only this one: the user's own deleted messages stay
    # No CLOSE: it would expunge every deleted message, the user's too.
for name, box in (('P', box), ('A', 'Archive')):
    typ, data = m.select(box, readonly=True)
    if typ != 'OK':
        print(name, 'missing')
        continue
    if name == 'P':
        print('V', m.response('UIDVALIDITY')[1][0].decode())
    if int(data[0]) == 0:
        continue
    typ, data = m.fetch('1:*', '(UID FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])')
    for item in data:
        if isinstance(item, tuple):
            head = item[0].decode()
            uid = re.search(r'UID (\d+)', head).group(1)
            flags = re.search(r'FLAGS \(([^)]*)\)', head).group(1).split()
            subject = item[1].decode().strip().replace('Subject: ', '')
            print(name, uid, subject, ' '.join(sorted(f for f in flags if f != '\\Recent')))
m.logout()
)";

class ModelRun {
 public:
  ModelRun(uint32_t seed, int steps) : seed_(seed), step_limit_(steps), rng_(seed) {
    // Every other seed works on a mailbox of its own, which the other client can delete and recreate.
    primary_ = seed % 2 ? "INBOX" : "Work";
  }

  // A fixed list of steps instead of random ones: "action" or "action N", where N
  // is the row a user step acts on, or the steps a killed life takes.
  void set_script(const std::vector<std::string>& steps) {
    script_.clear();
    for (const std::string& text : steps) {
      std::istringstream words(text);
      std::string name;
      ScriptStep step{a_check, -1};
      words >> name;
      if (!(words >> step.number)) step.number = -1;
      for (int a = 0; a < action_count; ++a)
        if (name == action_name(static_cast<Action>(a))) step.action = static_cast<Action>(a);
      script_.push_back(step);
    }
    step_limit_ = static_cast<int>(script_.size());
  }

  // Runs the seed; answers the failure report, empty when everything held.
  std::string run() {
    DovecotOptions options;
    // Maildir: Dovecot's mbox storage loses a flag stored while another session appends.
    options.format = MailFormat::maildir;
    options.rawlog = env_number("MIVO_MODEL_RAWLOG", 0) != 0;  // the server's view of a replay
    peer_ = std::make_unique<DovecotPeer>(std::move(options));
    if (!peer_->start()) return "the private Dovecot did not start: " + peer_->error();
    port_ = peer_->port();
    for (int i = 1; i <= 6; ++i) inbox_.push_back({"m" + std::to_string(i), {}});
    write_settings();
    if (!other_client("setup")) return report();

    while (done_ < step_limit_ && failure_.empty()) {
      Life end = Life::restart;
      run_program([&](MivoApp* app, MivoMenuWindow* w) { end = life(app, w, step_limit_); }, true);
      if (end == Life::killed && failure_.empty()) killed_life();
    }
    session_forget_login();
    return report();
  }

  // A life of the program in a process of its own (see ModelCheckChild): it
  // goes on from the state file, takes up to `steps` steps, writes the state
  // back and waits for its SIGKILL; a life that ends otherwise exits.
  void child_life(const std::string& state_file, int steps) {
    port_ = static_cast<int>(env_number(kChildPort, 0));
    if (!load(state_file)) return;
    Life end = Life::restart;
    const int limit = std::min(step_limit_, done_ + steps);
    bool waiting = false;
    run_program(
        [&](MivoApp* app, MivoMenuWindow* w) {
          end = life(app, w, limit);
          save(state_file);
          // The marker says the state is whole; then nothing more happens until the kill.
          write_file(state_file + ".ready", "ready\n");
          waiting = end == Life::killed && failure_.empty() && done_ < step_limit_;
          if (!waiting) app->on_exit();
        },
        false);
  }

 private:
  using Check = std::function<void(MivoApp*, MivoMenuWindow*)>;

  // One run of the program through its own entry; check runs once start-up is
  // over, then Exit when exit_after.
  void run_program(Check check, bool exit_after) {
    bool ran = false;
    when_started([&] {
      ran = true;
      MivoApp* app = mivo_app();
      MivoMenuWindow* w = app ? app->primary_window() : nullptr;
      if (!w || !w->session())
        fail("the program started without its window");
      else
        check(app, w);
      if (app && exit_after) app->on_exit();
    });
    const int code = mivo_run();
    if (!ran) fail("the program ended before its start-up was over");
    if (code != 0 && failure_.empty()) fail("the program ended with " + std::to_string(code));
  }

  enum class Life { restart, killed, over };
  // Steps until one ends the program's life or limit steps are done.
  Life life(MivoApp* app, MivoMenuWindow* w, int limit) {
    started(app, w);
    while (done_ < limit && failure_.empty()) {
      // A user's next step comes after the event loop ran what the last one posted.
      QCoreApplication::processEvents();
      const Life end = step(app, w);
      ++done_;
      if (failure_.empty()) check_invariants(w);
      if (end != Life::over) return end;
    }
    if (done_ >= step_limit_ && failure_.empty()) finish(app, w);
    return Life::over;
  }

  // The program killed outright: the next life runs in a child process, which
  // takes a few steps, commits the model's state and is killed.
  void killed_life() {
    const std::string state = std::string(std::getenv("HOME")) + "/model.state";
    save(state);
    fs_remove(state + ".ready");
    setenv(kChildPort, std::to_string(port_).c_str(), 1);
    setenv(kChildState, state.c_str(), 1);
    setenv(kChildSteps, std::to_string(std::max(1, pick(5))).c_str(), 1);
    const pid_t child = fork();
    if (child == 0) {
      const char* argv[] = {"/proc/self/exe", "--gtest_also_run_disabled_tests",
                            "--gtest_filter=ModelCheckChild.DISABLED_LivesThenWaitsForTheKill", nullptr};
      execv(argv[0], const_cast<char* const*>(argv));
      _exit(127);
    }
    if (child < 0) {
      fail("could not start the program's killed life");
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!fs_exists(state + ".ready") && process_alive(child) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (!fs_exists(state + ".ready")) {
      fail("the program's killed life ended before it was killed (status " + std::to_string(status) + ")");
      return;
    }
    const bool was_killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (!load(state)) return;
    steps_.push_back(was_killed ? "  (killed)" : "  (the life ended by itself)");
    if (env_number("MIVO_MODEL_TRACE", 0)) trace_offline_files();
  }

  // The program's offline files as the kill left them, into the step list.
  void trace_offline_files() {
    std::error_code ec;
    const std::string dir = std::string(std::getenv("XDG_DATA_HOME")) + "/mivo/CACHE";
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      std::string line = "    " + e.path().filename().string() + " " + std::to_string(e.file_size(ec)) + " bytes";
      if (e.path().filename().string().rfind("CAC", 0) != 0) line += ": " + escaped(read_file(e.path().string()));
      steps_.push_back(line);
    }
  }

  // ---- the model's state between the lives of a killed program ----
  static std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\\n") : c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
  }
  static std::string unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\\' && i + 1 < text.size()) {
        out += text[i + 1] == 'n' ? '\n' : text[i + 1];
        ++i;
      } else {
        out += text[i];
      }
    }
    return out;
  }
  void save(const std::string& file) const {
    std::ostringstream out;
    out << "rng " << rng_ << "\n";
    out << "counts " << done_ << " " << appended_ << " " << step_limit_ << " " << seed_ << " " << primary_ << " "
        << recreated_ << " " << server_validity_ << "\n";
    for (const ModelMessage& m : inbox_) out << "inbox " << m.subject << " " << flags_text(m.flags) << "\n";
    for (const std::string& a : archive_) out << "archive " << a << "\n";
    for (const PendingChange& p : pending_) out << "pending " << p.kind << " " << p.subject << " " << p.flag << "\n";
    for (const auto& [uid, subject] : uid_subject_) out << "uid " << uid << " " << subject << "\n";
    for (const auto& [validity, names] : retired_uids_)
      for (const auto& [uid, subject] : names) out << "olduid " << validity << " " << uid << " " << subject << "\n";
    for (const std::string& t : steps_) out << "step " << escaped(t) << "\n";
    for (const std::string& t : answers_.texts) out << "box " << escaped(t) << "\n";
    for (const ScriptStep& step : script_) out << "script " << step.action << " " << step.number << "\n";
    if (!failure_.empty()) out << "failure " << escaped(failure_) << "\n";
    write_file(file + ".new", out.str());
    fs_rename(file + ".new", file);
  }
  bool load(const std::string& file) {
    const std::string text = read_file(file);
    if (text.empty()) {
      fail("the model's state file " + file + " cannot be read");
      return false;
    }
    inbox_.clear();
    archive_.clear();
    pending_.clear();
    uid_subject_.clear();
    retired_uids_.clear();
    steps_.clear();
    answers_.texts.clear();
    viewer_subject_.clear();  // a new life has no viewer
    script_.clear();
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      const size_t space = line.find(' ');
      const std::string key = line.substr(0, space), rest = space == std::string::npos ? "" : line.substr(space + 1);
      std::istringstream words(rest);
      if (key == "rng") {
        words >> rng_;
      } else if (key == "counts") {
        words >> done_ >> appended_ >> step_limit_ >> seed_ >> primary_ >> recreated_ >> server_validity_;
      } else if (key == "inbox") {
        ModelMessage m;
        std::string flag;
        words >> m.subject;
        while (words >> flag) m.flags.insert(flag);
        inbox_.push_back(m);
      } else if (key == "archive") {
        archive_.push_back(rest);
      } else if (key == "pending") {
        int kind = 0;
        PendingChange p{PendingChange::set_flag, "", ""};
        words >> kind >> p.subject >> p.flag;
        p.kind = static_cast<PendingChange::Kind>(kind);
        pending_.push_back(p);
      } else if (key == "uid") {
        uint32_t uid = 0;
        std::string subject;
        words >> uid >> subject;
        uid_subject_[uid] = subject;
      } else if (key == "olduid") {
        uint32_t validity = 0, uid = 0;
        std::string subject;
        words >> validity >> uid >> subject;
        retired_uids_[validity][uid] = subject;
      } else if (key == "step") {
        steps_.push_back(unescaped(rest));
      } else if (key == "box") {
        answers_.texts.push_back(unescaped(rest));
      } else if (key == "script") {
        int action = 0;
        ScriptStep step{a_check, -1};
        words >> action >> step.number;
        step.action = static_cast<Action>(action);
        script_.push_back(step);
      } else if (key == "failure") {
        fail(unescaped(rest));
      }
    }
    return true;
  }

  void write_settings() {
    const std::string dir = std::string(std::getenv("HOME")) + "/.config/mivo";
    fs_mkdir_all(dir, 0700);
    write_file(dir + "/MIVO4.INI", "[init]\nMailServer=127.0.0.1:" + std::to_string(port_) +
                                       "\nInBox=" + primary_ + "\nUsername=testuser\nExitConfirm=0\nShowOutbox=0\n"
                                       "Interval=3600\nDeleteOnCopy=1\n");
  }
  std::string primary_name() const { return "{127.0.0.1:" + std::to_string(port_) + "}" + primary_; }
  std::string archive_name() const { return "{127.0.0.1:" + std::to_string(port_) + "}Archive"; }

  // ---- the steps ----
  enum Action {
    a_delete, a_undelete, a_flag, a_read, a_viewer_delete, a_move, a_remove_deleted, a_disconnect, a_connect,
    a_check, a_save_cache, a_remove_cache, a_restart, a_kill, a_drop, a_open_again, w_append, w_flag, w_expunge, w_recreate, action_count
  };
  static const char* action_name(Action a) {
    static const char* const names[] = {"delete",      "undelete",   "flag",      "read",         "viewer-delete",
                                        "move",        "remove-deleted", "disconnect", "connect", "check",
                                        "save-cache",  "remove-cache", "restart",   "kill",        "drop",        "open-again",  "other-append", "other-flag",
                                        "other-expunge", "other-recreate"};
    return names[a];
  }
  Action pick_action() {
    if (scripted()) {
      const ScriptStep& next = script_[done_];
      next_number_ = next.number;
      return next.action;
    }
    // Weights: the user's own changes most, the world's and the mode changes less.
    static const int weights[action_count] = {6, 3, 3, 3, 2, 2, 2, 3, 3, 2, 1, 1, 1, 1, 2, 1, 2, 2, 2, 1};
    int total = 0;
    for (int w : weights) total += w;
    int r = std::uniform_int_distribution<int>(0, total - 1)(rng_);
    for (int a = 0; a < action_count; ++a) {
      if (r < weights[a]) return static_cast<Action>(a);
      r -= weights[a];
    }
    return a_check;
  }
  int pick(int n) {
    if (next_number_ >= 0) {  // a scripted step names its row (or its count)
      const int given = next_number_;
      next_number_ = -1;
      return given < n ? given : -1;
    }
    return n <= 0 ? -1 : std::uniform_int_distribution<int>(0, n - 1)(rng_);
  }
  bool scripted() const { return !script_.empty(); }

  // Runs one step; says whether the program's life goes on.
  Life step(MivoApp* app, MivoMenuWindow* w) {
    MailSession* s = w->session();
    const Action a = pick_action();
    std::string what = action_name(a);
    Life end = Life::over;
    server_read_ = false;
    switch (a) {
      case a_delete:
      case a_undelete:
      case a_flag:
      case a_read:
      case a_move: {
        const long row = pick(static_cast<int>(w->list()->count()));
        std::string subject;
        const long m = row < 0 ? 0 : message_at_row(w, row, subject);
        if (m <= 0) {
          what += " (no row)";
          break;
        }
        what += " row " + std::to_string(row) + " = " + subject;
        if (a == a_delete || a == a_undelete) {
          w->list()->deselect_all();
          w->list()->select_row(row);
          Cmd* c = w->command(a == a_delete ? "Delete" : "Undelete");
          if (!c || !c->enabled()) {
            what += " (disabled)";
            break;
          }
          c->run();
          user_changed(app, s, subject, "\\Deleted", a == a_delete);
        } else if (a == a_flag) {
          const bool on = !elt_get(mail_elt(s->stream, m), ELT_FLAGGED);
          const std::string seq = std::to_string(m);
          if (on)
            s->stream->driver->setflag(s->stream, seq.c_str(), "\\Flagged", 0);
          else
            s->stream->driver->clearflag(s->stream, seq.c_str(), "\\Flagged", 0);
          user_changed(app, s, subject, "\\Flagged", on);
        } else if (a == a_read) {
          const bool was_seen = elt_get(mail_elt(s->stream, m), ELT_SEEN);
          // As a double-click does: the press makes the row the only selection and the caret, then it opens.
          w->list()->deselect_all();
          w->list()->select_row(row);
          w->list()->set_caret_row(row);
          w->list()->open_caret_row();
          viewer_subject_ = subject;
          const bool seen = s->stream && m <= static_cast<long>(s->stream->nmsgs) && elt_get(mail_elt(s->stream, m), ELT_SEEN);
          if (seen && !was_seen) user_changed(app, s, subject, "\\Seen", true);
        } else {
          bool recorded = false;
          const std::string seq = std::to_string(m);
          if (!s->move(seq.c_str(), archive_name().c_str(), recorded)) {
            what += " (refused)";
            break;
          }
          if (recorded)
            pending_.push_back({PendingChange::copy, subject, ""});
          else
            archive_.push_back(subject);
          user_changed(app, s, subject, "\\Deleted", true);
        }
        break;
      }
      case a_viewer_delete: {
        ViewMsgWindow* v = w->current_reusable_viewer();
        if (!v || viewer_subject_.empty()) {
          what += " (no viewer)";
          break;
        }
        what += " of " + viewer_subject_;
        const long m = v->msgno();
        std::string subject;
        if (m > 0 && !subject_of(s, m, subject)) break;
        if (m > 0 && subject != viewer_subject_) {
          fail("the viewer opened on " + viewer_subject_ + " now shows message " + std::to_string(m) + " (" +
               subject + ")");
          break;
        }
        v->on_delete();
        if (m > 0) user_changed(app, s, subject, "\\Deleted", true);
        break;
      }
      case a_remove_deleted: {
        Cmd* c = w->command("Save");
        if (!c || !c->enabled()) {
          what += " (disabled)";
          break;
        }
        const bool was_online = online(w);
        c->run();
        if (was_online) {
          std::vector<ModelMessage> kept;
          for (ModelMessage& msg : inbox_)
            if (!msg.flags.count("\\Deleted")) kept.push_back(msg);
          inbox_ = std::move(kept);
        }
        break;
      }
      case a_disconnect: {
        Cmd* c = w->command("Disconnect");
        if (!c || !c->enabled()) {
          what += " (disabled)";
          break;
        }
        c->run();
        if (online(w)) what += " (still connected)";
        break;
      }
      case a_connect: {
        Cmd* c = w->command("Connect");
        if (!c || !c->enabled()) {
          what += " (disabled)";
          break;
        }
        const size_t boxes = answers_.texts.size();
        c->run();
        if (!online(w)) {
          what += " (failed)";
          break;
        }
        land_pending(boxes);
        steps_.push_back(what);
        if (read_server("after connect")) compare(w, true);
        return Life::over;
      }
      case a_check: {
        Cmd* c = w->command("Check");
        if (c && c->enabled() && online(w)) c->run();
        else what += " (offline)";
        break;
      }
      case a_save_cache:
      case a_remove_cache: {
        Cmd* c = w->command(a == a_save_cache ? "SaveCache" : "RemoveCache");
        if (!c || !c->enabled()) {
          what += " (disabled)";
          break;
        }
        const size_t boxes = answers_.texts.size();
        c->run();
        if (a == a_remove_cache) forget_pending_if_told(boxes, "remove cache");
        break;
      }
      case a_drop:
        drop_on_archive(app, w, what);
        break;
      case a_open_again: {
        // Open on the mailbox this window shows, from the Mailboxes window: the
        // window it has comes forward, for a second would record beside it.
        MailBoxesDialog* boxes = w->mailboxes_dialog();
        if (!boxes) break;
        boxes->action(primary_name());
        long on_it = 0;
        for (MivoMenuWindow* other : app->mailbox_windows())
          if (other->session() && other->session()->mailbox == w->session()->mailbox) ++on_it;
        if (on_it != 1) fail(std::to_string(on_it) + " windows are open on " + primary_);
        break;
      }
      case a_restart:
        end = Life::restart;
        break;
      case a_kill:
        end = Life::killed;
        break;
      case w_append: {
        const std::string subject = "n" + std::to_string(++appended_);
        what += " " + subject;
        if (other_client("append " + subject)) inbox_.push_back({subject, {}});
        break;
      }
      case w_flag:
      case w_expunge: {
        const int i = pick(static_cast<int>(inbox_.size()));
        if (i < 0) {
          what += " (empty)";
          break;
        }
        ModelMessage& msg = inbox_[i];
        if (a == w_flag) {
          const bool on = !msg.flags.count("\\Flagged");
          what += std::string(on ? " +" : " -") + msg.subject;
          if (other_client((on ? "flag " : "unflag ") + msg.subject)) {
            if (on)
              msg.flags.insert("\\Flagged");
            else
              msg.flags.erase("\\Flagged");
          }
        } else {
          what += " " + msg.subject;
          const std::string subject = msg.subject;
          if (other_client("expunge " + subject)) inbox_.erase(inbox_.begin() + i);
        }
        break;
      }
      case w_recreate: {
        // Only while the program records: a mailbox deleted under an open
        // connection ends that connection, a case of its own.
        if (primary_ == "INBOX" || !s->is_recording()) {
          what += " (not now)";
          break;
        }
        const std::string first = "r" + std::to_string(++appended_), second = "r" + std::to_string(++appended_);
        what += " with " + first + " " + second;
        // A cache of the old mailbox still names its UIDs, which the new one
        // reuses: keep them under the old mailbox's UID validity (the server's,
        // not this window's, which may name a mailbox recreated before).
        const uint32_t old_validity = server_validity_;
        std::map<uint32_t, std::string> old_names = std::move(uid_subject_);
        uid_subject_.clear();
        if (other_client("recreate " + first + " " + second)) {
          retired_uids_[old_validity] = std::move(old_names);
          inbox_ = {{first, {}}, {second, {}}};
          recreated_ = true;
        }
        break;
      }
      case action_count:
        break;
    }
    steps_.push_back(what);
    if (server_read_ && failure_.empty()) compare_server_only();
    return end;
  }

  // Drags a row with the mouse onto a window on Archive (opened from the
  // Mailboxes window the first time), as a move: DeleteOnCopy is on.
  void drop_on_archive(MivoApp* app, MivoMenuWindow* w, std::string& what) {
    if (!archive_window_) {
      MailBoxesDialog* boxes = w->mailboxes_dialog();
      if (!boxes) {
        what += " (no Mailboxes window)";
        return;
      }
      boxes->action(archive_name());  // as Open on the chosen mailbox does
      archive_window_ = boxes->last_opened_window();
      if (!archive_window_) {
        what += " (no Archive window)";
        return;
      }
      what += " (Archive opened)";
    }
    MsgScrollingList* list = w->list();
    const long row = pick(static_cast<int>(std::min<long>(list->count(), 8)));
    std::string subject;
    const long m = row < 0 ? 0 : message_at_row(w, row, subject);
    if (m <= 0) {
      what += " (no row)";
      return;
    }
    what += " row " + std::to_string(row) + " = " + subject;
    MsgScrollingList* target = archive_window_->list();
    const bool recording = w->session()->is_recording();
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
    if (!delivered) {
      what += " (not dropped)";
      return;
    }
    if (recording) {
      pending_.push_back({PendingChange::copy, subject, ""});
    } else if (online(w)) {
      // A message the other client expunged unannounced cannot be copied: the
      // server refuses it, as it refuses the move of one.
      if (exists(subject)) archive_.push_back(subject);
      // The window it landed in lists it, with whatever else reached Archive
      // since it last looked, when the drop ends; a window that records (Disconnect
      // took it offline, Connect brought back only the window it ran in) shows its
      // cache and hears of nothing new.
      const bool target_online = !archive_window_->session()->is_recording();
      if (target_online && target->count() != static_cast<long>(archive_.size()))
        fail("the Archive window lists " + std::to_string(target->count()) + " rows after a drop; Archive holds " +
             std::to_string(archive_.size()));
    }
    user_changed(app, w->session(), subject, "\\Deleted", true);
  }

  // This window's own session is on the server. The program counts as connected
  // once any window is (one opened on Archive from the Mailboxes window), while
  // this one may still record.
  static bool online(MailSession* s) { return s && s->stream && !s->offline && !s->is_recording(); }
  static bool online(MivoMenuWindow* w) { return online(w->session()); }

  // The message number at a row and its subject (by UID, as the server named it).
  long message_at_row(MivoMenuWindow* w, long row, std::string& subject) {
    const long m = w->list()->msgno(row);
    if (m <= 0) return 0;
    MailSession* s = w->session();
    if (!s->stream || m > static_cast<long>(s->stream->nmsgs)) {
      fail("row " + std::to_string(row) + " points at message " + std::to_string(m) + " past the mailbox's " +
           std::to_string(s->stream ? s->stream->nmsgs : 0));
      return 0;
    }
    return subject_of(s, m, subject) ? m : 0;
  }
  bool subject_of(MailSession* s, long m, std::string& subject) {
    if (!s->stream || m <= 0 || m > static_cast<long>(s->stream->nmsgs)) {
      fail("message " + std::to_string(m) + " is past the mailbox's " + std::to_string(s->stream ? s->stream->nmsgs : 0));
      return false;
    }
    const uint32_t uid = mail_uid(s->stream, static_cast<uint32_t>(m));
    const auto& names = uid_names(s);
    auto it = names.find(uid);
    if (it == names.end()) {
      fail("message " + std::to_string(m) + " has UID " + std::to_string(uid) + ", which the server never held");
      return false;
    }
    subject = it->second;
    return true;
  }

  // The session's message number of the message the server named subject; 0 when it holds none.
  long msgno_of(MailSession* s, const std::string& subject) {
    if (!s->stream) return 0;
    const auto& names = uid_names(s);
    for (uint32_t m = 1; m <= s->stream->nmsgs; ++m) {
      auto it = names.find(mail_uid(s->stream, m));
      if (it != names.end() && it->second == subject) return m;
    }
    return 0;
  }
  // The subjects of a session's UIDs: a cache of a mailbox since recreated
  // keeps the old mailbox's names.
  const std::map<uint32_t, std::string>& uid_names(MailSession* s) const {
    if (s && s->stream) {
      auto it = retired_uids_.find(s->stream->uid_validity);
      if (it != retired_uids_.end()) return it->second;
    }
    return uid_subject_;
  }

  // A flag change the user made on message m: the cache shows it at once; the
  // server at once while online, at the next Connect while offline.
  void user_changed(MivoApp*, MailSession* s, const std::string& subject, const std::string& flag, bool on) {
    // The command may have brought news of expunges: find the message again by its UID.
    const long m = msgno_of(s, subject);
    if (m <= 0 || !exists(subject)) return;  // expunged by the other client: the server's word on a ghost
    const ELT_FIELD bit = flag == "\\Deleted" ? ELT_DELETED : flag == "\\Seen" ? ELT_SEEN : ELT_FLAGGED;
    if (elt_get(mail_elt(s->stream, m), bit) != on) {
      fail(flag + (on ? " set" : " cleared") + " on " + subject + " does not show in the cache");
      return;
    }
    if (s->is_recording()) {
      pending_.push_back({on ? PendingChange::set_flag : PendingChange::clear_flag, subject, flag});
      return;
    }
    if (!online(s)) return;
    apply_flag(subject, flag, on);
  }
  void apply_flag(const std::string& subject, const std::string& flag, bool on) {
    for (ModelMessage& msg : inbox_)
      if (msg.subject == subject) {
        if (on)
          msg.flags.insert(flag);
        else
          msg.flags.erase(flag);
      }
  }
  bool exists(const std::string& subject) const {
    for (const ModelMessage& msg : inbox_)
      if (msg.subject == subject) return true;
    return false;
  }

  // Connect played the recording back: each change lands in order on the
  // messages still there, unless a box said the recording was kept aside.
  void land_pending(size_t boxes_before) {
    const bool recreated = recreated_;
    recreated_ = false;
    if (forget_pending_if_told(boxes_before, "connect")) return;
    if (recreated && !pending_.empty()) {
      fail("the mailbox was recreated while offline, and its recorded changes went without a word");
      return;
    }
    for (const PendingChange& p : pending_) {
      if (p.kind == PendingChange::copy) {
        if (exists(p.subject)) archive_.push_back(p.subject);
      } else {
        apply_flag(p.subject, p.flag, p.kind == PendingChange::set_flag);
      }
    }
    pending_.clear();
  }
  // A box that names a recording kept aside tells the user the changes did not
  // land; the model drops them then, and only then.
  bool forget_pending_if_told(size_t boxes_before, const char* when) {
    for (size_t i = boxes_before; i < answers_.texts.size(); ++i) {
      const std::string& t = answers_.texts[i];
      if (t.find(".unplayed") != std::string::npos || t.find("kept") != std::string::npos) {
        steps_.push_back(std::string("  (") + when + ": the recording was kept aside: " + t + ")");
        pending_.clear();
        return true;
      }
    }
    return false;
  }

  void started(MivoApp*, MivoMenuWindow* w) {
    viewer_subject_.clear();
    archive_window_ = nullptr;
    if (env_number("MIVO_MODEL_TRACE", 0)) trace_offline_files();
    steps_.push_back(std::string("start: ") + (online(w) ? "online" : "offline"));
    if (online(w) && !pending_.empty()) fail("the program started online with recorded changes waiting");
    check_invariants(w);
  }

  void finish(MivoApp*, MivoMenuWindow* w) {
    if (!online(w)) {
      Cmd* c = w->command("Connect");
      if (c && c->enabled()) {
        const size_t boxes = answers_.texts.size();
        c->run();
        steps_.push_back("connect (at the end)");
        if (online(w)) land_pending(boxes);
      }
    }
    if (!online(w)) {
      fail("the program could not connect at the end");
      return;
    }
    // The window hears of the other client's last changes as a user's check would.
    if (Cmd* check = w->command("Check")) check->run();
    if (read_server("at the end")) compare(w, true);
  }

  // ---- judging ----
  bool other_client(const std::string& command) {
    ProcessResult r = run_python(kOtherClient, {std::to_string(port_), "testuser", "testpass", command, primary_});
    if (r.exit_code != 0) {
      fail("the other client failed at " + command + ": " + r.err + r.error);
      return false;
    }
    return parse_server(r.out);
  }
  bool read_server(const char* when) {
    if (!other_client("read")) return false;
    (void)when;
    return true;
  }
  bool parse_server(const std::string& out) {
    server_ = ServerView{};
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string box, uid, subject, flag;
      words >> box >> uid;
      if (uid == "missing") {
        fail(box + " is missing on the server");
        return false;
      }
      if (box == "V") {
        server_validity_ = static_cast<uint32_t>(std::stoul(uid));
        continue;
      }
      words >> subject;
      if (box == "A") {
        server_.archive.push_back(subject);
        continue;
      }
      ServerMessage msg;
      msg.uid = static_cast<uint32_t>(std::stoul(uid));
      msg.subject = subject;
      while (words >> flag)
        for (const char* f : kFlags)
          if (flag == f) msg.flags.insert(flag);
      uid_subject_[msg.uid] = subject;
      server_.inbox.push_back(msg);
    }
    server_.ok = true;
    server_read_ = true;
    return true;
  }
  static std::string flags_text(const std::set<std::string>& flags) {
    std::string t;
    for (const std::string& f : flags) t += (t.empty() ? "" : " ") + f;
    return t;
  }
  void compare_server_only() {
    std::string expected, found;
    for (const ModelMessage& m : inbox_) expected += m.subject + " [" + flags_text(m.flags) + "]\n";
    for (const ServerMessage& m : server_.inbox) found += m.subject + " [" + flags_text(m.flags) + "]\n";
    std::multiset<std::string> a(archive_.begin(), archive_.end()), b(server_.archive.begin(), server_.archive.end());
    if (expected == found && a == b) return;
    std::string x, y;
    for (auto& s : a) x += " " + s;
    for (auto& s : b) y += " " + s;
    fail(primary_ + " on the server:\n" + found + "Archive:" + y + "\nthe model expects:\n" + expected + "Archive:" + x + "\n");
  }
  // The server against the model, and the window's rows against the server.
  void compare(MivoMenuWindow* w, bool rows) {
    compare_server_only();
    if (!failure_.empty() || !rows) return;
    MailSession* s = w->session();
    std::string listed, held;
    for (long r = 0; r < w->list()->count(); ++r) {
      const long m = w->list()->msgno(r);
      if (m <= 0 || !s->stream || m > static_cast<long>(s->stream->nmsgs)) {
        listed += "(row " + std::to_string(r) + " -> " + std::to_string(m) + ")\n";
        continue;
      }
      const auto& names = uid_names(s);
      auto it = names.find(mail_uid(s->stream, static_cast<uint32_t>(m)));
      listed += (it == names.end() ? "(unknown uid)" : it->second) + "\n";
    }
    for (const ServerMessage& m : server_.inbox) held += m.subject + "\n";
    if (listed != held) fail("the window lists:\n" + listed + "the server holds:\n" + held);
  }

  void check_invariants(MivoMenuWindow* w) {
    MailSession* s = w->session();
    if (!s || !s->stream) return;
    std::set<long> seen;
    for (long r = 0; r < w->list()->count(); ++r) {
      const long m = w->list()->msgno(r);
      if (m <= 0) continue;
      if (m > static_cast<long>(s->stream->nmsgs)) {
        fail("row " + std::to_string(r) + " lists message " + std::to_string(m) + " of " +
             std::to_string(s->stream->nmsgs));
        return;
      }
      if (!seen.insert(m).second) {
        fail("message " + std::to_string(m) + " is listed twice");
        return;
      }
    }
  }

  void fail(const std::string& why) {
    if (failure_.empty()) failure_ = why;
  }
  std::string report() const {
    if (failure_.empty()) return "";
    std::string text = "seed " + std::to_string(seed_) + ": " + failure_ + "\nsteps:\n";
    for (size_t i = 0; i < steps_.size(); ++i) text += "  " + std::to_string(i + 1) + ". " + steps_[i] + "\n";
    text += "replay: MIVO_MODEL_SEED=" + std::to_string(seed_) + " MIVO_MODEL_RUNS=1 MIVO_MODEL_STEPS=" +
            std::to_string(step_limit_) + " shell_tests --gtest_filter='ModelCheck.*'\n";
    if (peer_ && env_number("MIVO_MODEL_RAWLOG", 0)) {
      // The server's side of each connection, copied out before the server's directory goes.
      const std::string kept = "/tmp/mivo-model-rawlog-" + std::to_string(seed_);
      std::error_code ec;
      std::filesystem::remove_all(kept, ec);
      std::filesystem::copy(peer_->dir() + "/rawlog", kept, std::filesystem::copy_options::recursive, ec);
      text += "the server's traffic: " + kept + (ec ? " (not copied: " + ec.message() + ")" : "") + "\n";
    }
    if (!answers_.texts.empty()) {
      text += "boxes:\n";
      for (const std::string& t : answers_.texts) text += "  " + t + "\n";
    }
    return text;
  }

 public:
  size_t step_total() const { return steps_.size(); }

 private:
  uint32_t seed_;
  int step_limit_;
  std::mt19937 rng_;
  std::unique_ptr<DovecotPeer> peer_;
  ModelAnswerer answers_;
  std::vector<ModelMessage> inbox_;
  std::vector<std::string> archive_;
  std::vector<PendingChange> pending_;
  std::map<uint32_t, std::string> uid_subject_;
  std::map<uint32_t, std::map<uint32_t, std::string>> retired_uids_;  // by UID validity
  uint32_t server_validity_ = 0;  // the UID validity of the program's mailbox on the server, as last read
  ServerView server_;
  std::string viewer_subject_;
  QPointer<MivoMenuWindow> archive_window_;  // the window drops go to, in this life
  std::vector<std::string> steps_;
  std::string failure_;
  int appended_ = 0;
  bool recreated_ = false;  // since the program last played back
  bool server_read_ = false;  // the other client read the server during this step
  std::string primary_;
  int done_ = 0;
  int port_ = 0;
  struct ScriptStep {
    Action action;
    int number;  // -1: none given
  };
  std::vector<ScriptStep> script_;
  int next_number_ = -1;
};

}  // namespace

TEST(ModelCheck, RandomUserAndWorldStepsKeepTheServerAsTheModelSays) {
  ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", kChildPort, kChildState, kChildSteps}};
  const long first = env_number("MIVO_MODEL_SEED", 1);
  const long runs = env_number("MIVO_MODEL_RUNS", 7);
  const long steps = env_number("MIVO_MODEL_STEPS", 30);
  const long seconds = env_number("MIVO_MODEL_SECONDS", 150);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  size_t total = 0;
  long seeds = 0;
  for (long seed = first; seed < first + runs && std::chrono::steady_clock::now() < end; ++seed) {
    TempDir home{"mivo-model"};
    use_home(home.path());
    ModelRun run(static_cast<uint32_t>(seed), static_cast<int>(steps));
    const std::string failure = run.run();
    total += run.step_total();
    ++seeds;
    if (!failure.empty()) std::printf("model check: %ld seeds from %ld, %zu steps, the last failed\n", seeds, first, total);
    ASSERT_EQ(failure, "") << failure;
  }
  std::printf("model check: %ld seeds from %ld, %zu steps\n", seeds, first, total);
}

// Fixed sequences for faults the random runs found, each replayed as steps.
struct ScriptCase {
  const char* name;
  std::vector<std::string> steps;
};

class ModelScript : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ModelScript, KeepsTheServerAsTheModelSays) {
  ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", kChildPort, kChildState, kChildSteps}};
  TempDir home{"mivo-model"};
  use_home(home.path());
  ModelRun run(0, 0);
  run.set_script(GetParam().steps);
  const std::string failure = run.run();
  EXPECT_EQ(failure, "") << failure;
}

INSTANTIATE_TEST_SUITE_P(
    Found, ModelScript,
    ::testing::Values(
        // Online Exit leaves a cache written online; the next start is offline from
        // it and is killed after recording a delete and a move.
        ScriptCase{"KilledAfterAnOfflineStartFromACacheWrittenOnline", {"kill 3", "delete 0", "move 2", "check", "connect"}},
        // A move whose COPY brings the news of another client's expunge.
        ScriptCase{"MoveAfterAnUnannouncedExpunge", {"other-expunge 0", "move 2", "check"}},
        // Remove Cache run as a command, not from the menu, while a delete waits to be played back.
        ScriptCase{"RemoveCacheWhileAChangeWaits", {"disconnect", "delete 0", "remove-cache", "remove-cache", "connect"}},
        // After an offline start the other client recreates the mailbox; the drop
        // opens Archive on the server, so the program is connected while this
        // window still records; Remove Cache must keep the recorded move.
        ScriptCase{"RemoveCacheOfARecreatedMailboxWhileAnotherWindowIsOnline",
                   {"restart", "other-recreate", "drop 0", "remove-cache"}},
        // A message read after another was deleted: a drag of its row takes it alone.
        ScriptCase{"DragOfTheRowReadAfterADelete", {"delete 0", "read 1", "drop 1"}},
        // Disconnect takes the Archive window offline too; Connect brings back only the first.
        ScriptCase{"DropOnAWindowLeftOfflineByConnect", {"drop 0", "disconnect", "connect", "drop 1"}},
        // Connect reads the mailbox again: a viewer follows its message past one
        // expunged meanwhile, and says so when its own message went.
        ScriptCase{"ViewerFollowsItsMessageAcrossConnect", {"read 3", "disconnect", "other-expunge 2", "connect", "viewer-delete"}},
        ScriptCase{"ViewerOfAMessageExpungedWhileOffline", {"read 2", "disconnect", "other-expunge 2", "connect", "viewer-delete"}},
        // Remove Cache offline drops the stream the viewers' numbers belong to.
        ScriptCase{"ViewerAfterRemoveCacheOffline", {"disconnect", "read 1", "remove-cache", "viewer-delete"}},
        // Archive opened from the Mailboxes window after Remove Cache offline goes
        // online by itself; the window of the first mailbox still needs its Connect.
        ScriptCase{"ArchiveOpenedAfterRemoveCacheOffline", {"disconnect", "remove-cache", "drop 0"}},
        // A drag of a message the other client expunged without the program hearing of it yet.
        ScriptCase{"DropOfAMessageExpungedUnannounced", {"other-expunge 0", "drop 0"}},
        // Moves recorded offline are played back into Archive while an Archive
        // window is online: it lists them before the next step.
        ScriptCase{"PlaybackIntoAnOpenArchiveWindow", {"disconnect", "move 1", "drop 2", "connect", "other-expunge 0", "drop 0"}},
        // A move made in the first window lands in the open Archive window too.
        ScriptCase{"MoveIntoAnOpenArchiveWindow", {"drop 0", "move 1", "other-expunge 2", "drop 2"}},
        // Recreates while the window records: its cache keeps the first mailbox's names.
        ScriptCase{"OfflineCacheAcrossRecreates", {"disconnect", "other-recreate", "other-recreate", "read 0", "other-recreate", "viewer-delete"}}),
    [](const ::testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

// The killed lives of the program; runs only when the test above starts it.
TEST(ModelCheckChild, DISABLED_LivesThenWaitsForTheKill) {
  const char* state = std::getenv(kChildState);
  ASSERT_NE(state, nullptr);
  ModelRun run(0, 0);  // the seed and the step limit come with the state
  run.child_life(state, static_cast<int>(env_number(kChildSteps, 1)));
}
