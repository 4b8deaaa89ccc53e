/*
 * Checks how mail_read_flag_list turns flag list text into system flag bits and a mask of matched
 * user flags, and which error messages it reports. The fixture gives the stream a user flag table,
 * and check() runs one case and compares the returned bits, the written mask and the MM_ERROR
 * reports. The cases cover parentheses, letter case, spacing, null and empty text, unknown and cut
 * words, names past the first gap in the table, a call with no stream, and the length limit.
 */
#include "mailaccess/core/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailaccess/core/mail.h"
#include "tests/support/library_fixture.h"

namespace {

using mivo_test::LibraryTest;

struct FlagCase {
  const char* text;
  uint32_t bits;
  // Bit i stands for the stream's user_flags[i], so "Work" at index 1 gives 0x2 and "$Label1" plus
  // "Work" gives 0x3.
  uint32_t user_mask;
  std::vector<std::string> errors;
};

class FlagLists : public LibraryTest {
 protected:
  FlagLists() {
    // user_flags point into the FLAGS text as a driver leaves them; absent names end the list.
    stream.user_flags[0] = const_cast<char*>("$Label1");
    stream.user_flags[1] = const_cast<char*>("Work");
    stream.user_flags[2] = const_cast<char*>("junk");
    stream.user_flags[4] = const_cast<char*>("Hidden");  // after an absent name: never matched
  }
  void check(MAIL_STREAM* s, const FlagCase& c) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    callbacks.clear();
    // The mask starts as junk, so cases expecting 0 prove the mask is written even for null, empty
    // or refused text.
    uint32_t mask = 0xDEADu;
    EXPECT_EQ(mail_read_flag_list(s, c.text, &mask), c.bits);
    EXPECT_EQ(mask, c.user_mask);
    EXPECT_EQ(callbacks.reports(MM_ERROR), c.errors);
  }
  MAIL_STREAM stream{};
};

const FlagCase flag_cases[] = {
    {"(\\Seen \\Draft)", 0x21, 0, {}},
    {"\\Seen", 0x1, 0, {}},
    {"(\\seen \\DELETED \\Flagged \\answered)", 0xF, 0, {}},
    {"  \\Seen    \\Draft  ", 0x21, 0, {}},
    {"", 0, 0, {}},
    {nullptr, 0, 0, {}},
    {"()", 0, 0, {}},
    {"(\\Seen", 0, 0, {"Bad flag list"}},
    {"\\Seen)", 0, 0, {"Bad flag list"}},
    {"(", 0, 0, {"Bad flag list"}},
    {"\\SeenX \\Deleted", 0x2, 0, {}},  // a longer word is ignored without a message
    {"\\Recent \\Seen", 0x1, 0, {"Unknown flag: \\RECENT"}},
    {"\\", 0, 0, {"Unknown flag: \\"}},
    {"WORK", 0, 0x2, {}},
    {"(work $label1 \\Flagged)", 0x4, 0x3, {}},
    {"Junk", 0, 0x4, {}},
    {"Other Work", 0, 0x2, {"Unknown flag: OTHER"}},
    {"Hidden", 0, 0, {"Unknown flag: HIDDEN"}},
    {"Wor", 0, 0, {"Unknown flag: WOR"}},
};

// One shared fixture runs every row, and check() clears the callbacks first so each row sees only
// its own reports.
TEST_F(FlagLists, Table) {
  for (const FlagCase& c : flag_cases) check(&stream, c);
}

TEST_F(FlagLists, WithoutAStreamEveryUserFlagIsUnknown) {
  // With no stream there is no user flag table, so "Work" is reported as unknown while \Seen still
  // sets 0x1.
  check(nullptr, {"\\Seen Work", 0x1, 0, {"Unknown flag: WORK"}});
}

TEST_F(FlagLists, LongListsAreRefusedAndLongWordsCut) {
  std::string word(1000, 'x');
  // The 1000-letter word is reported upper-cased and cut to 80 characters.
  std::string cut = "Unknown flag: " + std::string(80, 'X');
  check(&stream, {word.c_str(), 0, 0, {cut}});
  // The 12 counts "\Seen", its space and "\Draft", so the text inside the parentheses is exactly
  // one below the limit.
  std::string list = "(\\Seen " + std::string(MAIL_FLAG_LIST_LIMIT - 1 - 12, ' ') + "\\Draft)";
  ASSERT_EQ(list.size() - 2, MAIL_FLAG_LIST_LIMIT - 1);
  check(&stream, {list.c_str(), 0x21, 0, {}});
  // One more space inside the parentheses pushes the text past the limit, and the whole list is
  // refused with no bits.
  list.insert(1, " ");
  check(&stream, {list.c_str(), 0, 0, {"Bad flag list"}});
}

}  // namespace
