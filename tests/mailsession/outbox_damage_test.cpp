// Damaged queue files: each damage gives an error to the caller, none crashes or hangs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "mailsession/outbox_file.h"
#include "tests/mailsession/outbox_samples.h"
#include "tests/mailsession/outbox_queue_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace outbox_samples;

// The fixture writes a three-entry queue once per test and keeps its bytes in good_. Each test
// corrupts a copy of those bytes and hands the copy to expect_error.
class OutboxDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("mivopend.usr");
    RWMailFileManager queue(path_);
    Message a = plain_message("a", "first text"), b = rich_message("b"), c = plain_message("c", "third");
    ASSERT_TRUE(queue.append(a.env, a.body, nullptr, 0, 0, 0, 0));
    // The middle entry is the one with a rich body and a name, so record damage aimed at it
    // reaches nested body parts.
    ASSERT_TRUE(queue.append(b.env, b.body, "kept", 0, 0, 0, 0));
    ASSERT_TRUE(queue.append(c.env, c.body, nullptr, 0, 0, 0, 0));
    queue.flush();
    good_ = mivo_test::read_file(path_);
    // Word 0 is the start, meaning the root's offset, and the root's word is the offset of the
    // first entry.
    first_ = word_at(good_, word_at(good_, 0));
    // An entry's next link sits at offset 28, so this reads the offset of the second entry.
    second_ = word_at(good_, first_ + 28);
  }

  // Opens the damaged bytes and uses the queue every way a caller would: the file must be reported
  // damaged, by the open or by the check, and no use of it may crash or loop.
  void expect_error(const std::string& bytes, const std::string& label) {
    mivo_test::write_file(path_, bytes);
    RWMailFileManager queue(path_);
    // When the open accepts the bytes, verify must reject them. The walk and removals after it
    // only have to finish without crashing.
    if (queue.usable()) {
      EXPECT_FALSE(queue.verify()) << label;
      queue.rewind();
      ENVELOPE* env;
      BODY* body;
      int steps = 0;
      OutboxRead step;
      while ((step = queue.next_entry(&env, &body, nullptr, nullptr, nullptr)) == OutboxRead::entry) {
        mail_envelope_release(&env);
        mail_body_release(&body);
        // Three entries were queued, so reaching ten steps means a damaged link has turned the
        // chain into a loop.
        ASSERT_LT(++steps, 10) << label;
      }
      queue.last_next_slot();
      // The second entry's offset may no longer be valid in the damaged file, so removal paths are
      // exercised on bad links as well.
      queue.unlink(second_);
      queue.deallocate_entry(second_);
    }
    EXPECT_NE(queue.error(), BlockFileError::none) << label;
    EXPECT_FALSE(queue.error_text().empty()) << label;
  }

  mivo_test::TempDir dir_;
  std::string path_, good_;
  int32_t first_ = 0, second_ = 0;
};

TEST_F(OutboxDamage, TruncatedAtEveryOffsetOfTheHeaderAndOfARecord) {
  // 288 bytes is the size of an empty queue, so every cut below it removes part of the header.
  for (size_t at = 1; at < 288; ++at) expect_error(good_.substr(0, at), "header cut at " + std::to_string(at));
  // Cuts run from the second entry's size word, four bytes before it, through its first 32 bytes.
  for (size_t at = second_ - 4; at < size_t(second_ + 32); ++at)
    expect_error(good_.substr(0, at), "entry cut at " + std::to_string(at));
}

// An empty file is not damage: the open treats it as a new queue.
TEST_F(OutboxDamage, EmptiedFileIsANewQueue) {
  mivo_test::write_file(path_, "");
  RWMailFileManager queue(path_);
  EXPECT_TRUE(queue.verify());
  EXPECT_EQ(queue.has_entries(), 0);
}

