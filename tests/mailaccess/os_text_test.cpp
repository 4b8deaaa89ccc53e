/*
 * Checks the byte-level text helpers: case-blind search, mailbox wildcard matching, digit
 * counting, ASCII case change and copies. Search and both matches return 1 or 0.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mailaccess/os/os.h"

namespace {

struct SearchCase {
  const char* buffer;
  const char* pattern;
  int found;
};

// Both bytes are compared with bit 0x20 cleared, letters or not; a pattern longer than the buffer
// never matches.
TEST(OsText, SearchIgnoresBit0x20) {
  const SearchCase cases[] = {
      {"my inbox", "INBOX", 1}, {"my inbox", "inbox", 1},
      {"my inbo", "INBOX", 0},  {"x@y", "x`y", 1},  // "@" and "`" differ only in that bit
      {"abc", "abcd", 0},       {"abc", "abc", 1},
      {"aaab", "aab", 1},       {"abcdefgh", "h", 1},
      {"abcdefgh", "a", 1},     {"abcdefgh", "fgh", 1},
      {"abcdefgh", "fgi", 0},   {"0123456789abcdef", "DEF", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_search(c.buffer, static_cast<int32_t>(std::strlen(c.buffer)), c.pattern,
                          static_cast<int32_t>(std::strlen(c.pattern))),
              c.found)
        << c.buffer << " / " << c.pattern;
  }
}

TEST(OsText, SearchFindsThePatternAtEveryOffset) {
  // A 12-byte buffer takes KeY at offsets 0 to 8, the last of which ends the buffer.
  for (int at = 0; at < 9; ++at) {
    std::string buffer(12, '.');
    buffer.replace(static_cast<std::size_t>(at), 3, "KeY");
    EXPECT_EQ(text_search(buffer.data(), static_cast<int32_t>(buffer.size()), "key", 3), 1) << at;
  }
}

TEST(OsText, SearchWithEmptyOrAbsentArgumentsFindsNothing) {
  EXPECT_EQ(text_search("", 0, "a", 1), 0);
  EXPECT_EQ(text_search("abc", 3, "", 0), 0);
  EXPECT_EQ(text_search(nullptr, 3, "a", 1), 0);
  EXPECT_EQ(text_search("abc", 3, nullptr, 1), 0);
  // A negative length counts as absent, the same as a null or empty argument.
  EXPECT_EQ(text_search("abc", -1, "a", 1), 0);
}

struct MatchCase {
  const char* name;
  const char* pattern;
  char delimiter;
  int match;
};

TEST(OsText, WildcardMatch) {
  const MatchCase cases[] = {
      {"a/b", "%", '/', 0},       {"a/b", "*", '/', 1},   {"abc", "a%c", '/', 1},
      {"a/b", "%/b", '/', 1},     {"a/b", "%/%", '/', 1}, {"a/b/c", "%/%", '/', 0},
      {"a/b/c", "a/*", '/', 1},   {"a/b", "%", 0, 1},     {"INBOX", "inbox", '/', 0},
      {"INBOX", "INBOX", '/', 1}, {"", "*", '/', 1},      {"", "", '/', 1},
      {"a", "", '/', 0},          {"abc", "a*c", '/', 1}, {"abd", "a*c", '/', 0},
      {"a/c", "a%c", '/', 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text_wildcard_match(c.name, c.pattern, c.delimiter), c.match) << c.name << " / " << c.pattern;
}

TEST(OsText, DirectoryMatch) {
  // Answers whether names one delimiter below name could match: a fits a/% but not %, which cannot
  // pass the delimiter, and mail fits %/x but not mail itself.
  const MatchCase cases[] = {
      {"a", "*", '/', 1},     {"a", "", '/', 0},        {"a", "a/%", '/', 1},     {"a", "b/%", '/', 0},
      {"a", "%", '/', 0},     {"", "%", '/', 1},        {"a/", "%/%", '/', 1},    {"mail", "%/x", '/', 1},
      {"mail", "ma", '/', 0}, {"mail", "mail", '/', 0}, {"a/b", "%/%/x", '/', 1}, {"a/b", "%/c/x", '/', 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text_directory_match(c.name, c.pattern, c.delimiter), c.match) << c.name << " / " << c.pattern;
}

TEST(OsText, DigitCount) {
  const std::pair<uint32_t, int> cases[] = {{0, 1},         {9, 1},           {10, 2},
                                            {999999999, 9}, {1000000000, 10}, {4294967295u, 10}};
  for (const auto& [n, digits] : cases) EXPECT_EQ(text_digit_count(n), digits) << n;
}

TEST(OsText, CaseChangeTouchesOnlyAsciiLetters) {
  // Both change the buffer in place and return it, so text_lower works on the upper-cased text;
  // the bytes 0xFF and 0xE9 stay as they are.
  char text[] = "Ab1-z\xff\xe9";
  EXPECT_STREQ(text_upper(text), "AB1-Z\xff\xe9");
  EXPECT_STREQ(text_lower(text), "ab1-z\xff\xe9");
}

TEST(OsText, CopyAndMinMax) {
  EXPECT_EQ(text_copy(nullptr), nullptr);
  char* copy = text_copy("mail");
  EXPECT_STREQ(copy, "mail");
  os_free(&copy);
  EXPECT_EQ(value_min(-3, 2), -3);
  EXPECT_EQ(value_max(-3, 2), 2);
}

}  // namespace
