// Checksums of local mailboxes: the per-message state on records made by
// hand (short enough that the sums do not saturate), the full, quick and
// incremental sums of real mailbox files, and validation against them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mailaccess/drivers/berkeley/berkeley_format.h"
#include "mailaccess/offline/local_checksum.h"
#include "tests/mailaccess/berkeley_test_util.h"

namespace {

using mivo_test::foreign_message;
using mivo_test::read_file;
using mivo_test::write_file;

// A record over text whose status lines stood at position (flag 0) or that
// had none there (flag 1).
std::unique_ptr<BERKELEY_MESSAGE> record(const std::string& text, std::size_t position, uint32_t flag, bool has_body,
                                         const std::string& status_lines) {
  auto m = std::make_unique<BERKELEY_MESSAGE>();
  m->text = text;
  m->status_position = position;
  m->status_flag = flag;
  m->has_body = has_body;
  m->body = has_body ? text.find("\n\n") + 2 : 0;
  m->status_lines = status_lines;
  return m;
}

struct StateCase {
  const char* name;
  std::string text;
  std::size_t position;
  uint32_t flag;
  bool has_body;
  std::string status;
  bool full;
  BERKELEY_CHECKSUM_STATE expected;  // status sum, message sum, message length, status length, unit count
};

// Worked through by hand. Each unit x doubles the sum after adding one when
// 0 < x < 65536; a sign-extended character only doubles it.
TEST(LocalChecksumState, FollowsTheRegionsBitForBit) {
  const StateCase cases[] = {
      // Region A "ab" "c\n" (6); the status text "A:A\n" from the second line, the A after
      // the colon skipped: A 2, : 6, LF 14, its length 4 less one for answered; 6 then 14;
      // region C after the two LFs: "xy" 30, "z" and NUL 62.
      {"status lines cut out", "abc\n\nxyz", 4, 0, true, "S\nA:A\n", false, {14, 62, 10, 3, 3}},
      // The reader takes status characters as signed: 0xE9 only doubles (2 to 4, LF 10);
      // the full checksum takes them unsigned (2, 6, 14).
      {"signed status byte", "abc\n\nxyz", 4, 0, true, "S\nA\xE9\n", false, {10, 62, 10, 3, 3}},
      {"unsigned status byte", "abc\n\nxyz", 4, 0, true, "S\nA\xE9\n", true, {14, 62, 10, 3, 3}},
      // No status lines in the file and no body: the reader starts region C one character
      // after the status position ("cd"), the full checksum at it ("\nc", "d").
      {"no status, reader", "ab\ncd", 2, 1, false, "S\nX\n", false, {6, 14, 6, 2, 2}},
      {"no status, full", "ab\ncd", 2, 1, false, "S\nX\n", true, {6, 30, 7, 2, 3}},
      // With a body both skip the empty line at the status position; the odd region A
      // gives one unit.
      {"no status, body, full", "ab\n\ncd", 3, 1, true, "S\nX\n", true, {6, 14, 7, 2, 2}},
      // An odd region A: two units ("ab", "cd" with its first character cleared), but all
      // five characters count in the length.
      {"odd region A", "abcde\n\nx", 5, 0, true, "S\nX\n", false, {6, 30, 8, 2, 2}},
      // Region C ends at an even NUL without adding it.
      {"even region C", "ab\n\nwxyz", 2, 0, true, "S\nX\n", false, {6, 30, 8, 2, 3}},
  };
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = record(c.text, c.position, c.flag, c.has_body, c.status);
    checksum_message_state(m.get(), c.full);
    EXPECT_EQ(m->checksum.status_sum, c.expected.status_sum);
    EXPECT_EQ(m->checksum.message_sum, c.expected.message_sum);
    EXPECT_EQ(m->checksum.message_length, c.expected.message_length);
    EXPECT_EQ(m->checksum.status_length, c.expected.status_length);
    EXPECT_EQ(m->checksum.unit_count, c.expected.unit_count);
  }
}

// The mailbox sum after k messages, every message sum being non-zero.
uint16_t mailbox_sum(uint32_t k) {
  return k >= 15 ? 65534 : uint16_t((1u << (k + 1)) - 2);
}

