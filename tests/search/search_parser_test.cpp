// The parser's pipeline: case, '~' runs, blanks, parentheses, the two
// tokeniser states and every error code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgwindows/search/language/search_filter.h"

namespace {

// A term written as text|conjunction|group position|negation|group negation|argument kind|IMAP level.
std::string describe(const FilterTerm& t) {
  return t.text + "|" + std::to_string(t.conjunction) + "|" + std::to_string(t.group_position) + "|" +
         std::to_string(t.negation) + "|" + std::to_string(t.group_negation) + "|" +
         std::to_string(t.argument_kind) + "|" + std::to_string(t.imap_level);
}

std::vector<std::string> describe_all(const FilterTerm* list) {
  std::vector<std::string> out;
  for (; list; list = list->next) out.push_back(describe(*list));
  return out;
}

struct TermCase {
  const char* expression;
  std::vector<std::string> terms;
};

class ParserTerms : public ::testing::TestWithParam<TermCase> {};

TEST_P(ParserTerms, BuildsTheTermsOfTheExpression) {
  const TermCase& c = GetParam();
  // Parsing needs neither a session nor a target, so both are null.
  SearchFilter filter(nullptr, nullptr);
  filter.set_expression(c.expression);
  ASSERT_TRUE(filter.parse()) << c.expression << ": " << filter.error() << " " << filter.error_text();
  EXPECT_EQ(filter.error(), PARSE_OK);
  EXPECT_EQ(describe_all(filter.terms()), c.terms) << c.expression;
}

// Text and date fields are quoted and upper-cased, while numbers and KEYWORD values are not
// quoted. A group of one term carries its '~' on the term itself, so ~(~FROM x) ends up plain.
INSTANTIATE_TEST_SUITE_P(
    Table, ParserTerms,
    ::testing::Values(
        // Case: everything is upper-cased, quoted fields included.
        TermCase{"from smith", {"FROM \"SMITH\"|1|1|1|1|2|2"}},
        TermCase{"from x or seen", {"FROM \"X\"|1|1|1|1|2|2", "SEEN|3|1|1|1|1|2"}},
        TermCase{"FROM \"a b\"", {"FROM \"A B\"|1|1|1|1|2|2"}},
        TermCase{"LARGER 5000", {"LARGER 5000|1|1|1|1|2|3"}},
        TermCase{"keyword $Label1", {"KEYWORD $LABEL1|1|1|1|1|2|2"}},
        TermCase{"SINCE yesterday", {"SINCE \"YESTERDAY\"|1|1|1|1|3|2"}},
        TermCase{"SENTON 1-Jan-2026", {"SENTON \"1-JAN-2026\"|1|1|1|1|3|3"}},
        TermCase{"DURING lastweek", {"DURING \"LASTWEEK\"|1|1|1|1|3|2"}},
        TermCase{"HEADER \"X-Priority: 1\"", {"HEADER \"X-PRIORITY: 1\"|1|1|1|1|2|2"}},
        TermCase{"SENDER list", {"SENDER \"LIST\"|1|1|1|1|2|2"}},
        // By characters, not bytes: Müller, łódź and Ωμέγα take their capitals; ß has none of its own.
        TermCase{"FROM M\xC3\xBCller", {"FROM \"M\xC3\x9CLLER\"|1|1|1|1|2|2"}},
        TermCase{"subject \"\xC5\x82\xC3\xB3" "d\xC5\xBA stra\xC3\x9F" "e\"",
                 {"SUBJECT \"\xC5\x81\xC3\x93" "D\xC5\xB9 STRA\xC3\x9F" "E\"|1|1|1|1|2|2"}},
        TermCase{"BODY \xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1",
                 {"BODY \"\xCE\xA9\xCE\x9C\xCE\x88\xCE\x93\xCE\x91\"|1|1|1|1|2|2"}},
        // '~' runs: odd is NOT, even is nothing, blanks after it go.
        TermCase{"~SEEN", {"SEEN|1|1|2|1|1|2"}},
        TermCase{"~~~SEEN", {"SEEN|1|1|2|1|1|2"}},
        TermCase{"~~SEEN", {"SEEN|1|1|1|1|1|2"}},
        TermCase{"~ SEEN", {"SEEN|1|1|2|1|1|2"}},
        TermCase{"~~  SEEN", {"SEEN|1|1|1|1|1|2"}},
        TermCase{"SUBJECT \"a~b\"", {"SUBJECT \"A~B\"|1|1|1|1|2|2"}},
        TermCase{"SUBJECT \"~~\" AND ~~~~~DELETED", {"SUBJECT \"~~\"|1|1|1|1|2|2", "DELETED|2|1|2|1|1|2"}},
        // Blanks, tabs, and control characters count as blanks.
        TermCase{"   SEEN \t  AND\t\tDELETED", {"SEEN|1|1|1|1|1|2", "DELETED|2|1|1|1|1|2"}},
        TermCase{"SEEN\r\nAND\nDELETED", {"SEEN|1|1|1|1|1|2", "DELETED|2|1|1|1|1|2"}},
        TermCase{"FROM\x01x\x7fOR\x1bSEEN", {"FROM \"X\"|1|1|1|1|2|2", "SEEN|3|1|1|1|1|2"}},
        // Parentheses and groups.
        TermCase{"(FROM x)", {"FROM \"X\"|1|1|1|1|2|2"}},
        TermCase{"( FROM x )", {"FROM \"X\"|1|1|1|1|2|2"}},
        TermCase{"(FROM x OR TO y)", {"FROM \"X\"|1|2|1|1|2|2", "TO \"Y\"|3|4|1|1|2|2"}},
        TermCase{"~(FROM x OR TO y)", {"FROM \"X\"|1|2|1|3|2|2", "TO \"Y\"|3|4|1|1|2|2"}},
        TermCase{"~(~FROM x OR TO y)", {"FROM \"X\"|1|2|2|3|2|2", "TO \"Y\"|3|4|1|1|2|2"}},
        TermCase{"(~SEEN OR FLAGGED)", {"SEEN|1|2|2|1|1|2", "FLAGGED|3|4|1|1|1|2"}},
        TermCase{"~(SEEN)", {"SEEN|1|1|2|1|1|2"}},
        // A field keyword alone in its parentheses is negated like one without field.
        TermCase{"~(FROM x)", {"FROM \"X\"|1|1|2|1|2|2"}},
        TermCase{"~(~FROM x)", {"FROM \"X\"|1|1|1|1|2|2"}},
        TermCase{"(~FROM x) OR ~(DURING lastweek) AND SEEN",
                 {"FROM \"X\"|1|1|2|1|2|2", "DURING \"LASTWEEK\"|3|1|2|1|3|2", "SEEN|2|1|1|1|1|2"}},
        TermCase{"~(~SEEN)", {"SEEN|1|1|1|1|1|2"}},
        TermCase{"(~SEEN)", {"SEEN|1|1|2|1|1|2"}},
        TermCase{"SEEN AND (FROM x OR SUBJECT y OR TO z) OR DELETED",
                 {"SEEN|1|1|1|1|1|2", "FROM \"X\"|2|2|1|1|2|2", "SUBJECT \"Y\"|3|3|1|1|2|2",
                  "TO \"Z\"|3|4|1|1|2|2", "DELETED|3|1|1|1|1|2"}},
        TermCase{"(SEEN OR DELETED)", {"SEEN|1|2|1|1|1|2", "DELETED|3|4|1|1|1|2"}},
        TermCase{"FROM (x) AND SEEN", {"FROM \"X\"|1|1|1|1|2|2", "SEEN|2|1|1|1|1|2"}},
        TermCase{"(SEEN OR FROM \"a)\")", {"SEEN|1|2|1|1|1|2", "FROM \"A)\"|3|4|1|1|2|2"}},
        TermCase{"FROM \"(x\" AND SEEN", {"FROM \"(X\"|1|1|1|1|2|2", "SEEN|2|1|1|1|1|2"}},
        // The earlier parse of the same filter leaves nothing behind.
        TermCase{"SEEN OR ~(FROM x AND TO y)", {"SEEN|1|1|1|1|1|2", "FROM \"X\"|3|2|1|3|2|2", "TO \"Y\"|2|4|1|1|2|2"}}));

struct ErrorCase {
  const char* expression;
  int32_t code;
  std::string text;
};

class ParserErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ParserErrors, RefusesWithTheCodeAndText) {
  const ErrorCase& c = GetParam();
  SearchFilter filter(nullptr, nullptr);
  // Parsing SEEN first shows that a failed parse discards the earlier list rather than leaving it
  // to be taken.
  filter.set_expression("SEEN");
  ASSERT_TRUE(filter.parse());
  filter.set_expression(c.expression);
  EXPECT_FALSE(filter.parse()) << c.expression;
  EXPECT_EQ(filter.error(), c.code) << c.expression;
  EXPECT_EQ(filter.error_text(), c.text) << c.expression;
  // A failed parse leaves no list of the earlier expression to be taken.
  EXPECT_EQ(filter.terms(), nullptr);
  EXPECT_EQ(filter.take_terms(), nullptr);
  // The failing expression is still kept as the filter's expression.
  EXPECT_STREQ(filter.expression(), c.expression);
}

