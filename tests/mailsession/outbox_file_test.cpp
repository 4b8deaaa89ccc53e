/*
 * Exercises the on-disk outbox queue end to end: a new file holds a header, a free list and an
 * empty root, and appended entries hang in a chain from that root. Readers call rewind and then
 * step with a next_ method until it reports end. A removal is always unlink followed by
 * deallocate, and freed space must be found again by later appends. Further tests cover reopening,
 * the word-sized slot writers and readers, moving a damaged file aside, reset, disk commits and a
 * full disk.
 */
#include "mailsession/outbox_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/mailsession/outbox_samples.h"
#include "tests/mailsession/outbox_queue_helpers.h"
#include "tests/support/commit_watch.h"
#include "tests/support/temp_dir.h"
#include "tests/support/process.h"

namespace {

using mivo_test::TempDir;
using namespace outbox_samples;

// Flags start at -1, so a flag that next_entry never wrote shows up as -1 instead of looking like
// a real 0.
struct Queued {
  std::string env, body;
  int32_t log = -1, attach = -1, receipt = -1;
};

// Walks the whole queue; the last step's result goes to *last.
std::vector<Queued> read_all(RWMailFileManager& queue, OutboxRead* last = nullptr) {
  std::vector<Queued> out;
  queue.rewind();
  for (;;) {
    ENVELOPE* env;
    BODY* body;
    Queued q;
    OutboxRead step = queue.next_entry(&env, &body, &q.log, &q.attach, &q.receipt);
    if (step == OutboxRead::entry) {
      q.env = describe(env);
      q.body = describe(body);
      out.push_back(q);
    } else {
      // When a step yields no entry, both out pointers must still have been set to null, because
      // the caller releases them unconditionally.
      EXPECT_EQ(env, nullptr);
      EXPECT_EQ(body, nullptr);
    }
    mail_envelope_release(&env);
    mail_body_release(&body);
    if (step != OutboxRead::entry) {
      if (last) *last = step;
      return out;
    }
  }
}

// The trailing flags are, in order, log-outgoing, attach and return receipt, as the reopen test
// shows; this helper always logs and never asks for a receipt.
bool append(RWMailFileManager& queue, const Message& m, int32_t attach = 0) {
  return queue.append(m.env, m.body, nullptr, 0, 1, attach, 0);
}

TEST(OutboxFile, NewQueueHoldsHeaderFreeListAndAnEmptyRoot) {
  TempDir dir;
  std::string path = dir.file("mivopend.usr");
  {
    RWMailFileManager queue(path);
    ASSERT_TRUE(queue.usable()) << queue.error_text();
    EXPECT_EQ(queue.has_entries(), 0);
    // rewind returns the offset of the first entry, and -1 when the root's chain is empty.
    EXPECT_EQ(queue.rewind(), -1);
    OutboxRead last;
    EXPECT_TRUE(read_all(queue, &last).empty());
    EXPECT_EQ(last, OutboxRead::end);
  }
  std::string bytes = mivo_test::read_file(path);
  // 288 bytes is the header with its free list, then the 8-byte root block whose size word sits at
  // 280; word 0 points at the root (284), word 4 is the end of data, and the root word -1 means an
  // empty chain.
  ASSERT_EQ(bytes.size(), 288u);
  EXPECT_EQ(word_at(bytes, 0), 284);
  EXPECT_EQ(word_at(bytes, 4), 288);
  EXPECT_EQ(word_at(bytes, 280), 8);
  EXPECT_EQ(word_at(bytes, 284), -1);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(OutboxFile, FullTreesAndFlagsComeBackAfterReopening) {
  TempDir dir;
  std::string path = dir.file("q");
  Message rich = rich_message("rich"), plain = plain_message("plain", "text\r\n");
  {
    RWMailFileManager queue(path);
    ASSERT_TRUE(queue.append(rich.env, rich.body, "kept", 7, 0, 1, 1)) << queue.error_text();
    ASSERT_TRUE(queue.append(plain.env, plain.body, nullptr, 0, 1, 0, 0)) << queue.error_text();
    // has_entries only reports whether entries exist; with two entries queued it still returns 1,
    // not 2.
    EXPECT_EQ(queue.has_entries(), 1);
  }
  RWMailFileManager queue(path);
  ASSERT_TRUE(queue.usable()) << queue.error_text();
  ASSERT_TRUE(queue.verify()) << queue.error_text();
  std::vector<Queued> back = read_all(queue);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].env, describe(rich.env));
  EXPECT_EQ(back[0].body, describe(rich.body));
  EXPECT_EQ(back[0].log, 0);
  EXPECT_EQ(back[0].attach, 1);
  EXPECT_EQ(back[0].receipt, 1);
  EXPECT_EQ(back[1].env, describe(plain.env));
  EXPECT_EQ(back[1].log, 1);
  EXPECT_EQ(back[1].attach, 0);
  // A field that was null when queued comes back null after the round trip, not as an empty list.
  EXPECT_NE(back[0].env.find("bcc []"), std::string::npos);  // a null field reads back null
  EXPECT_NE(back[0].body.find("\"PLAIN\" params [] id - description - sizes 0/0/0 text -"), std::string::npos);
}

