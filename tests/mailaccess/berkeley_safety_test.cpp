// Nothing in a local mailbox is lost: not by a write that keeps failing, a
// rewrite killed half-way, or another process appending while we rewrite.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "mailaccess/core/fetch.h"
#include "mailaccess/drivers/berkeley/berkeley_format.h"
#include "tests/mailaccess/berkeley_test_util.h"
#include "platform/files.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/process.h"

namespace {

using mivo_test::FileSizeLimit;
using mivo_test::foreign_mailbox;
using mivo_test::foreign_message;
using mivo_test::read_file;
using mivo_test::write_file;

class BerkeleySafety : public mivo_test::LocalMailboxTest {
 protected:
  // The reader finds count messages, and the subjects "message N" of 1..count
  // stand in the file in order, each with its whole body.
  void expect_all_messages(const std::string& name, int count) {
    MAIL_STREAM* stream = open(name);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->nmsgs, uint32_t(count));
    close(stream);
    std::string text = read_file(path(name));
    std::size_t at = 0;
    for (int n = 1; n <= count; ++n) {
      std::string subject = "\nSubject: message " + std::to_string(n) + "\n";
      at = text.find(subject, at);
      ASSERT_NE(at, std::string::npos) << n;
      ASSERT_NE(text.find("\n\nBody of message " + std::to_string(n) + ".\nSecond line.\n\n", at), std::string::npos);
    }
  }
};

TEST_F(BerkeleySafety, AWriteThatKeepsFailingGivesUpAndLeavesTheFile) {
  write_file(path("box"), foreign_mailbox(20));
  MAIL_STREAM* stream = open("box");
  ASSERT_NE(stream, nullptr);
  std::string before = read_file(path("box"));
  berkeley_setflag(stream, "1", "\\Flagged", 0);
  callbacks.clear();
  {
    FileSizeLimit full(before.size() / 2);
    mail_check_mailbox(stream);
    EXPECT_EQ(append("box", "Subject: more\n\nmore\n"), 0);
  }
  EXPECT_LE(callbacks.count("writefailed"), size_t(BERKELEY_WRITE_TRIES));
  EXPECT_TRUE(callbacks.reported("Unable to update mailbox: File too large"));
  EXPECT_TRUE(callbacks.reported("Message append failed: File too large", MM_ERROR));
  // The check says it failed, never that it completed.
  EXPECT_FALSE(callbacks.reported("111 Check completed"));
  EXPECT_TRUE(callbacks.reported("Check failed: the changes could not be written to the mailbox and stay in memory",
                                 MM_ERROR));
  EXPECT_EQ(read_file(path("box")), before);
  EXPECT_TRUE(others("box").empty());
  // With room again the change goes in.
  callbacks.clear();
  mail_check_mailbox(stream);
  EXPECT_NE(read_file(path("box")).find("X-Status: F\nX-UID: 1\n"), std::string::npos);
  EXPECT_TRUE(callbacks.reported("111 Check completed"));
  close(stream);
}

TEST_F(BerkeleySafety, ARewriteKilledAtAnyPointLosesNoMessage) {
  const int count = 3000;
  write_file(path("box"), foreign_mailbox(count));
  MAIL_STREAM* stream = open("box");
  close(stream);
  std::mt19937 random(7);
  for (int round = 0; round < 10; ++round) {
    pid_t child = mivo_test::fork_settled();
    ASSERT_GE(child, 0);
    if (child == 0) {
      MAIL_STREAM* s = open("box");
      for (bool on = true;; on = !on) {
        // Message 1 changes, so every check writes the whole file again.
        on ? berkeley_setflag(s, "1", "\\Seen", 0) : berkeley_clearflag(s, "1", "\\Seen", 0);
        mail_check_mailbox(s);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 200));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    expect_all_messages("box", count);
  }
}

