// The compose window's text rules without a window: quoting wrap, the rewrap at
// 80 columns, the body's character set, the close test, the kept size and the
// removal of carriage returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "msgwindows/composer/compose_text.h"

namespace {

std::string words(size_t length) {
  // "abcd abcd abcd ..." cut to length.
  std::string out;
  while (out.size() < length) out += "abcd ";
  out.resize(length);
  return out;
}

}  // namespace

TEST(ComposerQuoteWrap, WidthIsEightyLessThePrefixButNeverBelowTwenty) {
  EXPECT_EQ(quote_wrap_width(2), 78u);
  EXPECT_EQ(quote_wrap_width(0), 80u);
  EXPECT_EQ(quote_wrap_width(60), 20u);
  EXPECT_EQ(quote_wrap_width(80), 20u);
  EXPECT_EQ(quote_wrap_width(500), 20u);
}

TEST(ComposerQuoteWrap, LongLineWithoutBlanksStaysWhole) {
  std::string text(200, 'x');
  quote_wrap(text, 78);
  EXPECT_EQ(text, std::string(200, 'x'));
}

TEST(ComposerQuoteWrap, LineOfWordsBreaksAtTheLastBlankBeforeTheWidth) {
  std::string text = words(200);
  quote_wrap(text, 78);
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    EXPECT_LT(line.size(), 78u) << line;
    if (end == std::string::npos) break;
    // Broken at a blank: the next line starts with a word.
    EXPECT_EQ(line.back(), 'd') << line;
    start = end + 1;
  }
  // Only blanks became newlines: the letters are all there in order.
  std::string letters_in, letters_out;
  for (char c : words(200)) if (c != ' ') letters_in += c;
  for (char c : text) if (c != ' ' && c != '\n') letters_out += c;
  EXPECT_EQ(letters_in, letters_out);
}

TEST(ComposerQuoteWrap, ABlankOfAnEarlierLineIsNeverTheBreakOfALaterOne) {
  // The short first line has a blank; the second is one long word. Keeping the
  // first line's break point would split the already short first line.
  std::string text = "short line\n" + std::string(100, 'y');
  quote_wrap(text, 78);
  EXPECT_EQ(text, "short line\n" + std::string(100, 'y'));
}

TEST(ComposerQuoteWrap, QuotedTextHasThePrefixAfterEachNewlineButNotAfterAFinalOne) {
  EXPECT_EQ(quoted_text("one\ntwo\n", "> "), "\r\n> one\n> two\n\r\n");
  EXPECT_EQ(quoted_text("one\r\ntwo", "> "), "\r\n> one\r\n> two\r\n");
  EXPECT_EQ(quoted_text("", "> "), "\r\n> \r\n");
}

TEST(ComposerSendWrap, LongParagraphLineBreaksAndTheLinesTheUserEndedStayEnded) {
  const std::string first = words(100);
  std::string text = first + "\nnext line of the paragraph\n.\nlast\n";
  wrap_80_columns(text, "> ");
  const size_t nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_LT(nl, 80u);
  // Only the long line was broken; the user's own lines (a lone "." too) are kept as typed.
  const std::string tail = "\nnext line of the paragraph\n.\nlast\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  std::string joined = text;
  std::replace(joined.begin(), joined.end(), '\n', ' ');
  std::string original = first + tail;
  std::replace(original.begin(), original.end(), '\n', ' ');
  EXPECT_EQ(joined, original) << "the wrap only turns blanks into line ends";
}

// Columns are counted as the characters show: umlauts one each, CJK two each.
TEST(ComposerSendWrap, CountsDisplayColumnsNotBytes) {
  const struct {
    std::string word;
    size_t columns;  // of the word
  } cases[] = {{"abcd", 4}, {"\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F", 4}, {"\xE6\x97\xA5\xE6\x9C\xAC", 4}};
  for (const auto& c : cases) {
    // eighteen words and their blanks: 18 * 5 - 1 = 89 columns, 75 of them fit a line
    std::string line;
    for (int i = 0; i < 15; ++i) line += (i ? " " : "") + c.word;
    const std::string fits = line;  // 74 columns: stays whole
    std::string text = fits + "\n";
    wrap_80_columns(text, "> ");
    EXPECT_EQ(text, fits + "\n") << c.word;
    std::string longer = fits;
    for (int i = 0; i < 3; ++i) longer += " " + c.word;
    wrap_80_columns(longer, "> ");
    const size_t nl = longer.find('\n');
    ASSERT_NE(nl, std::string::npos) << c.word;
    EXPECT_EQ(longer.substr(0, nl), fits + " " + c.word) << c.word;
  }
}