class LocalChecksumFile : public mivo_test::LocalMailboxTest {
 protected:
  // Messages of different sizes, so that no two prefixes have the same size,
  // in the file as the driver writes it: reading writes nothing, so a change
  // taken back writes the status lines.
  void write_mailbox(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += foreign_message(i, std::string(std::size_t(i) * 7, 'x') + "\n");
    write_file(path("box"), text);
    MAIL_STREAM* stream = open("box");
    berkeley_setflag(stream, "1", "\\Seen", 0);
    berkeley_clearflag(stream, "1", "\\Seen", 0);
    close(stream);
  }

  // What each message adds to the size, read off the file as the driver wrote
  // it: its bytes without its "Status:" line, less one when it is answered.
  std::vector<uint32_t> lengths_in_file() {
    std::string file = read_file(path("box")).substr(BERKELEY_PSEUDO_SIZE + 1);
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at != std::string::npos; at = file.find("\nFrom sender", at + 1))
      starts.push_back(at == 0 ? 0 : at + 1);
    starts.push_back(file.size());
    std::vector<uint32_t> out;
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
      std::string message = file.substr(starts[i], starts[i + 1] - starts[i]);
      std::size_t status = message.find("\nStatus: ") + 1;
      std::size_t status_end = message.find('\n', status) + 1;
      std::size_t x_status = message.find("\nX-Status: ");
      bool answered = message.substr(x_status, message.find('\n', x_status + 1) - x_status).find('A') != std::string::npos;
      out.push_back(uint32_t(message.size() - (status_end - status) - (answered ? 1 : 0)));
    }
    return out;
  }

  static uint32_t total(const std::vector<uint32_t>& lengths, std::size_t count) {
    uint32_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += lengths[i];
    return sum;
  }

  // The full or quick sum, stored in the stream.
  static std::pair<uint32_t, uint32_t> checksum(MAIL_STREAM* stream, bool quick) {
    stream->checksum_mode = CHECKSUM_MODE_STORE | (quick ? uint32_t(CHECKSUM_MODE_QUICK) : 0u);
    berkeley_checksum(stream);
    return {stream->checksum_sum, stream->checksum_size};
  }

  static BERKELEY_CHECKSUM_STATE& state(MAIL_STREAM* stream, uint32_t msgno) {
    return berkeley_local(stream)->records[msgno - 1]->checksum;
  }
};

TEST_F(LocalChecksumFile, AnEmptyMailboxHasSumAndSizeZero) {
  write_file(path("box"), "");
  MAIL_STREAM* stream = open("box");
  ASSERT_NE(stream, nullptr);
  berkeley_checksum(stream);
  auto done = callbacks.of("checksumdone");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].text, "tavrino");
  EXPECT_EQ(done[0].value, 0);
  EXPECT_EQ(done[0].extra, 0);
  EXPECT_EQ(stream->checksum_valid, 1u);
  close(stream);
}

TEST_F(LocalChecksumFile, FullSumCountsEveryMessageAndItsSizeLeavesOutTheStatusLine) {
  for (int count : {1, 3, 14, 15, 16}) {
    SCOPED_TRACE(count);
    write_mailbox(count);
    MAIL_STREAM* stream = open("box");
    ASSERT_NE(stream, nullptr);
    std::vector<uint32_t> lengths = lengths_in_file();
    ASSERT_EQ(lengths.size(), std::size_t(count));
    // The stream that wrote the status lines, and a fresh one that reads them.
    auto first = checksum(stream, false);
    EXPECT_EQ(first.first, mailbox_sum(uint32_t(count)));
    EXPECT_EQ(first.second, total(lengths, lengths.size()));
    for (uint32_t n = 1; n <= uint32_t(count); ++n) {
      EXPECT_EQ(state(stream, n).message_length, lengths[n - 1]) << n;
      EXPECT_EQ(state(stream, n).message_sum, 65534u);
    }
    close(stream);
    stream = open("box");
    EXPECT_EQ(checksum(stream, false), first);
    EXPECT_EQ(checksum(stream, true), first);
    close(stream);
  }
}