// An append killed half-way leaves a cut-off message; the next process to take
// the mailbox's lock finds the append's note and cuts the file back to it.
TEST_F(BerkeleySafety, AnAppendKilledHalfWayIsCutBackAtTheNextLock) {
  write_file(path("box"), foreign_mailbox(3));
  const std::string before = read_file(path("box"));
  // What a killed appender leaves: its note and part of a message.
  write_file(berkeley_append_note_name(path("box")), std::to_string(before.size()) + "\n");
  write_file(path("box"), before + "From @here Mon Jul 15 09:05:03 2024\nSubject: cut\n\nhalf a bo");
  MAIL_STREAM* stream = open("box");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->nmsgs, 3u);
  close(stream);
  // The first open gives the messages their UIDs; the cut-off message is gone.
  std::string after = read_file(path("box"));
  EXPECT_EQ(after.find("half a bo"), std::string::npos);
  EXPECT_EQ(after.substr(after.size() - 32), before.substr(before.size() - 32));
  EXPECT_TRUE(others("box").empty());

  // The same with real kills at random points of large appends.
  std::mt19937 random(11);
  int count = 3;
  for (int round = 0; round < 8; ++round) {
    pid_t child = mivo_test::fork_settled();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::string message = foreign_message(count + 1);
      message = message.substr(message.find('\n') + 1);
      message += std::string(8 << 20, 'z') + "\n";
      append("box", message);
      _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + random() % 40));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // Either the whole message went in, or none of it.
    MAIL_STREAM* s = open("box");
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->nmsgs == uint32_t(count) || s->nmsgs == uint32_t(count + 1)) << s->nmsgs;
    if (s->nmsgs == uint32_t(count + 1)) {
      uint32_t length = 0;
      mail_fetchtext(s, s->nmsgs, &length, 0);
      EXPECT_GT(length, uint32_t(8 << 20)) << "round " << round;
      count++;
    }
    close(s);
    EXPECT_FALSE(::access(berkeley_append_note_name(path("box")).c_str(), F_OK) == 0);
  }
}

// The first offset where two texts differ, for a message that does not print them whole.
std::size_t first_difference(const std::string& a, const std::string& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  return at;
}

// What follows the size an append's note gives is cut back only when it is
// nothing but (the start of) what the killed append was writing; mail that
// another program appended since stays, and so does the cut-off message then,
// ended with the line ends that let the other program's mail start a message.
TEST_F(BerkeleySafety, TheRepairOfAKilledAppendCutsBackOnlyItsOwnBytes) {
  const std::string before = foreign_mailbox(2);
  std::string ours = "From @here Mon Jul 15 09:05:03 2024\nSubject: cut\n\n";
  for (int line = 0; line < 4000; ++line) ours += std::string(72, 'a' + line % 26) + "\n";
  ours += "\n";
  const std::string theirs = "\nFrom python@example.org Tue Jul 16 10:00:00 2024\nSubject: theirs\n\nTheir body.\n\n";
  const std::string same_line = theirs.substr(1);  // Python's mailbox starts where the file ends
  const std::string half = ours.substr(0, ours.size() / 2);
  struct Case {
    const char* name;
    std::size_t written;  // of our bytes
    std::string after;    // what another program appended since
    std::string result;   // what then follows the messages before
    uint32_t messages;    // then in the file
  } cases[] = {
      {"the whole append", ours.size(), "", "", 2},
      {"half of it", ours.size() / 2, "", "", 2},
      {"a few bytes", 100, "", "", 2},
      {"part of its From line", 10, "", "", 2},
      {"the whole append, then another program's", ours.size(), theirs, ours + theirs, 4},
      // The cut line ends, and an empty line follows it.
      {"half of it, then another program's", ours.size() / 2, theirs, half + "\n" + theirs, 4},
      {"half of it, then another program's on the same line", ours.size() / 2, same_line,
       half + "\n\n" + same_line, 4},
      {"a block of it, then another program's on the same line", 65536, same_line,
       ours.substr(0, 65536) + "\n\n" + same_line, 4},
      {"all but its empty line, then another program's", ours.size() - 1, same_line,
       ours.substr(0, ours.size() - 1) + "\n" + same_line, 4},
      {"most of a larger append, then another program's", 200000, theirs,
       ours.substr(0, 200000) + "\n" + theirs, 4},
      // Part of a From line is no message: it goes.
      {"part of its From line, then another program's", 10, theirs, same_line, 3},
      {"part of its From line, then another program's on the same line", 10, same_line, same_line, 3},
      {"none of it, then another program's", 0, same_line, same_line, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int note = berkeley_note_append(path("box"), before.size(), berkeley_note_piece(ours.data(), ours.size()));
    ASSERT_GE(note, 0);
    ::close(note);
    write_file(path("box"), before + ours.substr(0, c.written) + c.after);
    MAIL_STREAM* stream = open("box", OP_READONLY);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->nmsgs, c.messages);
    close(stream);
    const std::string expected = before + c.result;
    const std::string got = read_file(path("box"));
    EXPECT_TRUE(got == expected) << "differs at " << first_difference(got, expected) << " of "
                                 << expected.size();
    EXPECT_TRUE(others("box").empty());
  }
}