std::string repeated(char c, std::size_t n) { return std::string(n, c); }

const std::string long_field = repeated('a', 300);
// 252 characters plus " ..." make 256: the shown text of a too-long field.
const std::string long_field_upper = repeated('A', 252) + " ...";
const std::string from_long = "FROM " + long_field;
// One byte over the 256-byte limit; token_256, at exactly 256, is refused only as an unknown
// token.
const std::string long_token = repeated('Q', 257);
// A field of "a" and 150 "ü": the text shown ends before a character, never inside one.
std::string repeated_text(const char* piece, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += piece;
  return s;
}
const std::string from_long_umlauts = "FROM a" + repeated_text("\xC3\xBC", 150);
// The field is 1 + 150 * 2 = 301 bytes. The cut falls at 251 bytes, 1 + 125 * 2, because a 126th
// two-byte character would end at 253, past 252.
const std::string long_umlauts_upper = "A" + repeated_text("\xC3\x9C", 125) + " ...";
const std::string token_256 = repeated('Q', 256);

// Error texts show '~' as '!', and parenthesis errors give no text. A quote that starts inside a
// field is a missing quote, LARGER needs a positive number that fits, TODAY is no DURING word,
// HEADER needs a colon, and groups cannot nest.
INSTANTIATE_TEST_SUITE_P(
    Table, ParserErrors,
    ::testing::Values(
        ErrorCase{"", PARSE_MISSING_FILTER, ""}, ErrorCase{"   \t ", PARSE_MISSING_FILTER, ""},
        ErrorCase{"\r\n", PARSE_MISSING_FILTER, ""}, ErrorCase{"~~", PARSE_MISSING_FILTER, ""},
        ErrorCase{"FOO", PARSE_UNKNOWN_TOKEN, "FOO"}, ErrorCase{"~foo", PARSE_UNKNOWN_TOKEN, "!FOO"},
        ErrorCase{"SEEN AND ~", PARSE_UNKNOWN_TOKEN, "!"}, ErrorCase{"(FOO OR SEEN)", PARSE_UNKNOWN_TOKEN, "(FOO"},
        ErrorCase{token_256.c_str(), PARSE_UNKNOWN_TOKEN, token_256},
        ErrorCase{"FROM", PARSE_NEEDS_FIELD, "FROM"}, ErrorCase{"SEEN OR ~SUBJECT ", PARSE_NEEDS_FIELD, "SUBJECT"},
        ErrorCase{"FROM \"abc", PARSE_MISSING_QUOTE, "FROM"}, ErrorCase{"~FROM \"abc", PARSE_MISSING_QUOTE, "FROM"},
        ErrorCase{"FROM a\"b\" OR SEEN", PARSE_MISSING_QUOTE, "FROM"},
        ErrorCase{"REMAILED", PARSE_INVALID_FILTER, "REMAILED"},
        ErrorCase{"DURING today", PARSE_INVALID_FILTER, "TODAY"},
        ErrorCase{"HEADER x-priority", PARSE_INVALID_FILTER, "X-PRIORITY"},
        ErrorCase{"HEADER \":1\"", PARSE_INVALID_FILTER, "\":1\""},
        ErrorCase{"SEEN FROM x", PARSE_MISSING_OPERATOR, "FROM"}, ErrorCase{"SEEN ~AND DELETED", PARSE_MISSING_OPERATOR, "!AND"},
        ErrorCase{"SEEN AND", PARSE_TRAILING_OPERATOR, ""}, ErrorCase{"SEEN or ", PARSE_TRAILING_OPERATOR, ""},
        ErrorCase{"((SEEN))", PARSE_PARENTHESIS, ""}, ErrorCase{"(SEEN and ()", PARSE_PARENTHESIS, ""},
        ErrorCase{"(SEEN", PARSE_PARENTHESIS, ""}, ErrorCase{"SEEN)", PARSE_PARENTHESIS, ""},
        ErrorCase{"()", PARSE_PARENTHESIS, ""}, ErrorCase{"(SEEN OR DELETED))", PARSE_PARENTHESIS, ""},
        ErrorCase{"FROM (x OR SEEN)", PARSE_OPEN_IN_FIELD, "FROM"},
        ErrorCase{"(SEEN OR FROM)", PARSE_CLOSE_AFTER_KEYWORD, "FROM"}, ErrorCase{"(FROM) x", PARSE_CLOSE_AFTER_KEYWORD, "FROM"},
        ErrorCase{long_token.c_str(), PARSE_TOO_LONG, repeated('Q', 252) + " ..."},
        ErrorCase{from_long.c_str(), PARSE_TOO_LONG, long_field_upper},
        ErrorCase{from_long_umlauts.c_str(), PARSE_TOO_LONG, long_umlauts_upper},
        ErrorCase{"(SEEN OR FROM x)y", PARSE_CLOSE_TERMINATED, "FROM"},
        ErrorCase{"LARGER 0", PARSE_NUMERIC_FIELD, "0"}, ErrorCase{"LARGER abc", PARSE_NUMERIC_FIELD, "ABC"},
        ErrorCase{"SMALLER 12x", PARSE_NUMERIC_FIELD, "12X"},
        ErrorCase{"SMALLER 99999999999", PARSE_NUMERIC_FIELD, "99999999999"}));