TEST(OutboxFile, IteratorTellsTheLastEntryFromTheEnd) {
  TempDir dir;
  RWMailFileManager queue(dir.file("q"));
  Message m = plain_message("only", "x");
  ASSERT_TRUE(append(queue, m));
  int32_t first = queue.rewind();
  ENVELOPE* env;
  EXPECT_EQ(queue.next_envelope(&env), OutboxRead::entry);
  ASSERT_NE(env, nullptr);
  // current() holds the offset of the entry just read, and following() the next link; -1 marks the
  // last entry.
  EXPECT_EQ(queue.current(), first);
  EXPECT_EQ(queue.following(), -1);  // the last entry: nothing follows
  mail_envelope_release(&env);
  EXPECT_EQ(queue.next_envelope(&env), OutboxRead::end);
  EXPECT_EQ(env, nullptr);
  OutBoxEntry header;
  EXPECT_EQ(queue.next_entry_header(header), OutboxRead::end);
  // At the end of the chain the header is filled with -1 offsets, so a caller cannot mistake stale
  // data for an entry.
  EXPECT_EQ(header.envelope, -1);
}

TEST(OutboxFile, UnlinkFirstMiddleAndLastKeepsTheOthersInOrder) {
  struct Case {
    int remove;
    std::vector<std::string> left;
  } cases[] = {{0, {"b", "c"}}, {1, {"a", "c"}}, {2, {"a", "b"}}};
  for (const Case& c : cases) {
    TempDir dir;
    RWMailFileManager queue(dir.file("q"));
    std::vector<int32_t> refs;
    for (const char* s : {"a", "b", "c"}) {
      ASSERT_TRUE(append(queue, plain_message(s, s)));
    }
    queue.rewind();
    OutBoxEntry e;
    while (queue.next_entry_header(e) == OutboxRead::entry) refs.push_back(queue.current());
    ASSERT_EQ(refs.size(), 3u);
    // unlink returns 1 when it finds the offset in the chain and 0 once the entry is gone;
    // deallocate returns the offset it freed.
    EXPECT_EQ(queue.unlink(refs[c.remove]), 1);
    EXPECT_EQ(queue.deallocate_entry(refs[c.remove]), refs[c.remove]);
    EXPECT_EQ(queue.unlink(refs[c.remove]), 0);  // no longer in the chain
    std::vector<Queued> back = read_all(queue);
    ASSERT_EQ(back.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
      EXPECT_NE(back[i].env.find("subject \"" + c.left[i] + "\"\n"), std::string::npos) << c.remove;
    EXPECT_EQ(back[0].body, describe(plain_message(c.left[0], c.left[0]).body));
    // After each removal the free list must still agree with the file's allocated areas.
    EXPECT_TRUE(queue.check_free_space()) << queue.error_text();
  }
}

TEST(OutboxFile, UnlinkingTheOnlyEntryEmptiesTheRoot) {
  TempDir dir;
  RWMailFileManager queue(dir.file("q"));
  ASSERT_TRUE(append(queue, plain_message("x", "y")));
  queue.rewind();
  OutBoxEntry e;
  ASSERT_EQ(queue.next_entry_header(e), OutboxRead::entry);
  EXPECT_EQ(queue.unlink_current(), 1);
  EXPECT_EQ(queue.deallocate_current(), queue.current());
  EXPECT_EQ(queue.has_entries(), 0);
  EXPECT_EQ(queue.head(), -1);
  // -1 stands for no entry: unlinking or deallocating it returns -1 and changes nothing.
  EXPECT_EQ(queue.unlink(-1), -1);
  EXPECT_EQ(queue.deallocate_entry(-1), -1);
}

TEST(OutboxFile, QueueingAndRemovingAgainReusesTheSpace) {
  TempDir dir;
  RWMailFileManager queue(dir.file("q"));
  int32_t high = 0;
  // Each round appends two entries and removes both from the head, so the queue is empty again at
  // the end of the round. The plain body grows by 7 bytes per round, up to 203 at round 29, yet
  // the end of data may pass the round-2 mark by at most 400 bytes; this only holds if freed areas
  // are reused.
  for (int round = 0; round < 30; ++round) {
    ASSERT_TRUE(append(queue, rich_message("r")));
    ASSERT_TRUE(append(queue, plain_message("p", std::string(round * 7, 'x'))));
    int32_t first = queue.rewind();
    ASSERT_EQ(queue.unlink(first), 1);
    ASSERT_EQ(queue.deallocate_entry(first), first) << queue.error_text();
    first = queue.rewind();
    ASSERT_EQ(queue.unlink(first), 1);
    ASSERT_EQ(queue.deallocate_entry(first), first) << queue.error_text();
    if (round == 2) high = queue.end_of_data();
  }
  EXPECT_LE(queue.end_of_data(), high + 400);
  EXPECT_TRUE(queue.check_free_space());
}

TEST(OutboxFile, PartOfARunTimeTypeKeepsItsContents) {
  TempDir dir;
  RWMailFileManager queue(dir.file("q"));
  Message m = plain_message("model", "");
  mail_body_release(&m.body);
  // The contents carry an embedded zero byte, so they have to be stored by their length rather
  // than as a C string.
  m.body = binary_body(9, "X-WORLD", std::string("solid\0data", 10));
  ASSERT_TRUE(append(queue, m));
  std::vector<Queued> back = read_all(queue);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].body, describe(m.body));
  EXPECT_NE(back[0].body.find("type 7"), std::string::npos);
  EXPECT_NE(back[0].body.find("data <736f6c696400" "64617461>"), std::string::npos);
}

