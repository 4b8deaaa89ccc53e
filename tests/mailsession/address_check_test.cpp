/*
 * Tests the mail address checker in MailSession. Each parameterized case feeds one header line to
 * check_address_syntax and compares the returned code. For failing lines it also compares the
 * offset at which the returned rest pointer sits. Other tests pin the text shown for each code,
 * how is_single_word treats blanks, and a seeded random run in which the code must stay in range
 * and rest must stay within the line.
 */
#include "mailsession/address_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "mailsession/mail_session.h"

namespace {

// One parameter row: the line checked, the code it must yield, and where the checker must stop.
struct AddressCase {
  const char* line;
  int code;
  int rest_offset;  // where the failing address begins; ignored when code is 0
};

// gtest finds this overload by argument lookup, so a failing row is named by its quoted line
// rather than printed as raw struct bytes.
void PrintTo(const AddressCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class AddressSyntax : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressSyntax, AnswersTheCodeAndWhereTheFailingAddressBegins) {
  const AddressCase c = GetParam();
  const char* rest = nullptr;
  // The checker answers through its return value and through the rest out-pointer; rest starts
  // null so that a checker which never sets it shows up as a wrong offset.
  EXPECT_EQ(MailSession::check_address_syntax(c.line, &rest), c.code);
  if (c.code != ADDR_OK) {
    // The offset is the distance between two pointers into the same literal, so rest must point
    // inside c.line. On a mismatch the remaining text is streamed to show where the checker really
    // stopped.
    EXPECT_EQ(rest - c.line, c.rest_offset) << "rest: \"" << rest << '"';
  }
}

// Addresses from RFC 5322's grammar and its appendix examples that the checker accepts.
INSTANTIATE_TEST_SUITE_P(
    Valid, AddressSyntax,
    ::testing::Values(
        AddressCase{"user@example.com", ADDR_OK, 0},
        AddressCase{"localuser", ADDR_OK, 0},
        AddressCase{"John Doe <jdoe@machine.example>", ADDR_OK, 0},
        AddressCase{"Mary Smith <mary@x.test>, jdoe@example.org, Who? <one@y.test>", ADDR_OK, 0},
        AddressCase{"<boss@nil.test>, \"Giant; \\\"Big\\\" Box\" <sysservices@example.net>", ADDR_OK, 0},
        AddressCase{"\"Doe, John\" <john@example.com>", ADDR_OK, 0},
        AddressCase{"A Group:Ed Jones <c@a.test>,joe@where.test,John <jdoe@one.test>;", ADDR_OK, 0},
        AddressCase{"Friends: a@b, c@d;, e@f", ADDR_OK, 0},
        AddressCase{"Undisclosed recipients:;", ADDR_OK, 0},
        AddressCase{"undisclosed-recipients: ;", ADDR_OK, 0},
        AddressCase{"Pete(A nice \\) chap) <pete(his account)@silly.test(his host)>", ADDR_OK, 0},
        AddressCase{"jdoe@example.org (John Doe)", ADDR_OK, 0},
        AddressCase{"user@[192.168.0.1]", ADDR_OK, 0},
        AddressCase{"<@relay.example:user@example.com>", ADDR_OK, 0},
        AddressCase{"<[odd]@example.com>", ADDR_OK, 0},   // brackets are ordinary inside <>
        AddressCase{"<postmaster>, a@b", ADDR_OK, 0},      // a bare mailbox inside <>
        AddressCase{"  a@b  ,  c@d  ", ADDR_OK, 0},
        AddressCase{"G: <a@b>, <c>;", ADDR_OK, 0}));

// A failure inside the first address reports offset 0. A later address is reported at its own
// start: in "a@b, c@d@e" the offset is 5, the 'c' after ", ", and in "G: a@b, c@d" it is 8, the
// last member of the unclosed group. In "a@b," the offset is 4, the end of the line.
INSTANTIATE_TEST_SUITE_P(
    Invalid, AddressSyntax,
    ::testing::Values(
        AddressCase{"", ADDR_MISSING_ADDRESS, 0},
        AddressCase{" \t ", ADDR_MISSING_ADDRESS, 0},
        AddressCase{"a@b,", ADDR_MISSING_ADDRESS, 4},
        AddressCase{"a@b, , c@d", ADDR_MISSING_ADDRESS, 5},
        AddressCase{"\"Jo <jo@x.test>", ADDR_MISSING_QUOTE, 0},
        AddressCase{"a@b, jo\"", ADDR_MISSING_QUOTE, 5},
        AddressCase{"user@[192.168.0.1", ADDR_MISSING_BRACKET, 0},
        AddressCase{"a@", ADDR_MISSING_HOST, 0},
        AddressCase{"<a@>", ADDR_MISSING_HOST, 0},
        AddressCase{"a@ , b@c", ADDR_MISSING_HOST, 0},
        AddressCase{"a@b (no end", ADDR_MISSING_PAREN, 0},
        AddressCase{"<a@b", ADDR_MISSING_ANGLE, 0},
        AddressCase{"Jo <", ADDR_MISSING_ANGLE, 0},
        AddressCase{"Jo <a, b@c>", ADDR_MISSING_ANGLE, 0},
        AddressCase{"a@b\\", ADDR_BAD_ESCAPE, 0},
        AddressCase{"a@b>", ADDR_EXTRA_ANGLE, 0},
        AddressCase{"x@y, a>", ADDR_MISSING_OPEN_ANGLE, 5},
        AddressCase{"a)", ADDR_MISSING_OPEN_PAREN, 0},
        AddressCase{"a]", ADDR_MISSING_OPEN_BRACKET, 0},
        AddressCase{"G: a@b, c@d", ADDR_MISSING_GROUP_END, 8},
        AddressCase{"G: <a@b>", ADDR_MISSING_GROUP_END, 3},
        AddressCase{"G: <a> x", ADDR_MISSING_GROUP_END, 3},
        AddressCase{"<@relay.example user@example.com>", ADDR_BAD_ROUTE, 0},
        AddressCase{"<@relay.example:>", ADDR_BAD_ROUTE, 0},
        AddressCase{"<@relay.example:", ADDR_MISSING_ANGLE, 0},
        AddressCase{"@example.com", ADDR_MISSING_FIELD, 0},
        AddressCase{"a@b;c", ADDR_SPURIOUS_DELIMITER, 0},
        AddressCase{"<a@b> c", ADDR_SPURIOUS_DELIMITER, 0},
        AddressCase{"<a> c", ADDR_SPURIOUS_DELIMITER, 0},
        AddressCase{"<>", ADDR_EMPTY_ANGLE, 0},
        AddressCase{"Jo < >", ADDR_EMPTY_ANGLE, 0},
        AddressCase{"John Smith, a@b", ADDR_BAD_PERSONAL_NAME, 0},
        AddressCase{"a b@c", ADDR_BAD_PERSONAL_NAME, 0},
        // a quoted local part with a blank is valid mail syntax, but the checker takes only one word there
        AddressCase{"\"john smith\"@example.com", ADDR_BAD_PERSONAL_NAME, 0},
        AddressCase{"a@b, c@d@e", ADDR_TOO_MANY_ATS, 5}));

// Code 0 maps to "no error" and 19 to the too-many-@ text. Code 17 reuses the text of 16. Codes
// past the table, such as 21, and negative codes such as -1, fall back to the general text.
TEST(AddressErrorText, CodesAboveTheTableShowTheGeneralText) {
  EXPECT_STREQ(MailSession::address_error_text(0), "no error");
  EXPECT_STREQ(MailSession::address_error_text(19), "Address syntax error: Too many @'s found.");
  EXPECT_STREQ(MailSession::address_error_text(17), MailSession::address_error_text(16));
  EXPECT_STREQ(MailSession::address_error_text(21), "Address syntax error");
  EXPECT_STREQ(MailSession::address_error_text(-1), "Address syntax error");
}

// is_single_word takes a begin/end range. The blanks around "word" do not split it, the blank
// between "two" and "words" does, and an empty range counts as one word.
TEST(AddressSingleWord, TrailingBlanksAreAllowedInnerOnesAreNot) {
  const char* text = "  word  ";
  EXPECT_TRUE(is_single_word(text, text + std::strlen(text)));
  const char* two = " two words";
  EXPECT_FALSE(is_single_word(two, two + std::strlen(two)));
  const char* empty = "";
  EXPECT_TRUE(is_single_word(empty, empty));
}

// Random lines over the characters that matter: the checker ends, and its rest
// always points into the line.
TEST(AddressSyntax, RandomLinesEndInsideTheLine) {
  // A fixed seed makes every failing line reproducible from run to run.
  std::mt19937 rng(5322);
  // Letters, blanks, a tab and a dot, together with every delimiter the checker treats specially,
  // so that most random lines reach an error path.
  const char alphabet[] = "ab@<>()[]\":;,\\ \t.";
  for (int i = 0; i < 20000; ++i) {
    // Lengths run from 0 to 23, so empty lines are included.
    std::string line(rng() % 24, ' ');
    // sizeof counts the terminating NUL, which the minus one leaves out of the draw.
    for (char& c : line) c = alphabet[rng() % (sizeof alphabet - 1)];
    const char* rest = nullptr;
    const int code = MailSession::check_address_syntax(line.c_str(), &rest);
    ASSERT_GE(code, 0);
    ASSERT_LT(code, ADDR_ERROR_COUNT);
    // The test demands that no line over this alphabet produces ADDR_MISSING_DOMAIN.
    ASSERT_NE(code, ADDR_MISSING_DOMAIN);
    ASSERT_GE(rest, line.c_str());
    // rest may equal the end of the line, as it does for "a@b,".
    ASSERT_LE(rest, line.c_str() + line.size());
  }
}

}  // namespace