// Killed appends with Python's mailbox delivering under its locks after each
// kill: every message it delivered is still there once we opened the file.
TEST_F(BerkeleySafety, MailAppendedAfterAKilledAppendIsKept) {
  write_file(path("box"), foreign_mailbox(3));
  const char* deliver = R"(
import mailbox, sys
box = mailbox.mbox(sys.argv[1])
box.lock()
m = mailbox.mboxMessage('From: Python <python@example.org>\nSubject: delivered ' + sys.argv[2] + '\n\nDelivered.\n')
m.set_from('python@example.org')
box.add(m)
box.flush()
box.unlock()
)";
  std::mt19937 random(5);
  const int rounds = 6;
  for (int round = 0; round < rounds; ++round) {
    const std::size_t size = read_file(path("box")).size();
    pid_t child = mivo_test::fork_settled();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::string message = "Subject: killed " + std::to_string(round) + "\n\n" + std::string(1 << 20, 'z') + "\n";
      append("box", message);
      _exit(0);
    }
    // Killed once its bytes go into the file, at a random point after that.
    struct stat st {};
    // (A child that never gets there, held up after the fork, is killed all the same.)
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::stat(path("box").c_str(), &st) == 0 && std::size_t(st.st_size) <= size &&
           std::chrono::steady_clock::now() < give_up)
      usleep(50);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    mivo_test::ProcessResult python = mivo_test::run_python(deliver, {path("box"), std::to_string(round)});
    ASSERT_EQ(python.exit_code, 0) << python.err;
    MAIL_STREAM* stream = open("box");
    ASSERT_NE(stream, nullptr);
    close(stream);
  }
  std::string text = read_file(path("box"));
  for (int round = 0; round < rounds; ++round) {
    std::string subject = "\nSubject: delivered " + std::to_string(round) + "\n";
    std::size_t at = text.find(subject);
    ASSERT_NE(at, std::string::npos) << round;
    EXPECT_EQ(text.find(subject, at + 1), std::string::npos) << round;
  }
  EXPECT_TRUE(others("box").empty());
}

// An append killed at each boundary of the pieces its bytes go into the file in (the kernel
// copies a write a page at a time, and a kill stops it between two), then Python's mailbox
// delivering, which starts its From line right after the last byte: once the program opened
// the file, Python's mailbox and the program both read every message, the delivered one once.
TEST_F(BerkeleySafety, MailDeliveredAfterAKilledAppendIsReadByEveryReader) {
  const std::string initial = foreign_mailbox(2);
  std::string message = "Subject: killed\n\n";
  for (int line = 0; line < 400; ++line)
    message += "line " + std::to_string(line) + " " + std::string(50, 'k') + "\n";
  const char* deliver = R"(
import mailbox, sys
box = mailbox.mbox(sys.argv[1])
box.lock()
m = mailbox.mboxMessage('From: Python <python@example.org>\nSubject: delivered\n\nDelivered.\n')
m.set_from('python@example.org', (2024, 7, 16, 10, 0, 0, 1, 198, 0))
box.add(m)
box.flush()
box.unlock()
)";
  const char* subjects = R"(
