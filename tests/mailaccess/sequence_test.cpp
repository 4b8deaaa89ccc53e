/*
 * Checks that mail_select_sequence, mail_select_sequence_with_uids and mail_select_uid_sequence
 * mark exactly the expected messages with ELT_SEQUENCE, or fail with the exact error text. Each
 * case is a SequenceCase run through Sequences::check. check first sets the mark on every message,
 * so any mark a parse fails to clear shows up. It then compares the result code, the marked
 * message numbers and the error reports. The tables cover reversed ranges, "*", duplicates, stray
 * commas, empty text, numbers past 32 bits, and UID ranges that fall between known UIDs.
 */
#include "mailaccess/core/sequence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_stream.h"

namespace {

using mivo_test::FakeStreamTest;
using Msgnos = std::vector<uint32_t>;

// text is the sequence to parse, ok the expected return value, and selected the marked message
// numbers in ascending order.
struct SequenceCase {
  const char* text;
  int ok;
  Msgnos selected;
  const char* error;  // reported at level 2 when ok is 0
};

class Sequences : public FakeStreamTest {
 protected:
  void check(int (*select)(MAIL_STREAM*, const char*), const SequenceCase& c) {
    SCOPED_TRACE(c.text);
    // Marks left from an earlier parse must not survive.
    for (uint32_t i = 1; i <= stream->nmsgs; ++i) elt_set(mail_elt(stream, i), ELT_SEQUENCE, 1);
    // Cleared so that only reports from this one parse are counted.
    callbacks.clear();
    EXPECT_EQ(select(stream, c.text), c.ok);
    if (c.ok) {
      EXPECT_EQ(selected(), c.selected);
      // A successful parse reports nothing at any level, not only no errors.
      EXPECT_TRUE(callbacks.reports().empty());
    } else {
      EXPECT_EQ(callbacks.reports(MM_ERROR), std::vector<std::string>{c.error});
    }
  }
};

// These cases run on five messages. "*" means 5, so "*:2" is 2:5; a reversed range like "5:3" is
// taken low to high; repeats mark once; a trailing comma is accepted but a leading one is not; and
// "" succeeds with nothing marked.
const SequenceCase msgno_cases[] = {
    {"5:3", 1, {3, 4, 5}, nullptr},
    {"1,3:5,*", 1, {1, 3, 4, 5}, nullptr},
    {"*:2", 1, {2, 3, 4, 5}, nullptr},
    {"2,2,2:2", 1, {2}, nullptr},
    {"4,", 1, {4}, nullptr},
    {"", 1, {}, nullptr},
    {"0", 0, {}, "Sequence invalid"},
    {"6", 0, {}, "Sequence invalid"},
    {"x", 0, {}, "Sequence invalid"},
    {",1", 0, {}, "Sequence invalid"},
    {"-1", 0, {}, "Sequence invalid"},
    {"4294967297", 0, {}, "Sequence invalid"},  // 2^32 + 1 must not wrap to message 1
    {"99999999999999999999999", 0, {}, "Sequence invalid"},
    {"1;2", 0, {}, "Sequence syntax error"},
    {"1 2", 0, {}, "Sequence syntax error"},
    {"1:2;3", 0, {}, "Sequence range syntax error"},
    {"1:2:3", 0, {}, "Sequence range syntax error"},
    {"1:6", 0, {}, "Sequence range invalid"},
    {"1:0", 0, {}, "Sequence range invalid"},
    {"1:", 0, {}, "Sequence range invalid"},
    {"2:4294967298", 0, {}, "Sequence range invalid"},
};

TEST_F(Sequences, MessageNumbers) {
  open(5);
  for (const SequenceCase& c : msgno_cases) check(mail_select_sequence, c);
}

// With no messages "*" has no value, and even "1" is out of range.
TEST_F(Sequences, StarOnAnEmptyMailboxHasNoMaximum) {
  open(0);
  EXPECT_EQ(mail_select_sequence(stream, "*"), 0);
  EXPECT_TRUE(callbacks.reported("No messages, so no maximum message number", MM_ERROR));
  callbacks.clear();
  EXPECT_EQ(mail_select_sequence(stream, "1"), 0);
  EXPECT_TRUE(callbacks.reported("Sequence invalid", MM_ERROR));
}

TEST_F(Sequences, WithUidsMarksOnlyMessagesWhoseUidIsKnown) {
  // A UID of 0 counts as unknown, so messages 2 and 5 can never be marked. "2" still succeeds,
  // with nothing marked.
  open(5, {10, 0, 12, 13, 0});
  check(mail_select_sequence_with_uids, {"1:5", 1, {1, 3, 4}, nullptr});
  check(mail_select_sequence_with_uids, {"2", 1, {}, nullptr});
  check(mail_select_sequence_with_uids, {"0", 0, {}, "Sequence invalid"});
  EXPECT_EQ(fake.count("uid"), 0u);  // the cached UIDs decide, the driver is not asked
}

// The cases use UIDs 10, 11, 12, 20 and 30. "11:20" covers messages 2 to 4 in either order, "*" is
// the highest UID 30, and "15,21:29" hits no UID yet succeeds. 4294967295 is accepted as a range
// end, while 4294967296 is rejected.
const SequenceCase uid_cases[] = {
    {"11:20", 1, {2, 3, 4}, nullptr},
    {"20:11", 1, {2, 3, 4}, nullptr},
    {"30", 1, {5}, nullptr},
    {"*", 1, {5}, nullptr},
    {"12:*", 1, {3, 4, 5}, nullptr},
    {"1:10,25:4294967295", 1, {1, 5}, nullptr},
    {"15,21:29", 1, {}, nullptr},
    {"0", 0, {}, "UID sequence invalid"},
    {"4294967306", 0, {}, "UID sequence invalid"},  // 2^32 + 10 must not wrap to UID 10
    {"a", 0, {}, "UID sequence invalid"},
    {"1;2", 0, {}, "UID sequence syntax error"},
    {"1:0", 0, {}, "UID sequence range invalid"},
    {"1:4294967296", 0, {}, "UID sequence range invalid"},
    {"1:2;3", 0, {}, "UID sequence range syntax error"},
};

TEST_F(Sequences, Uids) {
  open(5, {10, 11, 12, 20, 30});
  for (const SequenceCase& c : uid_cases) check(mail_select_uid_sequence, c);
}

TEST_F(Sequences, UidsComeFromTheDriver) {
  open(3, {1, 2, 3});
  // Selection follows these UIDs (7, 8, 9), not the 1, 2, 3 given to open, so "8:9" marks messages
  // 2 and 3.
  fake.uids = {{1, 7}, {2, 8}, {3, 9}};
  check(mail_select_uid_sequence, {"8:9", 1, {2, 3}, nullptr});
}

TEST_F(Sequences, UidStarOnAnEmptyMailboxIsTheLastUid) {
  open(0);
  // For UIDs, "*" on an empty mailbox resolves to uid_last and succeeds silently, unlike the
  // message-number "*" above.
  stream->uid_last = 41;
  EXPECT_EQ(mail_uid_sequence_maximum(stream), 41u);
  EXPECT_EQ(mail_select_uid_sequence(stream, "*"), 1);
  EXPECT_TRUE(callbacks.reports().empty());
}

}  // namespace
