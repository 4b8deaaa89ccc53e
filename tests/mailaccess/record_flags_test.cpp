// Flag changes while disconnected: the flag-list parser, what reaches the
// cache, and what is recorded.
#include <gtest/gtest.h>

#include "mailaccess/core/fetch.h"
#include "mailaccess/core/flags.h"
#include "tests/mailaccess/record_test_fixture.h"

namespace mivo_test {
namespace {

// One input to the flag-list parser, with the system-flag mask, the user-flag bit mask and the
// MM_ERROR reports it should produce.
struct FlagListCase {
  const char* text;
  uint32_t system;
  uint32_t user;
  std::vector<std::string> reports;
};

// Names match case-insensitively and only as whole words, so "\\Seenx" sets nothing. An unbalanced
// parenthesis rejects the whole list with "Bad flag list" and no flags. User flags become bits by
// their position in the stream's names: "$Work" is 0x1 and "Later" is 0x2, so "($WORK \\Seen
// Later)" gives 0x3. Unknown words are reported in upper case, and \Recent counts as unknown.
TEST_F(RecordTest, FlagListParser) {
  // The stream is needed for its user-flag names, "$Work" and "Later", set by online().
  online(1);
  const FlagListCase cases[] = {
      {"(\\Seen \\Deleted)", MAIL_FLAG_SEEN | MAIL_FLAG_DELETED, 0, {}},
      {"\\SEEN", MAIL_FLAG_SEEN, 0, {}},
      {"\\flagged \\answered \\draft", MAIL_FLAG_FLAGGED | MAIL_FLAG_ANSWERED | MAIL_FLAG_DRAFT, 0, {}},
      {"\\Seenx", 0, 0, {}},
      {"\\Seen \\Deletedly", MAIL_FLAG_SEEN, 0, {}},
      {"(\\Seen", 0, 0, {"Bad flag list"}},
      {"\\Seen)", 0, 0, {"Bad flag list"}},
      {"later", 0, 0x2, {}},
      {"($WORK \\Seen Later)", MAIL_FLAG_SEEN, 0x3, {}},
      {"Unheard \\Recent", 0, 0, {"Unknown flag: UNHEARD", "Unknown flag: \\RECENT"}},
      {"", 0, 0, {}},
      {"()", 0, 0, {}},
  };
  for (const FlagListCase& c : cases) {
    SCOPED_TRACE(c.text);
    callbacks.clear();
    // Starting from 99 shows the parser writes the user mask on every call, including 0 for empty
    // input and "()".
    uint32_t user = 99;
    EXPECT_EQ(record_read_flag_list(stream, c.text, &user), c.system);
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(callbacks.reports(MM_ERROR), c.reports);
  }
  uint32_t user = 99;
  // Null text yields no flags and still clears the user mask.
  EXPECT_EQ(record_read_flag_list(stream, nullptr, &user), 0u);
  EXPECT_EQ(user, 0u);
  // The 200-character unknown word is cut to 80 characters in the report, while the valid \Seen
  // before it still counts.
  std::string long_word = "\\Seen " + std::string(200, 'x');
  callbacks.clear();
  EXPECT_EQ(record_read_flag_list(stream, long_word.c_str(), &user), MAIL_FLAG_SEEN);
  EXPECT_EQ(callbacks.reports(), (std::vector<std::string>{"Unknown flag: " + std::string(80, 'X')}));
}

// Traced per message: 2 to 4 get Seen, Flagged and Answered. Then 3 loses Flagged, 5 gains
// Deleted, and 4 loses Seen. So Seen ends on 2 and 3, Flagged on 2 and 4, Answered on 2 to 4, and
// Deleted on 5 only.
TEST_F(RecordTest, SetAndClearReachTheCacheOfTheSelectedMessagesOnly) {
  recording(5);
  ASSERT_EQ(record_setflag(stream, "2:4", "(\\Seen \\Flagged \\Answered)", 0), 1);
  ASSERT_EQ(record_clearflag(stream, "3", "\\Flagged", 0), 1);
  ASSERT_EQ(record_set1flag(stream, "5", "\\Deleted", 0), 1);
  ASSERT_EQ(record_clear1flag(stream, "4", "\\Seen", 0), 1);
  // Reads field f of messages 1 to 5 in order, so each row lines up with the traced expectations.
  auto row = [&](ELT_FIELD f) {
    std::vector<bool> out;
    for (uint32_t i = 1; i <= 5; ++i) out.push_back(flag(i, f));
    return out;
  };
  EXPECT_EQ(row(ELT_SEEN), (std::vector<bool>{false, true, true, false, false}));
  EXPECT_EQ(row(ELT_FLAGGED), (std::vector<bool>{false, true, false, true, false}));
  EXPECT_EQ(row(ELT_ANSWERED), (std::vector<bool>{false, true, true, true, false}));
  EXPECT_EQ(row(ELT_DELETED), (std::vector<bool>{false, false, false, false, true}));
  // Each record is the call name, a count line of 2, a typed sequence line, a typed string line
  // holding the flag text as given, and a blank line.
  EXPECT_EQ(records(),
            "setflag\n2\nsequence:2:4\nstring:(\\Seen \\Flagged \\Answered)\n\n"
            "clearflag\n2\nsequence:3\nstring:\\Flagged\n\n"
            "set1flag\n2\nsequence:5\nstring:\\Deleted\n\n"
            "clear1flag\n2\nsequence:4\nstring:\\Seen\n\n");
  // Every accepted change is also logged at MM_INFO with its sequence and flag text.
  EXPECT_TRUE(callbacks.reported("setflag: sequence 2:4, flag = (\\Seen \\Flagged \\Answered)", MM_INFO));
  EXPECT_TRUE(callbacks.reported("clear1flag: sequence 4, flag = \\Seen", MM_INFO));
}

// A list naming only user flags is refused with 0 and nothing is recorded. \Draft with a user flag
// is accepted and recorded but changes none of the checked cache words.
TEST_F(RecordTest, UserFlagsAloneAreRejectedAndDraftIsRecordedOnly) {
  recording(3);
  EXPECT_EQ(record_setflag(stream, "1", "($Work Later)", 0), 0);
  EXPECT_TRUE(callbacks.reported("setflag: Rejected - Illegal Flags, ($Work Later)", MM_INFO));
  EXPECT_EQ(record_clearflag(stream, "1", "$Work", 0), 0);
  EXPECT_TRUE(callbacks.reported("clearflag: Rejected - Illegal FLAGS, $Work", MM_INFO));
  EXPECT_EQ(record_set1flag(stream, "1", "Later", 0), 0);
  EXPECT_EQ(record_clear1flag(stream, "1", "Later", 0), 0);
  EXPECT_TRUE(callbacks.reported("clear1flag: Rejected - Illegal Flags, Later", MM_INFO));
  EXPECT_EQ(records(), "");

  // A copy taken before the call, to compare the element's flag words after it.
  CACHE_ELEMENT before = *mail_elt(stream, 2);
  ASSERT_EQ(record_setflag(stream, "2", "\\Draft $Work", 0), 1);
  CACHE_ELEMENT* after = mail_elt(stream, 2);
  EXPECT_EQ(after->time_flags, before.time_flags);
  EXPECT_EQ(after->state_date & ~elt_field_max(ELT_SEQUENCE) << ELT_SEQUENCE.shift,
            before.state_date & ~elt_field_max(ELT_SEQUENCE) << ELT_SEQUENCE.shift);
  EXPECT_EQ(after->user_flags, before.user_flags);
  EXPECT_EQ(records(), "setflag\n2\nsequence:2\nstring:\\Draft $Work\n\n");
}

// Message numbers outside 1 to 3, or not numeric, are refused with an MM_INFO report. UIDs the
// cache lacks fail without one.
TEST_F(RecordTest, BadSequencesAndUnknownUidsRecordNothing) {
  recording(3);
  EXPECT_EQ(record_setflag(stream, "7", "\\Seen", 0), 0);
  EXPECT_TRUE(callbacks.reported("setflag: Rejected - Illegal sequence 7", MM_INFO));
  EXPECT_EQ(record_set1flag(stream, "x", "\\Seen", 0), 0);
  EXPECT_TRUE(callbacks.reported("set1flag: Rejected - Illegal sequence x", MM_INFO));
  EXPECT_EQ(record_clearflag(stream, "0", "\\Seen", 0), 0);
  EXPECT_TRUE(callbacks.reported("clearflag: Rejected - Illegal sequence 0", MM_INFO));
  callbacks.clear();
  // UIDs the cache does not hold select nothing: the change fails without a word.
  EXPECT_EQ(record_setflag(stream, "500:600", "\\Seen", FT_UID), 0);
  EXPECT_EQ(record_copy(stream, "500", "Archive", FT_UID), 0);
  EXPECT_EQ(callbacks.reports(MM_INFO), std::vector<std::string>{});
  EXPECT_EQ(records(), "");
  // A selection far longer than any fixed buffer is logged and recorded whole.
  std::string many;
  // Builds "1:3,1:3,…" with 3000 ranges: 3 + 2999 × 4 = 11999 characters.
  for (int i = 0; i < 3000; ++i) many += (i ? ",1:3" : "1:3");
  ASSERT_EQ(record_setflag(stream, many.c_str(), "\\Seen", 0), 1);
  EXPECT_EQ(records(), "setflag\n2\nsequence:" + many + "\nstring:\\Seen\n\n");
  EXPECT_TRUE(callbacks.reported("setflag: sequence " + many + ", flag = \\Seen", MM_INFO));
}

// Fixture UIDs are 10 × n, so UID 30 is message 3. The record names sequence 3 and set1flag,
// showing the UID was turned into a message number.
TEST_F(RecordTest, GenericFlagCallsReachTheRecordDriver) {
  recording(3);
  ASSERT_EQ(mail_set_one_flag(stream, "30", "\\Flagged", FT_UID), 1);
  EXPECT_TRUE(flag(3, ELT_FLAGGED));
  EXPECT_EQ(records(), "set1flag\n2\nsequence:3\nstring:\\Flagged\n\n");
}

}  // namespace
}  // namespace mivo_test
