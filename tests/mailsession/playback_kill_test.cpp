// Playback killed again and again against the private Dovecot: each run restores
// the session from its cache file as a new start does, reconnects and plays the
// recording back in a child process that dies at a random line of the server
// conversation; the next run goes on from there. Python's imaplib then judges
// that every recorded change landed exactly once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/offline/playback.h"
#include "mailsession/mail_session.h"
#include "mailsession/session_callbacks.h"
#include "mailsession/session_offline.h"
#include "tests/support/peers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/second_client.h"
#include "tests/support/session_doubles.h"
#include "tests/support/temp_dir.h"
#include "tests/support/process.h"

namespace {

using mivo_test::DovecotOptions;
using mivo_test::DovecotPeer;
using mivo_test::LoginAnswers;
using mivo_test::RecordingSessionWindow;

constexpr int kMessages = 40;

std::string subject(int m) { return "m" + std::to_string(m); }

std::string mbox(int count, const std::string& prefix) {
  std::string text;
  for (int m = 1; m <= count; ++m)
    text += "From a@example.org Mon Jan  1 10:00:00 2024\nFrom: a@example.org\nSubject: " + prefix +
            std::to_string(m) + "\nMessage-ID: <" + prefix + std::to_string(m) + "@kill.example.org>\n\nbody\n\n";
  return text;
}

// The session's handler, dying at the chosen line of the conversation once the replay began.
class DyingCallbacks : public SessionCallbacks {
 public:
  explicit DyingCallbacks(long lines) : lines_(lines) {}
  void report(const char* text, long level) override {
    if (text && std::string(text).rfind("Replay ", 0) == 0) armed_ = true;
    SessionCallbacks::report(text, level);
  }
  void trace(MAIL_STREAM* stream, const char* text) override {
    // Commands and their tagged answers: a kill before a command goes out, or after its
    // answer came in but before it was taken in.
    const bool tagged = text && std::string(text).rfind("* ", 0) != 0;
    if (armed_ && tagged && lines_ >= 0 && --lines_ < 0) ::raise(SIGKILL);
    SessionCallbacks::trace(stream, text);
  }

 protected:
  bool armed() const { return armed_; }

 private:
  long lines_;
  bool armed_ = false;
};

// The command a traced line sends when it changes mail on the server (a flag store, a copy, a
// mailbox made, deleted or renamed), without its tag; else "".
std::string change_command(const std::string& line) {
  const std::size_t blank = line.find(' ');
  if (blank == std::string::npos || line.compare(0, 1, "A") != 0) return "";
  std::string command = line.substr(blank + 1);
  std::string verb = command.substr(0, command.find(' '));
  if (verb == "UID" || verb == "uid") verb = command.substr(4, command.find(' ', 4) - 4);
  for (char& c : verb) c = char(std::toupper(static_cast<unsigned char>(c)));
  for (const char* change : {"STORE", "COPY", "CREATE", "DELETE", "RENAME"})
    if (verb == change) return command;
  return "";
}

// Dies at the first change command not killed at both points yet: before it goes out when that
// was not done, else right after its answer came in. Notes which in the file named done.
class KillAtChange : public DyingCallbacks {
 public:
  KillAtChange(const std::set<std::string>& killed, std::string done)
      : DyingCallbacks(-1), killed_(killed), done_(std::move(done)) {}
  void trace(MAIL_STREAM* stream, const char* text) override {
    const std::string line = text ? text : "";
    if (!tag_.empty() && line.rfind(tag_ + " ", 0) == 0) die("after " + command_);
    const std::string command = armed() ? change_command(line) : "";
    if (!command.empty() && tag_.empty()) {
      if (!killed_.count("before " + command)) die("before " + command);
      if (!killed_.count("after " + command)) {
        tag_ = line.substr(0, line.find(' '));
        command_ = command;
      }
    }
    DyingCallbacks::trace(stream, text);
  }

 private:
  void die(const std::string& what) {
    mivo_test::write_file(done_, what + "\n");
    ::raise(SIGKILL);
  }
  const std::set<std::string>& killed_;
  std::string done_;
  std::string tag_;  // of the command to die after, once its answer comes
  std::string command_;
};

// What the flags of a message should end as.
struct Expected {
  bool seen = true;  // every text was read online
  bool flagged = false;
  bool deleted = false;
};

std::string flags_text(const Expected& e) {
  std::string text;
  if (e.deleted) text += " \\Deleted";
  if (e.flagged) text += " \\Flagged";
  if (e.seen) text += " \\Seen";
  return text;
}

class PlaybackKilled : public mivo_test::SessionLibraryTest {
 protected:
  PlaybackKilled() {
    mivo_test::use_home(home.path());
    app.ini = home.file("MIVO4.INI");
  }
  ~PlaybackKilled() override { session_forget_login(); }

  std::string name(const std::string& box) const { return "{127.0.0.1:" + std::to_string(peer->port()) + "}" + box; }
  std::string dump(const std::string& boxes) {
    auto r = mivo_test::run_other_client(peer->port(), peer->user(), peer->password(), "dump " + boxes + "\n", true);
    EXPECT_EQ(r.exit_code, 0) << r.err << r.error;
    return r.out;
  }