TEST_F(LocalChecksumFile, FlagChangesKeepQuickAndFullSizesEqual) {
  write_mailbox(3);
  MAIL_STREAM* stream = open("box");
  auto before = checksum(stream, false);
  // Seen and answered stay outside the size; deleted and flagged add one each.
  const struct {
    const char* flag;
    int32_t change;
  } steps[] = {{"\\Seen", 0}, {"\\Answered", 0}, {"\\Deleted", 1}, {"\\Flagged", 1}, {"\\Draft", 1}};
  uint32_t expected = before.second;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.flag);
    ASSERT_EQ(berkeley_setflag(stream, "2", step.flag, 0), 1);
    expected += uint32_t(step.change);
    // The incremental update leaves message 2's sum as its arithmetic gives: the
    // status sum did not change (it is saturated), so 65534 + 0 rounds up to 1.
    EXPECT_EQ(state(stream, 2).message_sum, 1u);
    auto quick = checksum(stream, true);
    EXPECT_EQ(quick.second, expected);
    EXPECT_EQ(quick.first, before.first);
    EXPECT_EQ(checksum(stream, false).second, expected);
    EXPECT_EQ(state(stream, 2).message_sum, 65534u);
  }
  mail_check_mailbox(stream);
  EXPECT_EQ(lengths_in_file()[1], state(stream, 2).message_length);
  close(stream);
}

struct UpdateCase {
  const char* name;
  std::string status_lines;
  BERKELEY_CHECKSUM_STATE stored;
  BERKELEY_CHECKSUM_STATE expected;
};

TEST_F(LocalChecksumFile, IncrementalUpdateFollowsItsArithmeticBitForBit) {
  // New status text "X:\n": sum 14, length 3.
  const UpdateCase cases[] = {
      // D = 14 - 6 = 8, high part raised: T = 1, three doublings with round-up give 4;
      // 100 + 4 has no high part: 0, rounded up 1.
      {"new sum greater", "S\nX:\n", {6, 100, 50, 1, 3}, {14, 1, 52, 3, 3}},
      // D = 14 - 65534 - 1 = 0xFFFF000F: T = 0xFFFF, one doubling with round-up gives 2;
      // 65535 + 2 = 0x10001: 1, rounded up 2.
      {"stored sum greater", "S\nX:\n", {65534, 65535, 50, 5, 17}, {14, 2, 48, 3, 17}},
      // Nothing changed and a message sum of 0 stays 0.
      {"unchanged", "S\nX:\n", {14, 0, 50, 3, 5}, {14, 0, 50, 3, 5}},
      // Sixteen units mean no doubling: T's high part is 0; 65535 rounds up to 1.
      {"sixteen units", "S\nX:\n", {6, 65535, 50, 3, 16}, {14, 1, 50, 3, 16}},
  };
  write_mailbox(1);
  MAIL_STREAM* stream = open("box");
  ASSERT_EQ(stream->nmsgs, 1u);
  BERKELEY_MESSAGE& m = *berkeley_local(stream)->records[0];
  for (const UpdateCase& c : cases) {
    SCOPED_TRACE(c.name);
    m.status_lines = c.status_lines;
    m.checksum = c.stored;
    ASSERT_EQ(checksum_quick_update(stream, 1), 1);
    EXPECT_EQ(m.checksum.status_sum, c.expected.status_sum);
    EXPECT_EQ(m.checksum.message_sum, c.expected.message_sum);
    EXPECT_EQ(m.checksum.message_length, c.expected.message_length);
    EXPECT_EQ(m.checksum.status_length, c.expected.status_length);
    EXPECT_EQ(m.checksum.unit_count, c.expected.unit_count);
  }
  // Numbers outside the mailbox change nothing.
  BERKELEY_CHECKSUM_STATE kept = m.checksum;
  m.status_lines = "S\nchanged\n";
  EXPECT_EQ(checksum_quick_update(stream, 0), 0);
  EXPECT_EQ(checksum_quick_update(stream, 2), 0);
  EXPECT_EQ(m.checksum.message_sum, kept.message_sum);
  EXPECT_EQ(m.checksum.message_length, kept.message_length);
  EXPECT_EQ(m.checksum.status_sum, kept.status_sum);
  close(stream);
}

