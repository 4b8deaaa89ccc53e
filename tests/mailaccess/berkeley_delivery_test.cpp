// A delivery program holds the mailbox file open across our rewrites: Python's
// mailbox opens the file, then locks that same open file and appends to it, as
// delivery agents do. Every kind of rewrite leaves the file the one it opened,
// so its mail lands in the mailbox; and a rewrite killed at any of its commits
// leaves a whole mailbox for the next open.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mailaccess/core/fetch.h"
#include "mailaccess/drivers/berkeley/berkeley_format.h"
#include "mailaccess/os/commit.h"
#include "tests/mailaccess/berkeley_test_util.h"
#include "tests/support/process.h"

extern char** environ;

namespace {

using mivo_test::foreign_mailbox;
using mivo_test::foreign_message;
using mivo_test::read_file;
using mivo_test::write_file;

// Opens the mailbox, says "open", waits for a line, then delivers under its
// locks, trying again while another holds them, as delivery agents do.
const char* kHeldOpenDelivery = R"(
import mailbox, sys, time
box = mailbox.mbox(sys.argv[1])
print('open', flush=True)
sys.stdin.readline()
for attempt in range(400):
    try:
        box.lock()
        break
    except mailbox.ExternalClashError:
        time.sleep(0.05)
m = mailbox.mboxMessage('From: Python <python@example.org>\nSubject: delivered\n\nDelivered.\n')
m.set_from('python@example.org', (2024, 7, 16, 10, 0, 0, 1, 198, 0))
box.add(m)
box.flush()
box.unlock()
box.close()
print('done', flush=True)
)";

const char* kSubjects = R"(
import mailbox, sys
for m in mailbox.mbox(sys.argv[1]):
    print(m['Subject'])
)";

// Python running kHeldOpenDelivery, driven a line at a time.
class HeldOpenDelivery {
 public:
  explicit HeldOpenDelivery(const std::string& mailbox) : python_(kHeldOpenDelivery, {mailbox}) {}
  // The next line it prints ("" when it ended or took a minute).
  std::string line() { return python_.line(); }
  // Lets it deliver → its exit code.
  int deliver() {
    if (!python_.say("\n")) return -1;
    const std::string done = python_.line();
    const int code = python_.wait_exit();
    return done == "done\n" ? code : -1;
  }

 private:
  mivo_test::DrivenPython python_;
};

ino_t inode_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