  // Every header, text and UID of the session's mailbox in its cache, as after reading it all.
  static void cache_all(MailSession& s) {
    for (uint32_t m = 1; m <= s.stream->nmsgs; ++m) {
      s.fetch_header(long(m), false);
      s.prefetch_text(long(m));
      mail_uid(s.stream, m);
    }
  }

  // One start from the cache file, Connect and its playback, in a child that dies after the
  // given number of conversation lines of the replay (never when negative) → its wait status.
  int run_once(long lines) {
    return run_child([lines] { return std::make_unique<DyingCallbacks>(lines); });
  }
  // The same with the handler the child dies by.
  int run_child(const std::function<std::unique_ptr<DyingCallbacks>()>& dying_handler) {
    answers.ok(peer->user(), peer->password());
    pid_t pid = mivo_test::fork_settled();
    if (pid == 0) {
      std::unique_ptr<DyingCallbacks> dying = dying_handler();
      mm_install_callbacks(dying.get());
      RecordingSessionWindow window;
      MailSession s(&window, name("INBOX").c_str());
      if (!s.restore_cache(name("INBOX").c_str())) ::_exit(20);
      s.leave_record_mode();
      if (!s.open(true, false, true)) ::_exit(21);
      long result = s.play_back();
      ::_exit(result == PLAYBACK_REPLAYED ? 0 : 30 + int(result));
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return status;
  }

  mivo_test::ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}};
  mivo_test::TempDir home{"mivo-playback-kill"};
  std::unique_ptr<DovecotPeer> peer;
  LoginAnswers answers;
  RecordingSessionWindow window;
};

TEST_F(PlaybackKilled, EveryRecordedChangeLandsOnceHoweverOftenConnectIsKilled) {
  DovecotOptions options;
  options.files = {{"", "inbox", mbox(kMessages, "m")}, {"", "Archive", ""}, {"", "Gone", mbox(1, "g")}};
  peer = std::make_unique<DovecotPeer>(std::move(options));
  ASSERT_TRUE(peer->start()) << peer->error();

  std::map<int, Expected> expected;
  std::vector<std::string> archived;  // the subjects Archive must hold, in order
  {
    answers.ok(peer->user(), peer->password());
    MailSession s(&window, name("INBOX").c_str());
    ASSERT_TRUE(s.open(false, false, true));
    ASSERT_EQ(s.stream->nmsgs, uint32_t(kMessages));
    cache_all(s);
    ASSERT_TRUE(s.disconnect(true));
    MAIL_DRIVER* rec = s.stream->driver;
    // 1,000 flag changes with a copy every 50 (one message copied twice on purpose, one moved),
    // a mailbox created and one deleted.
    int copies = 0;
    for (int i = 0; i < 1000; ++i) {
      if (i % 50 == 49) {
        int m = copies == 7 ? 1 : (copies * 3) % kMessages + 1;
        long move = copies == 12 ? long(CP_MOVE) : 0L;
        ASSERT_EQ(rec->copy(s.stream, std::to_string(m).c_str(), name("Archive").c_str(), move), 1);
        if (move) expected[m].deleted = true;
        archived.push_back(subject(m));
        ++copies;
        continue;
      }
      if (i == 500) {
        ASSERT_EQ(rec->create(s.stream, name("Projects").c_str()), 1);
      }
      if (i == 700) {
        ASSERT_EQ(rec->remove(s.stream, name("Gone").c_str()), 1);
      }
      // Runs of ten alike on different messages, as a user marks several in a row.
      int m = (i * 7) % kMessages + 1;
      bool set = (i / 10) % 2 == 0;
      bool seen = (i / 10) % 3 == 0;
      if (set) rec->setflag(s.stream, std::to_string(m).c_str(), seen ? "\\Seen" : "\\Flagged", 0);
      else rec->clearflag(s.stream, std::to_string(m).c_str(), seen ? "\\Seen" : "\\Flagged", 0);
      (seen ? expected[m].seen : expected[m].flagged) = set;
    }
    s.checkpoint(true);  // as on exit
  }
  const std::string record = offline_stored_file(app.ini, offline_record_section, name("INBOX"));
  ASSERT_TRUE(offline_file_exists(record));

  // A fixed seed: a failure comes back the same.
  std::mt19937 random(20261216);
  std::uniform_int_distribution<long> line(0, 24);
  int kills = 0;
  bool finished = false;
  for (int run = 0; run < 120 && !finished; ++run) {
    const long lines = kills < 60 ? line(random) : -1;
    const int status = run_once(lines);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
      ++kills;
      continue;
    }
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_EQ(WEXITSTATUS(status), 0) << "run " << run << " after " << kills << " kills";
    finished = true;
  }
  ASSERT_TRUE(finished);
  EXPECT_GE(kills, 20);

  std::string inbox;
  for (int m = 1; m <= kMessages; ++m) inbox += "INBOX " + subject(m) + flags_text(expected[m]) + "\n";
  std::string archive;
  for (const std::string& s : archived) archive += "Archive " + s + "\n";
  std::istringstream lines(dump("INBOX Archive Projects Gone"));
  std::string got_inbox, got_archive, rest;
  for (std::string l; std::getline(lines, l);) {
    if (l.rfind("INBOX ", 0) == 0) got_inbox += l + "\n";
    else if (l.rfind("Archive ", 0) == 0) got_archive += l.substr(0, l.find(' ', 8)) + "\n";  // its flags vary
    else rest += l + "\n";
  }
  EXPECT_EQ(got_inbox, inbox);
  EXPECT_EQ(got_archive, archive);
  EXPECT_EQ(rest, "Gone missing\nboxes Archive INBOX Projects\n");
  EXPECT_FALSE(offline_file_exists(record));
  EXPECT_FALSE(offline_file_exists(record + ".unplayed"));
}