TEST(SearchParser, AFieldWithoutItsClosingParenthesisEndedByTextIsRefused) {
  SearchFilter filter(nullptr, nullptr);
  filter.set_expression("FROM x)y");
  EXPECT_FALSE(filter.parse());
  // The parenthesis check sees the ')' first: it closes nothing.
  EXPECT_EQ(filter.error(), PARSE_PARENTHESIS);
  // Inside a group, text right after the closing parenthesis gives its own code.
  filter.set_expression("(SEEN OR FROM x)y");
  EXPECT_FALSE(filter.parse());
  EXPECT_EQ(filter.error(), PARSE_CLOSE_TERMINATED);
}

TEST(SearchParser, TermsAreHandedOverByMove) {
  SearchFilter filter(nullptr, nullptr);
  filter.set_expression("SEEN OR DELETED");
  ASSERT_TRUE(filter.parse());
  // The list moves out to the caller, and the filter holds none afterwards.
  FilterTermList taken = filter.take_terms();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(filter.terms(), nullptr);
  EXPECT_EQ(describe_all(taken.get()).size(), 2u);
  // A second view's failed parse cannot hand out the first view's list.
  filter.set_expression("SEEN AND");
  EXPECT_FALSE(filter.parse());
  EXPECT_EQ(filter.take_terms(), nullptr);
  // The taken list is unaffected by the later parse.
  EXPECT_EQ(taken->text, "SEEN");
}