TEST(OutboxFile, RecordWritersAndReadersWorkThroughSlots) {
  TempDir dir;
  RWMailFileManager queue(dir.file("q"));
  // Sixteen bytes are four 4-byte slots, one for each of the four records written below; the
  // position check confirms that every Write takes exactly one word.
  int32_t slots = queue.allocate(16);
  Message m = rich_message("slots");
  ASSERT_TRUE(queue.seek_to(slots));
  ASSERT_TRUE(queue.Write(m.env->to));
  ASSERT_TRUE(queue.Write(m.body->parameter));
  ASSERT_TRUE(queue.Write("a text"));
  ASSERT_TRUE(queue.Write("\0\1\2", 3));
  EXPECT_EQ(queue.position(), slots + 16);
  ASSERT_TRUE(queue.seek_to(slots));
  ADDRESS* to = nullptr;
  PARAMETER* params = nullptr;
  char* text = nullptr;
  char* data = nullptr;
  uint32_t count = 0;
  ASSERT_TRUE(queue.Read(&to));
  ASSERT_TRUE(queue.Read(&params));
  ASSERT_TRUE(queue.Read(&text));
  ASSERT_TRUE(queue.Read(&data, &count));
  ASSERT_NE(to, nullptr);
  EXPECT_STREQ(to->next->personal, "Cy");
  EXPECT_STREQ(params->value, "lentolino-mp-7");
  EXPECT_STREQ(text, "a text");
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(std::string(data, 3), std::string("\0\1\2", 3));
  mail_address_release(&to);
  mail_parameter_release(&params);
  std::free(text);
  std::free(data);
}

TEST(OutboxFile, SetAsideMovesTheFileToAFreeName) {
  TempDir dir;
  mivo_test::use_home(dir.path());
  std::string path = outbox_queue_path();
  EXPECT_EQ(path, dir.path() + "/.local/share/mivo/mivopend.usr");
  mivo_test::write_file(path, "damaged");
  // The first name taken is path plus .bad; once that exists, a numbered suffix is added. The
  // original path is then free for a fresh, empty queue.
  EXPECT_EQ(outbox_set_aside(path), path + ".bad");
  mivo_test::write_file(path, "damaged again");
  EXPECT_EQ(outbox_set_aside(path), path + ".bad.1");
  EXPECT_EQ(mivo_test::read_file(path + ".bad"), "damaged");
  RWMailFileManager fresh(path);
  EXPECT_TRUE(fresh.usable());
  EXPECT_EQ(fresh.has_entries(), 0);
}

}  // namespace