TEST(ComposerSendWrap, QuotedLinesEmptyLinesAndIndentedLinesAreLeftAlone) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::string quoted = "> " + words(120) + "\n";
  const std::string long_line = words(100);
  const Case cases[] = {
      // A quoted line after a newline is not wrapped.
      {"intro\n" + quoted, "intro\n" + quoted},
      // A quoted line at the very start is not wrapped either.
      {quoted, quoted},
      // Short lines stay as they are.
      {"a\n\nb\n", "a\n\nb\n"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    wrap_80_columns(text, "> ");
    EXPECT_EQ(text, c.expected);
  }
  // A broken line followed by an empty line: nothing is joined across it.
  std::string with_empty = long_line + "\n\nnew paragraph\n";
  wrap_80_columns(with_empty, "> ");
  EXPECT_NE(with_empty.find("\n\nnew paragraph\n"), std::string::npos) << with_empty;
  // A broken line followed by an indented line: the indented line stays separate.
  std::string with_indent = long_line + "\n  indented\n";
  wrap_80_columns(with_indent, "> ");
  EXPECT_NE(with_indent.find("\n  indented\n"), std::string::npos) << with_indent;
  // A broken line followed by a quoted line: the quote is not pulled up.
  std::string with_quote = long_line + "\n> quoted\n";
  wrap_80_columns(with_quote, "> ");
  EXPECT_NE(with_quote.find("\n> quoted\n"), std::string::npos) << with_quote;
  // Text that ends right after a broken line keeps its end.
  std::string at_end = long_line + "\n";
  wrap_80_columns(at_end, "> ");
  EXPECT_EQ(at_end.back(), '\n');
  EXPECT_EQ(std::count(at_end.begin(), at_end.end(), '\n'), 2) << at_end;
}

TEST(ComposerBodyCharset, ModeAndQuotedPrintableFollowTheTextAndTheOxaOption) {
  struct Case {
    std::string body;
    bool japanese;
    bool oxa;
    int mode;
    bool qp;
  };
  const Case cases[] = {
      {"plain ascii\n", false, false, 1, false},
      {"caf\xE9\n", false, false, 2, true},          // Latin-1 8-bit text
      {"bell\x07 only\n", false, false, 1, true},    // a control character: encoded, still ASCII
      {"caf\xE9\n", true, false, 3, false},          // the Japanese mode
      {"caf\xE9\n", false, true, 1, false},          // the X-Oxa format leaves the text alone
      {"tab\tand\nnewline\n", false, false, 1, false},
      // a line longer than relays pass on goes quoted-printable even in ASCII
      {std::string(999, 'x') + "\n", false, false, 1, true},
      {"short\n" + std::string(998, 'x') + "\nshort\n", false, false, 1, false},
      {std::string(1200, 'x'), false, true, 1, false},  // the X-Oxa format leaves the text alone
  };
  for (const Case& c : cases) {
    const BodyCharset got = body_charset(c.body, c.japanese, c.oxa);
    EXPECT_EQ(got.mode, c.mode) << c.body;
    EXPECT_EQ(got.quoted_printable, c.qp) << c.body;
  }
}

TEST(ComposerClose, AsksOnlyWhenVisibleTextExists) {
  EXPECT_FALSE(composer_has_text("", "", "", "", true, ""));
  EXPECT_FALSE(composer_has_text("", "", "", "hidden bcc", false, ""));
  EXPECT_TRUE(composer_has_text("", "", "", "shown bcc", true, ""));
  EXPECT_TRUE(composer_has_text("", "", "", "", false, "body"));
  EXPECT_TRUE(composer_has_text("a@b", "", "", "", false, ""));
  EXPECT_TRUE(composer_has_text("", "subject", "", "", false, ""));
  EXPECT_TRUE(composer_has_text("", "", "cc@b", "", false, ""));
}

TEST(ComposerSize, StoredSizesAreClampedFromAboveAndBelow) {
  EXPECT_EQ(clamp_send_size(5000, 1024, send_min_width, 500), 500);
  EXPECT_EQ(clamp_send_size(640, 1024, send_min_width, 500), 640);
  EXPECT_EQ(clamp_send_size(0, 1024, send_min_width, 500), 500);
  EXPECT_EQ(clamp_send_size(-30, 1024, send_min_width, 500), 500);
  EXPECT_EQ(clamp_send_size(1024, 1024, send_min_width, 500), 1024);
}

TEST(ComposerStripCr, RemovesEveryCarriageReturnInPlace) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {{"", ""}, {"\r\r", ""}, {"a\r\nb\r\n", "a\nb\n"}, {"no returns", "no returns"}};
  for (const Case& c : cases) {
    std::string buffer = c.in;
    size_t length = 99;
    const size_t kept = strip_carriage_returns(buffer.data(), &length);
    EXPECT_EQ(kept, std::strlen(c.out));
    EXPECT_EQ(length, kept);
    EXPECT_STREQ(buffer.c_str(), c.out);
  }
  size_t length = 99;
  EXPECT_EQ(strip_carriage_returns(nullptr, &length), 0u);
  EXPECT_EQ(length, 0u);
}