import mailbox, sys
for m in mailbox.mbox(sys.argv[1]):
    print(m['Subject'])
)";
  // Inside the From line and the header, then at every page the append reaches.
  std::vector<std::size_t> kills = {1, 10, 30, 60};
  for (std::size_t page = 4096; page < initial.size() + message.size(); page += 4096)
    kills.push_back(page - initial.size());
  for (std::size_t kill_at : kills) {
    SCOPED_TRACE("killed after " + std::to_string(kill_at) + " bytes");
    write_file(path("box"), initial);
    pid_t child = mivo_test::fork_settled();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The write that would pass the cap kills the appender outright.
      signal(SIGXFSZ, [](int) { raise(SIGKILL); });
      rlimit cap{rlim_t(initial.size() + kill_at), RLIM_INFINITY};
      setrlimit(RLIMIT_FSIZE, &cap);
      append("box", message);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_EQ(read_file(path("box")).size(), initial.size() + kill_at);
    mivo_test::ProcessResult python = mivo_test::run_python(deliver, {path("box")});
    ASSERT_EQ(python.exit_code, 0) << python.err;

    MAIL_STREAM* stream = open("box");
    ASSERT_NE(stream, nullptr);
    std::string ours;
    for (uint32_t m = 1; m <= stream->nmsgs; ++m) {
      uint32_t length = 0;
      const char* text = mail_fetchheader(stream, m, nullptr, &length, 0);
      const std::string header = "\n" + std::string(text, length);
      const std::size_t at = header.find("\nSubject: ");
      ours += at == std::string::npos
                  ? "None\n"
                  : header.substr(at + 10, header.find_first_of("\r\n", at + 10) - at - 10) + "\n";
    }
    close(stream);
    python = mivo_test::run_python(subjects, {path("box")});
    ASSERT_EQ(python.exit_code, 0) << python.err;
    // The open wrote no pseudo message of its own: both list the same.
    EXPECT_EQ(ours, python.out);
    EXPECT_EQ(ours.rfind("message 1\nmessage 2\n", 0), 0u) << ours;
    const std::size_t delivered = ours.find("delivered\n");
    EXPECT_NE(delivered, std::string::npos) << ours;
    EXPECT_EQ(ours.find("delivered\n", delivered + 1), std::string::npos) << ours;
    EXPECT_TRUE(others("box").empty());
  }
}

// The temporary copy of a rewrite killed before its rename is removed the next
// time the mailbox is locked for writing.
TEST_F(BerkeleySafety, AKilledRewritesTemporaryCopyIsRemovedAtTheNextLock) {
  write_file(path("box"), foreign_mailbox(2));
  write_file(app_directory() + "/.box.mivo-Ab12Cd", "a half-written copy");
  write_file(app_directory() + "/.other.mivo-Ab12Cd", "another mailbox's copy");
  MAIL_STREAM* stream = open("box");
  ASSERT_NE(stream, nullptr);
  close(stream);
  EXPECT_EQ(others("box"), (std::vector<std::string>{".other.mivo-Ab12Cd"}));
}