uint32_t count_of(const std::string& text, const std::string& what) {
  uint32_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class BerkeleyDelivery : public mivo_test::LocalMailboxTest {
 public:
  using LocalMailboxTest::open;
  using LocalMailboxTest::path;

  // What a killed append of ours leaves when Python delivered after it: its
  // note, half of its message, and Python's message; the next lock repairs it.
  void killed_append_then_theirs() {
    const std::string before = foreign_mailbox(3);
    std::string ours = "From @here Mon Jul 15 09:05:03 2024\nSubject: cut\n\n";
    for (int line = 0; line < 200; ++line) ours += std::string(72, 'a' + line % 26) + "\n";
    ours += "\n";
    int note = berkeley_note_append(path("box"), before.size(), berkeley_note_piece(ours.data(), ours.size()));
    ASSERT_GE(note, 0);
    ::close(note);
    write_file(path("box"), before + ours.substr(0, ours.size() / 2) +
                                "From python@example.org Tue Jul 16 10:00:00 2024\nSubject: theirs\n\nTheir body.\n\n");
  }
};

// One kind of rewrite: what the file holds first, what our program does before
// the other program opens it, and the rewrite itself.
struct RewriteKind {
  const char* name;
  std::function<void(BerkeleyDelivery&)> set_up;
  std::function<MAIL_STREAM*(BerkeleyDelivery&)> before;  // opens the stream (or not)
  std::function<void(BerkeleyDelivery&, MAIL_STREAM*&)> rewrite;
  std::vector<std::string> subjects;  // then in the file, in order, before the delivery
};

std::vector<RewriteKind> rewrite_kinds() {
  auto three = [](BerkeleyDelivery& t) { write_file(t.path("box"), foreign_mailbox(3)); };
  auto open_box = [](BerkeleyDelivery& t) { return t.open("box"); };
  return {
      {"a flag change", three, open_box,
       [](BerkeleyDelivery&, MAIL_STREAM*& s) {
         berkeley_setflag(s, "1", "\\Flagged", 0);
         mail_check_mailbox(s);
       },
       {"message 1", "message 2", "message 3"}},
      {"Remove Deleted Mail", three, open_box,
       [](BerkeleyDelivery&, MAIL_STREAM*& s) {
         berkeley_setflag(s, "2", "\\Deleted", 0);
         mail_expunge_deleted(s);
       },
       {"message 1", "message 3"}},
      {"the repair of a killed append", [](BerkeleyDelivery& t) { t.killed_append_then_theirs(); },
       [](BerkeleyDelivery&) -> MAIL_STREAM* { return nullptr; },
       [](BerkeleyDelivery& t, MAIL_STREAM*& s) { s = t.open("box"); },
       {"message 1", "message 2", "message 3", "cut", "theirs"}},
  };
}

TEST_F(BerkeleyDelivery, MailDeliveredThroughAFileOpenedBeforeARewriteIsInTheMailbox) {
  for (const RewriteKind& kind : rewrite_kinds()) {
    SCOPED_TRACE(kind.name);
    kind.set_up(*this);
    const ino_t inode = inode_of(path("box"));
    MAIL_STREAM* stream = kind.before(*this);
    HeldOpenDelivery python(path("box"));
    ASSERT_EQ(python.line(), "open\n");
    kind.rewrite(*this, stream);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(python.deliver(), 0);
    EXPECT_EQ(inode_of(path("box")), inode);

    // Both readers find every message, the delivered one last.
    std::vector<std::string> expected = kind.subjects;
    expected.push_back("delivered");
    berkeley_ping(stream);
    EXPECT_EQ(stream->nmsgs, uint32_t(expected.size()));
    ENVELOPE* envelope = mail_fetchstructure_full(stream, stream->nmsgs, nullptr, 0);
    EXPECT_TRUE(envelope && envelope->subject && std::string(envelope->subject) == "delivered");
    close(stream);
    std::string lines;
    for (const std::string& s : expected) lines += s + "\n";
    mivo_test::ProcessResult r = mivo_test::run_python(kSubjects, {path("box")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string got = r.out;
    const std::string pseudo = "DON'T DELETE THIS MESSAGE\n";
    if (got.compare(0, pseudo.size(), pseudo) == 0) got.erase(0, pseudo.size());
    EXPECT_EQ(got, lines);
    EXPECT_TRUE(others("box").empty());
  }
}

// The process doing the rewrite is killed before and after each of its commits
// to disk, in turn, until it gets through: each time the next open finds a whole
// mailbox, every message once, and nothing of the rewrite left beside it.
int kill_at = 0;       // the commit to kill at, counted from 1
bool kill_after = false;
int commits_seen = 0;

int killing_commit(int fd) {
  ++commits_seen;
  if (commits_seen == kill_at && !kill_after) raise(SIGKILL);
  int done = fsync(fd);
  if (commits_seen == kill_at && kill_after) raise(SIGKILL);
  return done == 0 ? 0 : -1;
}

TEST_F(BerkeleyDelivery, ARewriteKilledAtEachCommitLeavesAWholeMailbox) {
  for (const RewriteKind& kind : rewrite_kinds()) {
    SCOPED_TRACE(kind.name);
    int kills = 0;
    for (int at = 1;; ++at) {
      bool finished = false;
      for (bool after : {false, true}) {
        SCOPED_TRACE(std::string(after ? "after" : "before") + " commit " + std::to_string(at));
        kind.set_up(*this);
        pid_t child = mivo_test::fork_settled();
        ASSERT_GE(child, 0);
        if (child == 0) {
          MAIL_STREAM* s = kind.before(*this);
          kill_at = at;
          kill_after = after;
          commits_seen = 0;
          os_set_commit_hook(&killing_commit);
          kind.rewrite(*this, s);
          os_set_commit_hook(nullptr);
          _exit(s ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (WIFEXITED(status)) {
          ASSERT_EQ(WEXITSTATUS(status), 0);
          finished = true;
        } else {
          ASSERT_TRUE(WIFSIGNALED(status));
          ++kills;
        }
        MAIL_STREAM* stream = open("box");
        ASSERT_NE(stream, nullptr);
        close(stream);
        const std::string text = read_file(path("box"));
        for (const std::string& subject : {"message 1", "message 3", "theirs"}) {
          if (subject == std::string("theirs") && kind.subjects.back() != "theirs") continue;
          EXPECT_EQ(count_of(text, "\nSubject: " + subject + "\n"), 1u) << subject;
        }
        // Message 2 is there once, or gone once the expunge committed.
        uint32_t second = count_of(text, "\nSubject: message 2\n");
        EXPECT_TRUE(second == 1 || (second == 0 && kind.subjects.size() == 2)) << second;
        if (finished) EXPECT_EQ(second, kind.subjects.size() == 2 ? 0u : 1u);
        EXPECT_NE(text.find("\n\nBody of message 3.\nSecond line.\n"), std::string::npos);
        EXPECT_TRUE(others("box").empty()) << (others("box").empty() ? "" : others("box")[0]);
        if (finished) break;
      }
      if (finished) break;
      ASSERT_LT(at, 20);
    }
    // Each rewrite commits its backup, its directory, the mailbox and the directory again.
    EXPECT_GE(kills, 8);
  }
}

// A dot-lock of another program is waited for; one a killed process of ours
// left is taken over at once.
TEST_F(BerkeleyDelivery, ARewriteTakesTheDotLockAndLeavesNone) {
  write_file(path("box"), foreign_mailbox(2));
  MAIL_STREAM* stream = open("box");
  ASSERT_NE(stream, nullptr);
  pid_t gone = mivo_test::fork_settled();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  write_file(path("box") + ".lock", std::to_string(gone) + "\n");
  berkeley_setflag(stream, "2", "\\Flagged", 0);
  mail_check_mailbox(stream);
  EXPECT_NE(read_file(path("box")).find("X-Status: F\nX-UID: 2\n"), std::string::npos);
  EXPECT_TRUE(others("box").empty());
  close(stream);
}

}  // namespace