TEST_F(LocalChecksumFile, QuickSumWithALimitStopsAtTheMessageThatReachesIt) {
  write_mailbox(4);
  MAIL_STREAM* stream = open("box");
  checksum(stream, false);
  std::vector<uint32_t> lengths = lengths_in_file();
  uint16_t sum = 0;
  uint32_t size = 0;
  EXPECT_EQ(checksum_quick_mailbox(stream, &sum, &size, total(lengths, 2)), 1);
  EXPECT_EQ(sum, mailbox_sum(2));
  EXPECT_EQ(size, total(lengths, 2));
  // One byte into message 3: the sum runs to its end and the answer is 0.
  EXPECT_EQ(checksum_quick_mailbox(stream, &sum, &size, total(lengths, 2) + 1), 0);
  EXPECT_EQ(sum, mailbox_sum(3));
  EXPECT_EQ(size, total(lengths, 3));
  // A limit beyond the mailbox.
  EXPECT_EQ(checksum_quick_mailbox(stream, &sum, &size, total(lengths, 4) + 1), 0);
  EXPECT_EQ(size, total(lengths, 4));
  close(stream);
}

TEST_F(LocalChecksumFile, ValidationHoldsAtMessageBoundariesAndAfterNewMail) {
  write_mailbox(3);
  MAIL_STREAM* stream = open("box");
  auto taken = checksum(stream, false);
  std::vector<uint32_t> lengths = lengths_in_file();
  close(stream);

  // A fresh stream: the first validation computes the full checksum itself.
  stream = open("box");
  EXPECT_EQ(stream->checksum_valid, 0u);
  EXPECT_EQ(berkeley_validchecksum(stream, taken.first, taken.second), 1);
  EXPECT_EQ(stream->checksum_valid, 1u);
  for (std::size_t k = 1; k <= 3; ++k)
    EXPECT_EQ(berkeley_validchecksum(stream, mailbox_sum(uint32_t(k)), total(lengths, k)), 1) << k;

  // The right size with another sum.
  callbacks.clear();
  EXPECT_EQ(berkeley_validchecksum(stream, mailbox_sum(2), total(lengths, 3)), 0);
  EXPECT_EQ(callbacks.reports(), std::vector<std::string>{"Invalid Checksum"});
  EXPECT_EQ(stream->checksum_valid, 1u);

  // A size inside a message.
  callbacks.clear();
  EXPECT_EQ(berkeley_validchecksum(stream, taken.first, total(lengths, 2) + lengths[2] / 2), 0);
  EXPECT_EQ(callbacks.reports(MM_WARNING), std::vector<std::string>{"Invalid Checksum length"});
  EXPECT_EQ(stream->checksum_valid, 0u);

  // Mail appended by another program meanwhile does not invalidate it.
  std::string file = read_file(path("box"));
  write_file(path("box"), file + foreign_message(9, "new mail\n"));
  EXPECT_EQ(berkeley_validchecksum(stream, taken.first, taken.second), 1);
  close(stream);

  // A message removed does.
  stream = open("box");
  ASSERT_EQ(stream->nmsgs, 4u);
  berkeley_setflag(stream, "1", "\\Deleted", 0);
  mail_expunge_deleted(stream);
  ASSERT_EQ(stream->nmsgs, 3u);
  callbacks.clear();
  EXPECT_EQ(berkeley_validchecksum(stream, taken.first, taken.second), 0);
  EXPECT_TRUE(callbacks.reported("Invalid Checksum length", MM_WARNING));
  close(stream);
}

TEST_F(LocalChecksumFile, AMailboxThatCannotBeReadAgainFailsAndLeavesItUnlocked) {
  write_mailbox(2);
  MAIL_STREAM* stream = open("box");
  ASSERT_NE(stream, nullptr);
  write_file(path("box"), "");  // shrank
  uint16_t sum = 1;
  uint32_t size = 1;
  EXPECT_EQ(checksum_mailbox(stream, &sum, &size), 0);
  EXPECT_EQ(sum, 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(callbacks.reported("110 Could not checksum mailbox", MM_ERROR));
  EXPECT_FALSE(stream_flag(stream, STREAM_LOCKED));
  EXPECT_EQ(stream->local, nullptr);
  close(stream);
}

}  // namespace
