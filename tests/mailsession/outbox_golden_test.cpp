// The queue file's bytes are a contract with files already on disk: a fixed sequence of appends
// and removals must give the checked-in file byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "mailsession/outbox_file.h"
#include "tests/mailsession/outbox_samples.h"
#include "tests/mailsession/outbox_queue_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace outbox_samples;

const std::string kGolden = std::string(MIVO_FIXTURES_DIR) + "/outbox/mivopend.usr";

void build_sequence(const std::string& path) {
  RWMailFileManager queue(path);
  ASSERT_TRUE(queue.usable()) << queue.error_text();
  Message a = plain_message("first", "Short text.\r\n");
  Message b = rich_message("second");
  Message c = plain_message("third", "Another text, a little longer.\r\n");
  Message d = plain_message("fourth", "Fits into the space of the second.\r\n");
  ASSERT_TRUE(queue.append(a.env, a.body, nullptr, 0, 1, 0, 0));
  ASSERT_TRUE(queue.append(b.env, b.body, "kept", 7, 0, 1, 1));
  ASSERT_TRUE(queue.append(c.env, c.body, nullptr, 0, 0, 0, 1));
  queue.rewind();
  OutBoxEntry e;
  ASSERT_EQ(queue.next_entry_header(e), OutboxRead::entry);
  ASSERT_EQ(queue.next_entry_header(e), OutboxRead::entry);
  ASSERT_EQ(queue.unlink_current(), 1);
  ASSERT_NE(queue.deallocate_current(), 0);
  ASSERT_TRUE(queue.append(d.env, d.body, nullptr, 0, 1, 0, 0));
  Message e2 = rich_message("fifth");
  ASSERT_TRUE(queue.append(e2.env, e2.body, nullptr, 0, 1, 1, 0));
}

TEST(OutboxGolden, FixedSequenceGivesTheCheckedInBytes) {
  mivo_test::TempDir dir;
  std::string path = dir.file("mivopend.usr");
  build_sequence(path);
  std::string bytes = mivo_test::read_file(path);
  if (std::getenv("MIVO_UPDATE_GOLDEN")) mivo_test::write_file(kGolden, bytes);
  std::string golden = mivo_test::read_file(kGolden);
  ASSERT_FALSE(golden.empty()) << kGolden;
  ASSERT_EQ(bytes.size(), golden.size());
  for (size_t i = 0; i < bytes.size(); ++i)
    ASSERT_EQ(bytes[i], golden[i]) << "first difference at offset " << i;

  // A few fields read by hand, so that the checked-in file itself is pinned to the layout.
  EXPECT_EQ(word_at(golden, 0), 284);                            // start: the root
  EXPECT_EQ(word_at(golden, 8), 268);                            // free-list block size
  EXPECT_EQ(golden.substr(12, 4), std::string("\x35\x12\0\0", 4));  // magic, zero padding
  int32_t first = word_at(golden, 284);
  EXPECT_EQ(first, 292);  // the first entry follows the 8-byte root block
  EXPECT_EQ(word_at(golden, first - 4), 36);
  int32_t envelope = word_at(golden, first);
  EXPECT_EQ(envelope, first + 36);  // a record is allocated before what it refers to
  int32_t subject = word_at(golden, envelope + 24);
  int32_t length = word_at(golden, subject), data = word_at(golden, subject + 4);
  EXPECT_EQ(golden.substr(data, length), std::string("first\0", 6));
  EXPECT_EQ(word_at(golden, envelope + 36), -1);  // no bcc
  int32_t second = word_at(golden, first + 28);
  EXPECT_EQ(word_at(golden, second + 16), 0);  // third: log-outgoing 0, return receipt 1
  EXPECT_EQ(word_at(golden, second + 24), 1);
}

TEST(OutboxGolden, CheckedInFileReadsBack) {
  mivo_test::TempDir dir;
  std::string path = dir.file("copy");
  mivo_test::write_file(path, mivo_test::read_file(kGolden));
  RWMailFileManager queue(path);
  ASSERT_TRUE(queue.verify()) << queue.error_text();
  queue.rewind();
  std::vector<std::string> subjects;
  ENVELOPE* env;
  while (queue.next_envelope(&env) == OutboxRead::entry) {
    subjects.push_back(env->subject);
    mail_envelope_release(&env);
  }
  EXPECT_EQ(subjects, (std::vector<std::string>{"first", "third", "fourth", "fifth"}));
}

}  // namespace