// Header words: start at 0, end at 4, free-list size at 8, magic at 12, free count at 272, and the
// next link at 276.
TEST_F(OutboxDamage, EachHeaderFieldChanged) {
  const int32_t size = static_cast<int32_t>(good_.size());
  struct Case {
    size_t at;
    int32_t value;
    const char* label;
  } cases[] = {
      {0, 0, "start 0"},          {0, 13, "start unaligned"},     {0, 100000, "start past the end"},
      {0, 300, "start not a block"}, {0, -2, "start negative"},   {4, 0, "end 0"},
      {4, 276, "end inside the header"}, {4, size + 4, "end past the file"}, {4, size - 2, "end unaligned"},
      {4, 300, "end before the records"}, {8, 0, "list size 0"},  {8, 100, "list size 100"},
      {8, -1, "list size -1"},    {12, 0x1234, "old magic in a new file"}, {12, 0, "magic 0"},
      {272, 33, "count 33"},      {272, -1, "count -1"},          {272, 1, "count 1 with an empty entry"},
      {276, 0, "next 0"},         {276, 13, "next unaligned"},    {276, 1 << 30, "next past the end"},
      {276, 284, "next at the root"},
  };
  for (const Case& c : cases) {
    std::string bytes = good_;
    // The magic is only two bytes wide, written low byte first; the two bytes after it are left
    // untouched.
    if (c.at == 12) {
      bytes[12] = static_cast<char>(c.value & 0xff);
      bytes[13] = static_cast<char>(c.value >> 8);
    } else {
      set_word(bytes, c.at, c.value);
    }
    expect_error(bytes, c.label);
  }
}

TEST_F(OutboxDamage, FreeListEntriesThatDoNotAddUp) {
  struct Case {
    int32_t offset, length;
    const char* label;
  } cases[] = {{first_ - 4, 36, "free area over a queued entry"},
               {100, 40, "free area inside the header"},
               {static_cast<int32_t>(good_.size()) - 8, 40, "free area past the end"},
               {290, 8, "free area unaligned"},
               {288, 0, "free area of length 0"}};
  for (const Case& c : cases) {
    std::string bytes = good_;
    // The free list keeps offsets from 16 and lengths from 144, four bytes per entry; free area i
    // uses 16+4i and 144+4i, so these writes fill slot 0.
    set_word(bytes, 12 + 4, c.offset);
    set_word(bytes, 12 + 132, c.length);
    // A count of 1 makes the planted area the only free entry.
    set_word(bytes, 12 + 260, 1);
    expect_error(bytes, c.label);
  }
  // Two free offsets in descending order, 600 before 400, with a count of 2.
  std::string descending = good_;
  set_word(descending, 16, 600);
  set_word(descending, 20, 400);
  set_word(descending, 148, 8);
  set_word(descending, 152, 8);
  set_word(descending, 272, 2);
  expect_error(descending, "entries out of order");
}

TEST_F(OutboxDamage, RecordsThatDoNotAddUp) {
  // Follows the second entry's links: envelope at +0 and body at +4; inside the envelope, subject
  // at +24 and to at +28; a string record holds its length, then its data pointer at +4; the
  // body's first part is at +20.
  const int32_t envelope = word_at(good_, second_);
  const int32_t subject = word_at(good_, envelope + 24);
  const int32_t subject_data = word_at(good_, subject + 4);
  const int32_t to = word_at(good_, envelope + 28);
  const int32_t body = word_at(good_, second_ + 4);
  const int32_t first_part = word_at(good_, body + 20);
  struct Case {
    int32_t at, value;
    const char* label;
  } cases[] = {
      {second_ + 28, second_, "entry chain back to itself"},
      {second_ + 28, first_, "entry chain back to the first"},
      {second_ + 28, 0, "next entry at 0"},
      {second_ + 28, 12, "next entry in the free list"},
      {second_, 1 << 28, "envelope far past the end"},
      {second_ - 4, 1 << 20, "entry size word too large"},
      {second_ - 4, 6, "entry size word unaligned"},
      {subject, 1 << 30, "string length huge"},
      {subject, 0, "string length 0"},
      {subject, -5, "string length negative"},
      {subject + 4, 16, "string data in the header"},
      {subject_data, 0x41414141, "string without its terminator"},
      {to + 20, to, "address list in a cycle"},
      {body + 8, body, "parameter list pointing at the body"},
      {first_part + 8, first_part, "part list in a cycle"},
      {first_part, body, "part whose body is its parent"},
      {second_ + 4, word_at(good_, first_ + 4), "two entries share a body"},
  };
  // Each case overwrites a single word in a fresh copy of the good bytes, so only one fault is
  // tested at a time.
  for (const Case& c : cases) {
    std::string bytes = good_;
    set_word(bytes, c.at, c.value);
    expect_error(bytes, c.label);
  }
}

}  // namespace