TEST(SearchParser, TheErrorBoxShowsTheMessageAndTheText) {
  SearchFilter filter(nullptr, nullptr);
  filter.set_expression("SEEN ~FROM x");
  EXPECT_FALSE(filter.parse());
  // The box joins the message, " :" and a line break, then the error text.
  EXPECT_EQ(filter.error_box_text(), "Missing logical operator :\n!FROM");
  filter.set_expression("((SEEN))");
  EXPECT_FALSE(filter.parse());
  // A parenthesis error has an empty error text, so the box shows the whole expression instead.
  EXPECT_EQ(filter.error_box_text(), "Parenthesis improperly placed :\n((SEEN))");
}

TEST(SearchParser, AnExpressionCanAddNoLineToACommand) {
  SearchFilter filter(nullptr, nullptr);
  filter.set_expression("SUBJECT \"a\r\nA00099 LOGOUT\"");
  ASSERT_TRUE(filter.parse());
  ASSERT_NE(filter.terms(), nullptr);
  // The CR LF pair inside the quoted field ends up as a single blank, so the field cannot end one
  // command line and start another.
  EXPECT_EQ(filter.terms()->text, "SUBJECT \"A A00099 LOGOUT\"");
  EXPECT_EQ(filter.terms()->text.find_first_of("\r\n"), std::string::npos);
}

TEST(SearchParser, TheTablesHoldTheirRows) {
  int keywords = 0;
  while (filter_keywords[keywords].name) ++keywords;
  EXPECT_EQ(keywords, 35);
  EXPECT_STREQ(filter_keywords[0].name, "TO");
  EXPECT_STREQ(filter_keywords[34].name, "REMAILED");
  EXPECT_STREQ(parse_error_messages[PARSE_MISSING_QUOTE], "Missing \" in field");
  EXPECT_STREQ(parse_error_messages[PARSE_CONTROL_C], "String contains a ^C");
  EXPECT_STREQ(compound_terms[16].text, "DURING \"DECEMBER\"");
}

TEST(SearchParser, ALongListIsFreedWithoutRecursion) {
  std::string expression = "SEEN";
  for (int i = 0; i < 20000; ++i) expression += " OR SEEN";
  SearchFilter filter(nullptr, nullptr);
  filter.set_expression(expression.c_str());
  ASSERT_TRUE(filter.parse());
  // The 20001 terms are released when list goes out of scope at the end of the test.
  FilterTermList list = filter.take_terms();
  std::size_t n = 0;
  for (const FilterTerm* t = list.get(); t; t = t->next) ++n;
  EXPECT_EQ(n, 20001u);
}

}  // namespace