namespace {

TEST(OutboxFile, ResetEmptiesTheQueueAndAFileWithoutRootStartsEmpty) {
  TempDir dir;
  std::string path = dir.file("q");
  {
    RWMailFileManager queue(path);
    ASSERT_TRUE(append(queue, rich_message("r")));
    ASSERT_TRUE(queue.reset()) << queue.error_text();
    EXPECT_EQ(queue.has_entries(), 0);
    EXPECT_TRUE(queue.verify());
  }
  std::string bytes = mivo_test::read_file(path);
  EXPECT_EQ(bytes.size(), 288u);
  // Set up but interrupted before the root was made: nothing can be queued in it.
  set_word(bytes, 0, -1);
  mivo_test::write_file(path, bytes);
  RWMailFileManager queue(path);
  ASSERT_TRUE(queue.usable()) << queue.error_text();
  EXPECT_EQ(queue.start(), 284);
  EXPECT_EQ(queue.has_entries(), 0);
  EXPECT_TRUE(queue.verify()) << queue.error_text();
}

}  // namespace

namespace {

// A queued message is on disk when append returns: the entry is committed
// before the chain points to it, and the chain after.
TEST(OutboxFile, AppendAndRemovalAreCommittedToDisk) {
  TempDir dir;
  std::string path = dir.file("mivopend.usr");
  RWMailFileManager queue(path);
  ASSERT_TRUE(queue.usable()) << queue.error_text();
  Message m = plain_message("committed", "text");
  auto file_commits = [&](const mivo_test::CommitWatch& w) {
    int n = 0;
    // Counts only commits of the queue file itself and skips directory syncs; the size check keeps
    // ends_with from matching a shorter path.
    for (const auto& c : w.commits) n += !c.directory && c.path.size() >= 13 && c.path.ends_with("/mivopend.usr");
    return n;
  };
  {
    mivo_test::CommitWatch watch(path);
    ASSERT_TRUE(append(queue, m)) << queue.error_text();
    // At least two commits are expected: one for the entry and one for the chain link that points
    // to it.
    EXPECT_GE(file_commits(watch), 2);
  }
  {
    mivo_test::CommitWatch watch(path);
    queue.rewind();
    OutBoxEntry e;
    ASSERT_EQ(queue.next_entry_header(e), OutboxRead::entry);
    ASSERT_EQ(queue.unlink_current(), 1);
    EXPECT_GE(file_commits(watch), 1);
    ASSERT_EQ(queue.deallocate_current(), queue.current());
    EXPECT_GE(file_commits(watch), 2);
  }
}

// On a full disk an add fails as a write error, not as a seek error.
TEST(OutboxFile, AFullDiskIsToldAsAWriteError) {
  TempDir dir;
  std::string path = dir.file("mivopend.usr");
  {
    RWMailFileManager queue(path);
    ASSERT_TRUE(queue.usable()) << queue.error_text();
  }
  // The file-size limit is set in a child process, so that it never constrains the test runner.
  pid_t child = mivo_test::fork_settled();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the
    // child.
    signal(SIGXFSZ, SIG_IGN);
    struct stat info {};
    stat(path.c_str(), &info);
    // The limit leaves only 600 bytes beyond the current file, far less than the 100000-byte body
    // needs.
    rlimit limit{rlim_t(info.st_size + 600), rlim_t(info.st_size + 600)};
    setrlimit(RLIMIT_FSIZE, &limit);
    RWMailFileManager queue(path);
    Message big = plain_message("big", std::string(100000, 'x'));
    bool added = queue.append(big.env, big.body, nullptr, 0, 1, 0, 0);
    std::string text = queue.error_text();
    // The child exits 0 only if the append failed, its text begins with the write-error tag, and
    // it names no seek error.
    _exit(!added && text.rfind("[WRITEERR] Write error", 0) == 0 && text.find("SEEKERR") == std::string::npos ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  RWMailFileManager after(path);
  EXPECT_TRUE(after.usable()) << after.error_text();
  // A failed append must leave the file openable and with no partial entry in its chain.
  EXPECT_TRUE(read_all(after).empty());
}

}  // namespace
