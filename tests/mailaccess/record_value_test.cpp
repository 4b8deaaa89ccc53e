// Argument values of a recording file: one line each, whatever they hold.
#include <gtest/gtest.h>

#include <string>

#include "mailaccess/offline/record_value.h"

namespace {

// A raw value and its written form in the recording file.
struct ValueCase {
  std::string value;
  std::string written;
};

// Only '%', CR and LF become uppercase %XX escapes. Tab, high bytes and NUL pass through, so
// encoding round-trips and never emits a line break.
TEST(RecordValue, EncodesOnlyPercentAndLineEnds) {
  const ValueCase cases[] = {
      {"", ""},
      {"INBOX", "INBOX"},
      {"\\Seen", "\\Seen"},
      {"(\\Seen \\Deleted)", "(\\Seen \\Deleted)"},
      {"1:5,7", "1:5,7"},
      {"100%", "100%25"},
      {"%0A", "%250A"},
      {"a\nb", "a%0Ab"},
      {"a\r\nb", "a%0D%0Ab"},
      {"\n", "%0A"},
      {"tab\there", "tab\there"},
      {"\xff\xe9t\xe9", "\xff\xe9t\xe9"},
      {std::string("nul\0in", 6), std::string("nul\0in", 6)},
  };
  for (const ValueCase& c : cases) {
    EXPECT_EQ(record_encode_value(c.value), c.written) << c.value;
    EXPECT_EQ(record_decode_value(c.written), c.value) << c.written;
    EXPECT_EQ(record_encode_value(c.value).find_first_of("\r\n"), std::string::npos);
  }
}

// Hex digits may be lowercase. A '%' without two hex digits stays as it is, so "%%41" gives "%A",
// and "%2541" is decoded only once, to "%41".
TEST(RecordValue, DecodeLeavesStrayPercentSignsAlone) {
  const ValueCase cases[] = {
      {"%", "%"},          {"%4", "%4"},     {"%zz", "%zz"}, {"50%", "50%"},
      {"%2g", "%2g"},      {"%0a", "\n"},    {"%41", "A"},   {"%%41", "%A"},
      {"%2541", "%41"},    {"%0d%0A", "\r\n"}, {"%FF", "\xff"},
  };
  for (const ValueCase& c : cases) EXPECT_EQ(record_decode_value(c.value), c.written) << c.value;
}

}  // namespace