TEST_F(BerkeleySafety, AnAppenderInAnotherProcessIsNeverOverwritten) {
  const int initial = 200, appended = 100;
  write_file(path("box"), foreign_mailbox(initial));
  MAIL_STREAM* stream = open("box");
  ASSERT_NE(stream, nullptr);
  int progress[2];
  ASSERT_EQ(pipe(progress), 0);
  pid_t child = mivo_test::fork_settled();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(progress[0]);
    for (int n = initial + 1; n <= initial + appended; ++n) {
      std::string message = foreign_message(n);
      message = message.substr(message.find('\n') + 1);  // the appender writes its own From line
      if (append("box", message) != 1) {
        for (const std::string& text : callbacks.reports()) std::fprintf(stderr, "child: %s\n", text.c_str());
        _exit(1);
      }
      const char appended_one = 'a';
      if (write(progress[1], &appended_one, 1) != 1) _exit(1);
    }
    _exit(0);
  }
  ::close(progress[1]);
  // One rewrite for each message the other process appended, while it goes on
  // to the next: the two take turns at the lock however loaded the machine is,
  // and neither can keep the other out for ever.
  int rewrites = 0;
  bool on = true;
  char mark = 0;
  ssize_t got = 0;
  while ((got = read(progress[0], &mark, 1)) == 1 || (got < 0 && errno == EINTR)) {
    if (got != 1) continue;
    ++rewrites;
    on ? berkeley_setflag(stream, "1", "\\Flagged", 0) : berkeley_clearflag(stream, "1", "\\Flagged", 0);
    on = !on;
    mail_check_mailbox(stream);
  }
  ::close(progress[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(rewrites, appended);
  mail_check_mailbox(stream);
  EXPECT_EQ(stream->nmsgs, uint32_t(initial + appended));
  close(stream);
  expect_all_messages("box", initial + appended);
}

// A mailbox reached through a link: every write goes to the file the link
// names, which keeps its mode, and the link stays a link.
TEST_F(BerkeleySafety, WritesThroughALinkReachTheFileItNamesAndKeepTheLink) {
  fs_mkdir_all(app_directory() + "/real", 0700);
  const std::string real = app_directory() + "/real/box";
  write_file(real, foreign_mailbox(3));
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  ASSERT_EQ(::symlink("real/box", path("link").c_str()), 0);
  write_file(path("other"), foreign_mailbox(1));
  struct Step {
    const char* what;
    std::function<void(MAIL_STREAM*)> run;
    uint32_t messages;  // what the real file then holds
  };
  const std::vector<Step> steps = {
      {"the first open's rewrite", [](MAIL_STREAM*) {}, 3},
      {"a flag change and a check",
       [](MAIL_STREAM* s) {
         berkeley_setflag(s, "2", "\\Deleted", 0);
         mail_check_mailbox(s);
       },
       3},
      {"an expunge", [](MAIL_STREAM* s) { mail_expunge_deleted(s); }, 2},
      {"an append", [&](MAIL_STREAM* s) {
         EXPECT_EQ(append("link", "Subject: appended\n\nappended\n"), 1);
         mail_check_mailbox(s);
       }, 3},
      {"a copy into it", [&](MAIL_STREAM*) {
         MAIL_STREAM* other = open("other");
         ASSERT_NE(other, nullptr);
         EXPECT_EQ(mail_copy_messages(other, "1", path("link").c_str(), 0), 1);
         close(other);
       }, 4},
  };
  MAIL_STREAM* stream = open("link");
  ASSERT_NE(stream, nullptr);
  for (const Step& step : steps) {
    step.run(stream);
    mail_check_mailbox(stream);
    struct stat st {};
    ASSERT_EQ(::lstat(path("link").c_str(), &st), 0) << step.what;
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << step.what;
    ASSERT_EQ(::stat(real.c_str(), &st), 0) << step.what;
    EXPECT_EQ(st.st_mode & 07777, 0640u) << step.what;
    EXPECT_EQ(stream->nmsgs, step.messages) << step.what;
    MAIL_STREAM* direct = mail_open(nullptr, real.c_str(), OP_READONLY, nullptr);
    ASSERT_NE(direct, nullptr) << step.what;
    EXPECT_EQ(direct->nmsgs, step.messages) << step.what;
    close(direct);
  }
  close(stream);
  std::vector<std::string> names = others("link");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"other", "real"}));
  DIR* dir = opendir((app_directory() + "/real").c_str());
  std::vector<std::string> beside;
  while (dirent* entry = dir ? readdir(dir) : nullptr)
    if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") beside.push_back(entry->d_name);
  if (dir) closedir(dir);
  EXPECT_EQ(beside, std::vector<std::string>{"box"});
}

TEST_F(BerkeleySafety, NewUidValidityIsAlwaysGreater) {
  uint32_t now = uint32_t(time(nullptr));
  EXPECT_GE(berkeley_new_uid_validity(0), now);
  EXPECT_EQ(berkeley_new_uid_validity(now + 50), now + 51);
  uint32_t a = berkeley_new_uid_validity(0);
  EXPECT_GT(berkeley_new_uid_validity(a), a);
}

}  // namespace

namespace {

// Descriptors of this process that still name the replaced copy of path.
int replaced_copies_open(const std::string& path) {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* entry = dir ? readdir(dir) : nullptr) {
    char target[4096];
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, size_t(n)) == path + " (deleted)") ++count;
  }
  if (dir) closedir(dir);
  return count;
}

}  // namespace

// The file a rewrite replaced is closed beside the caller; it must still be closed, and soon.
TEST_F(BerkeleySafety, TheFileARewriteReplacedIsClosed) {
  write_file(path("box"), foreign_mailbox(50));
  MAIL_STREAM* stream = open("box");
  ASSERT_NE(stream, nullptr);
  for (int round = 0; round < 5; ++round) {
    round % 2 ? berkeley_clearflag(stream, "1", "\\Flagged", 0) : berkeley_setflag(stream, "1", "\\Flagged", 0);
    mail_check_mailbox(stream);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (replaced_copies_open(path("box")) > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(replaced_copies_open(path("box")), 0);
  close(stream);
  expect_all_messages("box", 50);
}
