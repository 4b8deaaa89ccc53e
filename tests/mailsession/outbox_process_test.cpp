// The queue file against other processes: a second running copy is refused while the first holds
// the file, and a process killed in the middle of an update leaves every other message readable.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "mailsession/outbox_file.h"
#include "tests/mailsession/outbox_queue_helpers.h"
#include "tests/mailsession/outbox_samples.h"
#include "tests/support/temp_dir.h"
#include "tests/support/process.h"

namespace {

using namespace outbox_samples;

TEST(OutboxProcess, SecondProcessIsToldTheQueueIsInUse) {
  mivo_test::TempDir dir;
  std::string path = dir.file("mivopend.usr");
  { RWMailFileManager setup(path); }
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = mivo_test::fork_settled();
  ASSERT_GE(child, 0);
  if (child == 0) {
    RWMailFileManager holder(path);
    char c = holder.usable() ? '1' : '0';
    if (write(ready[1], &c, 1) != 1) _exit(3);
    if (read(done[0], &c, 1) != 1) _exit(3);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, '1');
  std::string before = mivo_test::read_file(path);
  {
    RWMailFileManager second(path);
    EXPECT_FALSE(second.usable());
    EXPECT_EQ(second.error(), BlockFileError::in_use);
    EXPECT_NE(second.error_text().find("queue in use"), std::string::npos) << second.error_text();
    EXPECT_FALSE(second.reset());
    EXPECT_FALSE(second.append(nullptr, nullptr, nullptr, 0, 0, 0, 0));
  }
  EXPECT_EQ(mivo_test::read_file(path), before);
  ASSERT_EQ(write(done[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  RWMailFileManager after(path);
  EXPECT_TRUE(after.usable()) << after.error_text();
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

using Update = std::function<bool(RWMailFileManager&)>;

// The descriptor this process holds open on path.
int descriptor_of(const std::string& path) {
  struct stat want, st;
  if (stat(path.c_str(), &want) != 0) return -1;
  for (int fd = 3; fd < 4096; ++fd)
    if (fstat(fd, &st) == 0 && st.st_ino == want.st_ino && st.st_dev == want.st_dev) return fd;
  return -1;
}

// Runs the update as a process killed just before its n-th write would be: from that write on
// nothing more reaches the file, not even what stdio still holds in its buffer. (The descriptor
// is pointed at /dev/null, which costs much less than a process per write.) Answers true when the
// update finished before it came to that write.
bool run_killed_before_write(const std::string& path, int n, const Update& update) {
  RWMailFileManager queue(path);
  EXPECT_TRUE(queue.usable()) << queue.error_text();
  const int fd = descriptor_of(path);
  EXPECT_GE(fd, 0);
  int writes = 0;
  bool killed = false;
  queue.set_write_filter([&](int32_t, size_t) {
    if (writes++ == n && !killed) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, fd);
      close(null);
      killed = true;
    }
    return !killed;
  });
  bool ok = update(queue);
  queue.flush();
  EXPECT_TRUE(ok || killed) << "write " << n << ": " << queue.error_text();
  return !killed;
}

class OutboxKilled : public ::testing::Test {
 protected:
  // Four messages, the third removed again: a gap in the file for the updates to use or merge with.
  void SetUp() override {
    path_ = dir_.file("mivopend.usr");
    RWMailFileManager queue(path_);
    Message messages[] = {plain_message("a", "text a"), rich_message("b"), plain_message("c", "text c"),
                          plain_message("d", "text d")};
    for (const Message& m : messages) ASSERT_TRUE(queue.append(m.env, m.body, nullptr, 0, 0, 0, 0));
    queue.rewind();
    OutBoxEntry e;
    for (int skip = 0; skip < 3; ++skip) ASSERT_EQ(queue.next_entry_header(e), OutboxRead::entry);
    ASSERT_EQ(queue.unlink_current(), 1);
    ASSERT_NE(queue.deallocate_current(), 0) << queue.error_text();
    ASSERT_TRUE(queue.verify()) << queue.error_text();
    before_ = queue_contents(queue);
    base_ = mivo_test::read_file(path_);
  }

  // Kills the update at every write in turn; each time the queue must read back as before or as
  // after, stay sound, and take a further message.
  void check_every_kill(const Update& update, const std::vector<std::string>& after) {
    for (int n = 0;; ++n) {
      mivo_test::write_file(path_, base_);
      bool finished = run_killed_before_write(path_, n, update);
      RWMailFileManager queue(path_);
      ASSERT_TRUE(queue.usable()) << queue.error_text() << " write " << n;
      ASSERT_TRUE(queue.verify()) << queue.error_text() << " write " << n;
      std::vector<std::string> now = queue_contents(queue);
      if (finished) {
        ASSERT_EQ(now, after);
        return;
      }
      ASSERT_TRUE(now == before_ || now == after) << "write " << n;
      Message extra = plain_message("extra", "after the crash");
      ASSERT_TRUE(queue.append(extra.env, extra.body, nullptr, 0, 0, 0, 0)) << queue.error_text();
      ASSERT_TRUE(queue.verify()) << queue.error_text() << " write " << n;
      ASSERT_LT(n, 100000);
    }
  }

  mivo_test::TempDir dir_;
  std::string path_, base_;
  std::vector<std::string> before_;
};

// A message with a text and a binary part: every kind of record a queued message has.
Message small_message() {
  Message m = plain_message("new", "");
  mail_body_release(&m.body);
  m.body = mail_body_create();
  m.body->type = TYPE_MULTIPART;
  m.body->contents.part = mail_part_create();
  m.body->contents.part->body.type = TYPE_TEXT;
  m.body->contents.part->next = mail_part_create();
  BODY* image = binary_body(TYPE_IMAGE, "PNG", std::string("\x89PNG\0\1", 6));
  m.body->contents.part->next->body = *image;
  std::free(image);
  return m;
}

TEST_F(OutboxKilled, AppendKilledAtAnyWrite) {
  Message m = small_message();
  std::vector<std::string> after = before_;
  after.push_back(message_line(m.env, m.body, 1, 0, 1));
  check_every_kill([&](RWMailFileManager& q) { return q.append(m.env, m.body, "t", 0, 1, 0, 1); }, after);
}

TEST_F(OutboxKilled, RemovalKilledAtAnyWrite) {
  std::vector<std::string> after = before_;
  after.erase(after.begin() + 1);  // the rich message: its space merges with the gap
  check_every_kill(
      [](RWMailFileManager& q) {
        q.rewind();
        OutBoxEntry e;
        q.next_entry_header(e);
        q.next_entry_header(e);
        return q.unlink_current() == 1 && q.deallocate_current() != 0;
      },
      after);
}

TEST_F(OutboxKilled, WriteFailuresLeaveTheChainAsItWas) {
  Message m = small_message();
  for (bool disk_full : {false, true}) {
    for (int n = 0;; ++n) {
      mivo_test::write_file(path_, base_);
      RWMailFileManager queue(path_);
      int writes = 0;
      // One write fails, or every write from the n-th on (a full disk).
      queue.set_write_filter([&](int32_t, size_t) {
        int at = writes++;
        return disk_full ? at < n : at != n;
      });
      bool appended = queue.append(m.env, m.body, nullptr, 0, 0, 0, 0);
      queue.set_write_filter(nullptr);
      std::vector<std::string> now = queue_contents(queue);
      if (appended) {
        EXPECT_EQ(now.size(), before_.size() + 1);
        break;
      }
      ASSERT_EQ(now, before_) << "write " << n << (disk_full ? " disk full" : "");
      EXPECT_NE(queue.error(), BlockFileError::none);
      ASSERT_TRUE(queue.append(m.env, m.body, nullptr, 0, 0, 0, 0)) << queue.error_text() << " write " << n;
      ASSERT_TRUE(queue.verify()) << queue.error_text() << " write " << n;
      ASSERT_LT(n, 100000);
    }
  }
}

// The free-space ring grows by a list block while a block is freed; killed at any write of that,
// the ring stays sound and every block in use keeps its contents.
TEST(BlockFileKilled, RingGrowthKilledAtAnyWrite) {
  mivo_test::TempDir dir;
  std::string path = dir.file("heap");
  std::vector<int32_t> blocks;
  {
    BlockFileManager file(path);
    file.allocate(4);
    for (int i = 0; i < 70; ++i) {
      int32_t at = file.allocate(12);
      std::string pattern(12, static_cast<char>('A' + i % 26));
      ASSERT_TRUE(file.seek_to(at) && file.write(pattern.data(), pattern.size()));
      blocks.push_back(at);
    }
    for (int i = 0; i < 64; i += 2) ASSERT_TRUE(file.deallocate(blocks[i]));  // 32 areas: one full list
  }
  const std::string base = mivo_test::read_file(path);
  for (int n = 0;; ++n) {
    mivo_test::write_file(path, base);
    pid_t child = mivo_test::fork_settled();
    if (child == 0) {
      BlockFileManager file(path);
      int writes = 0;
      file.set_write_filter([&](int32_t, size_t) {
        if (writes++ == n) _exit(0);
        return true;
      });
      bool ok = file.deallocate(blocks[66]);  // a 33rd area
      file.flush();
      _exit(ok ? 2 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 4);
    BlockFileManager file(path);
    ASSERT_TRUE(file.check_free_space()) << file.error_text() << " write " << n;
    for (int i = 1; i < 70; i += 2) {
      std::string back(12, '\0');
      ASSERT_TRUE(file.seek_to(blocks[i]) && file.read(back.data(), back.size()));
      ASSERT_EQ(back, std::string(12, static_cast<char>('A' + i % 26))) << "write " << n;
    }
    ASSERT_NE(file.allocate(100), -1) << file.error_text();
    ASSERT_TRUE(file.check_free_space()) << file.error_text() << " write " << n;
    if (WEXITSTATUS(status) == 2) {
      EXPECT_GE(n, 3);  // the new list block, the link, and the end of data all were written
      break;
    }
  }
}

}  // namespace