// Connect's playback killed around every change it sends, one kill a run: once before the
// command goes out and once right after its answer came in. The changes are recorded as the
// program records them, a copy's target named bare. Each copy lands once, a mailbox made,
// deleted or renamed in doubt is neither dropped nor done twice, and the changes told as
// waiting are never more than were recorded.
TEST_F(PlaybackKilled, EachChangeLandsOnceWhenConnectIsKilledAroundItsCommand) {
  DovecotOptions options;
  options.files = {{"", "inbox", mbox(6, "m")},
                   {"", "Archive", ""},
                   {"", "Gone", mbox(1, "g")},
                   {"", "Old", mbox(1, "o")}};
  peer = std::make_unique<DovecotPeer>(std::move(options));
  ASSERT_TRUE(peer->start()) << peer->error();
  {
    answers.ok(peer->user(), peer->password());
    MailSession s(&window, name("INBOX").c_str());
    ASSERT_TRUE(s.open(false, false, true));
    cache_all(s);
    ASSERT_TRUE(s.disconnect(true));
    MAIL_DRIVER* rec = s.stream->driver;
    bool recorded = false;
    ASSERT_EQ(rec->setflag(s.stream, "1", "\\Flagged", 0), 1);
    app.delete_on_copy_on = false;
    ASSERT_TRUE(s.copy("2", name("Archive").c_str(), recorded));
    ASSERT_TRUE(recorded);
    ASSERT_TRUE(s.create_mailbox(name("Projects").c_str()));
    app.delete_on_copy_on = true;
    ASSERT_TRUE(s.move("3", name("Archive").c_str(), recorded));
    ASSERT_TRUE(s.delete_mailbox(name("Gone").c_str()));
    ASSERT_EQ(rec->rename(s.stream, name("Old").c_str(), name("New").c_str()), 1);
    ASSERT_EQ(rec->clearflag(s.stream, "4", "\\Seen", 0), 1);
    app.delete_on_copy_on = false;
    ASSERT_TRUE(s.copy("5", name("Archive").c_str(), recorded));
    s.checkpoint(true);  // as on exit
  }
  const std::string record = offline_stored_file(app.ini, offline_record_section, name("INBOX"));
  ASSERT_TRUE(offline_file_exists(record));
  const std::string copied = "copy\n2\nsequence:";
  ASSERT_NE(mivo_test::read_file(record).find(copied + "2\nstring:Archive\n"), std::string::npos);
  const long recorded_changes = offline_waiting_changes(record);
  ASSERT_EQ(recorded_changes, 9);

  std::set<std::string> killed;
  const std::string done = home.file("killed");
  long waiting = recorded_changes;
  bool finished = false;
  for (int run = 0; run < 60 && !finished; ++run) {
    const int status = run_child([&] { return std::make_unique<KillAtChange>(killed, done); });
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
      std::string what = mivo_test::read_file(done);
      ASSERT_FALSE(what.empty());
      what.pop_back();
      ASSERT_TRUE(killed.insert(what).second) << what;
      // What landed waits no more; the replay's notes of it are no changes.
      const long now = offline_waiting_changes(record);
      EXPECT_LE(now, waiting) << what;
      waiting = now;
      continue;
    }
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_EQ(WEXITSTATUS(status), 0) << "run " << run << " after " << killed.size() << " kills";
    finished = true;
  }
  ASSERT_TRUE(finished);
  for (const char* change : {"COPY", "Create", "Delete", "Rename", "STORE"})
    for (const char* when : {"before ", "after "}) {
      bool hit = false;
      for (const std::string& k : killed)
        hit = hit || (k.rfind(when, 0) == 0 && k.find(change) != std::string::npos);
      EXPECT_TRUE(hit) << when << change;
    }

  EXPECT_EQ(
      dump("INBOX Archive Projects Gone Old New"),
      "INBOX m1 \\Flagged \\Seen\nINBOX m2 \\Seen\nINBOX m3 \\Deleted \\Seen\nINBOX m4\nINBOX m5 \\Seen\n"
      "INBOX m6 \\Seen\nArchive m2 \\Seen\nArchive m3 \\Seen\nArchive m5 \\Seen\nGone missing\nOld missing\n"
      "New o1\nboxes Archive INBOX New Projects\n");
  EXPECT_FALSE(offline_file_exists(record));
  EXPECT_FALSE(offline_file_exists(record + ".unplayed"));
}

}  // namespace
