// UTF-8 by characters: cuts, repairs and case, with Python's str as the
// oracle of case mapping.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mailaccess/os/os.h"
#include "mailaccess/os/utf8_text.h"
#include "tests/support/process.h"

namespace {

TEST(Utf8Text, CharacterLengthsRefuseWhatIsNoCharacter) {
  const struct {
    const char* bytes;
    size_t length;
  } cases[] = {
      {"a", 1},
      {"\xC3\xBC", 2},
      {"\xE2\x82\xAC", 3},
      {"\xF0\x9F\x98\x80", 4},
      {"\xBC", 0},
      {"\xC3", 0},
      {"\xC0\xAF", 0},          // overlong "/"
      {"\xED\xA0\x80", 0},      // a surrogate
      {"\xF4\x90\x80\x80", 0},  // above U+10FFFF
      {"\xFF", 0},
      {"\xE2\x82", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_char_length(c.bytes, 0), c.length) << c.bytes;
}

TEST(Utf8Text, CutsEndBetweenCharacters) {
  const std::string text =
      "Gr\xC3\xB6\xC3\x9F"
      "e.pdf";  // "Größe.pdf"
  const struct {
    size_t max;
    size_t bytes_end, chars_end;
  } cases[] = {
      {0, 0, 0}, {2, 2, 2}, {3, 2, 4}, {4, 4, 6}, {5, 4, 7}, {6, 6, 8}, {50, text.size(), text.size()}};
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_cut_bytes(text, c.max), c.bytes_end) << c.max;
    EXPECT_EQ(utf8_cut_chars(text, c.max), c.chars_end) << c.max;
  }
  EXPECT_EQ(utf8_char_count(text), 9u);
  // A byte that starts no character is a character of its own.
  EXPECT_EQ(utf8_char_count("a\xFF"
                            "b"),
            3u);
  EXPECT_EQ(utf8_cut_bytes("a\xFF\xC3\xBC", 2), 2u);
}

TEST(Utf8Text, RepairsGiveValidTextAndKeepValidTextAsItIs) {
  EXPECT_TRUE(
      utf8_is_valid("Gr\xC3\xBC\xC3\x9F"
                    "e"));
  EXPECT_FALSE(
      utf8_is_valid("Gr\xFC\xDF"
                    "e"));
  EXPECT_EQ(utf8_repaired("Gr\xC3\xBC\xC3\x9F"
                          "e"),
            "Gr\xC3\xBC\xC3\x9F"
            "e");
  EXPECT_EQ(utf8_repaired("Gr\xFC"
                          "e"),
            "Gr\xEF\xBF\xBD"
            "e");
  EXPECT_EQ(utf8_repaired("cut \xC3"), "cut \xEF\xBF\xBD");
  // Without a declared set: a line of UTF-8 stays UTF-8, a line without is ISO-8859-1.
  EXPECT_EQ(utf8_or_latin1("Gr\xFC\xDF"
                           "e"),
            "Gr\xC3\xBC\xC3\x9F"
            "e");
  EXPECT_EQ(utf8_or_latin1("M\xC3\xBCller-L\xC3\xBC\xC3"), "M\xC3\xBCller-L\xC3\xBC\xEF\xBF\xBD");
  EXPECT_EQ(utf8_or_latin1("Subject: \xC3\xBC\xFC\nFrom: Fran\xE7ois\n"),
            "Subject: \xC3\xBC\xEF\xBF\xBD\nFrom: Fran\xC3\xA7ois\n");
  EXPECT_EQ(utf8_or_latin1("\x80\xFF\xC3"), "\xC2\x80\xC3\xBF\xC3\x83");
}

TEST(Utf8Text, CaseByCharactersAsPythonHasIt) {
  // Every code point the tables change must change as Python's one-character
  // mappings do; the common alphabets must be complete.
  std::string text;
  for (uint32_t c = 0x20; c < 0x2000; ++c)
    if (c != 0x7F && (c < 0xD800 || c > 0xDFFF)) utf8_append(text, c);
  for (uint32_t c : {0x2126u, 0x212Au, 0x212Bu, 0x2160u, 0x2170u, 0x24B6u, 0x24D0u, 0xFF21u, 0xFF41u,
                     0x10400u, 0x10428u, 0x1E9Eu})
    utf8_append(text, c);
  const mivo_test::ProcessResult r = mivo_test::run_python(
      "import sys\n"
      "text = sys.stdin.buffer.read().decode('utf-8')\n"
      "def one(c, m):\n"
      "    return m if len(m) == 1 else '\\uffff'\n"
      "up = ''.join(one(c, c.upper()) for c in text)\n"
      "low = ''.join(one(c, c.lower()) for c in text)\n"
      "sys.stdout.buffer.write(up.encode('utf-8') + b'\\n' + low.encode('utf-8'))\n",
      {}, text);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const size_t newline = r.out.find('\n');
  ASSERT_NE(newline, std::string::npos);
  const std::string python_upper = r.out.substr(0, newline), python_lower = r.out.substr(newline + 1);
  const std::string upper = utf8_upper(text), lower = utf8_lower(text);
  // Compared character by character, so a difference names its character.
  size_t i = 0, u = 0, l = 0, pu = 0, pl = 0;
  int checked = 0;
  while (i < text.size()) {
    const size_t n = utf8_char_length(text, i);
    const auto next = [](const std::string& s, size_t& at) {
      const size_t k = utf8_char_length(s, at);
      const uint32_t c = utf8_code_point(s, at, k);
      at += k;
      return c;
    };
    const uint32_t c = utf8_code_point(text, i, n);
    const uint32_t ours_up = next(upper, u), ours_low = next(lower, l);
    const uint32_t py_up = next(python_upper, pu), py_low = next(python_lower, pl);
    const bool common = c < 0x180 || (c >= 0x400 && c < 0x530) || (c >= 0x1E00 && c < 0x1F00);
    // U+FFFF: Python makes more than one character of it, the simple mapping is ours to choose.
    if ((ours_up != c || common) && py_up != 0xFFFF) {
      EXPECT_EQ(ours_up, py_up) << std::hex << "upper of U+" << c;
    }
    if ((ours_low != c || common) && py_low != 0xFFFF) {
      EXPECT_EQ(ours_low, py_low) << std::hex << "lower of U+" << c;
    }
    i += n;
    ++checked;
  }
  EXPECT_GT(checked, 8000);
}

TEST(Utf8Text, UpperCaseOfWordsKeepsWhatHasNoCapital) {
  EXPECT_EQ(utf8_upper("M\xC3\xBCller"), "M\xC3\x9CLLER");  // Müller
  EXPECT_EQ(utf8_upper("\xC5\x82\xC3\xB3"
                       "d\xC5\xBA"),
            "\xC5\x81\xC3\x93"
            "D\xC5\xB9");  // łódź
  EXPECT_EQ(utf8_upper("Stra\xC3\x9F"
                       "e"),
            "STRA\xC3\x9F"
            "E");  // ß has no one capital
  EXPECT_EQ(utf8_upper("a\xFF"
                       "b"),
            "A\xFF"
            "B");                                                                 // a stray byte stays
  EXPECT_EQ(utf8_lower("\xD0\x9C\xD0\x98\xD0\xA0"), "\xD0\xBC\xD0\xB8\xD1\x80");  // МИР
}

int found(const std::string& buffer, const std::string& pattern) {
  return text_search(buffer.data(), static_cast<int32_t>(buffer.size()), pattern.data(),
                     static_cast<int32_t>(pattern.size()));
}

TEST(Utf8Text, CaseBlindSearchFoldsCharacters) {
  const struct {
    const char* buffer;
    const char* pattern;
    int found;
  } cases[] = {
      {"From: M\xC3\xBCller", "M\xC3\x9CLLER", 1},  // Müller / MÜLLER
      {"From: \xC5\x81\xC3\xB3"
       "d\xC5\xBA",
       "\xC5\x81\xC3\x93"
       "D\xC5\xB9",
       1},  // Łódź / ŁÓDŹ
      {"\xC5\x81\xC3\xB3"
       "d\xC5\xBA",
       "\xC5\x82\xC3\xB3"
       "d\xC5\xBA",
       1},                                                                          // Łódź / łódź
      {"\xCE\xBF\xCE\xB4\xCF\x8C\xCF\x82", "\xCE\x9F\xCE\x94\xCE\x8C\xCE\xA3", 1},  // οδός / ΟΔΌΣ
      {"\xC4\x80", "\xC4\xA0", 0},   // Ā and Ġ differ in bit 0x20 of a byte, not in case
      {"20\xE2\x84\xAA", "20k", 1},  // the Kelvin sign folds to k
      {"20k", "20\xE2\x84\xAA", 1},
      {"\xC4\xB1l\xC4\xB1k", "ILIK", 1},  // ı raises to I
      {"\xE2\x84\xA6", "\xCF\x89", 1},    // the Ohm sign folds to omega
      {"Gr\xFC\xDF"
       "e",
       "GR\xDC\xDF"
       "E",
       1},                         // Latin-1 bytes: as before, by the bit 0x20
      {"x\xC3\xBCy", "\xBCy", 0},  // never inside a character
      {"x\xC3\xBCy", "\xC3", 0},   // nor on its first byte alone
      {"a\xFC"
       "b \xC3\xBC"
       "b",
       "\xC3\x9C"
       "B",
       1},
      {"\xCF\x83\xCE\xBF\xCF\x86\xCF\x8C\xCF\x82", "\xCF\x82\xCE\x9F\xCE\xA6",
       1},  // σοφός / ςΟΦ: final sigma folds to sigma
  };
  for (const auto& c : cases)
    EXPECT_EQ(found(c.buffer, c.pattern), c.found) << c.buffer << " / " << c.pattern;
}

// Any piece of a text, upper-cased or lower-cased, is found in it wherever the
// piece starts (so every case of a first character is looked for).
TEST(Utf8Text, EveryPieceIsFoundInEitherCase) {
  const std::vector<std::string> alphabet = {"a",
                                             "B",
                                             " ",
                                             "@",
                                             "`",
                                             "\xC3\xBC",
                                             "\xC3\x9C",
                                             "\xC3\x9F",
                                             "\xCF\x82",
                                             "\xCF\x83",
                                             "\xCE\xA3",
                                             "\xC5\x81",
                                             "\xC5\x82",
                                             "\xD0\x96",
                                             "\xD0\xB6",
                                             "\xC4\xB1",
                                             "\xE2\x84\xAA",
                                             "\xE6\x97\xA5"};
  std::mt19937 rng(1252);
  int pieces = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> chars;
    for (int i = 0; i < 12; ++i) chars.push_back(alphabet[rng() % alphabet.size()]);
    std::string text;
    for (const std::string& c : chars) text += c;
    const size_t from = rng() % chars.size(), count = 1 + rng() % (chars.size() - from);
    std::string piece;
    for (size_t i = from; i < from + count; ++i) piece += chars[i];
    for (const std::string& asked : {piece, utf8_upper(piece), utf8_lower(piece)}) {
      EXPECT_EQ(found(text, asked), 1) << text << " / " << asked;
      ++pieces;
    }
  }
  EXPECT_EQ(pieces, 900);
}

// The search's quick paths against the plain reading of its rule: the text
// and the pattern taken character by character (a byte that starts none is
// one), compared folded, a match starting at every character.
TEST(Utf8Text, TheCaseBlindSearchAgreesWithCharacterByCharacterComparison) {
  const auto units = [](const std::string& s) {
    std::vector<std::pair<uint32_t, bool>> out;  // (value, compared as a byte)
    for (size_t i = 0; i < s.size();) {
      const size_t n = utf8_char_length(s, i);
      const uint32_t c =
          n ? utf8_fold_code_point(utf8_code_point(s, i, n)) : static_cast<unsigned char>(s[i]);
      out.emplace_back(c, !n || c < 0x80);
      i += n ? n : 1;
    }
    return out;
  };
  const auto same = [](const std::pair<uint32_t, bool>& a, const std::pair<uint32_t, bool>& b) {
    return a.second == b.second && (a.second ? ((a.first ^ b.first) & ~0x20u) == 0 : a.first == b.first);
  };
  const std::vector<std::string> alphabet = {
      "a",    "K",    "k",    "s",    "@",        "`",        "\xC3\xBC",     "\xC3\x9C",
      "\xFC", "\xDC", "\xC3", "\xBC", "\xCF\x82", "\xCE\xA3", "\xE2\x84\xAA", "\xC5\xBF"};
  std::mt19937 rng(2231);
  for (int round = 0; round < 3000; ++round) {
    std::string text, pattern;
    for (size_t i = 0, n = 1 + rng() % 10; i < n; ++i) text += alphabet[rng() % alphabet.size()];
    for (size_t i = 0, n = 1 + rng() % 3; i < n; ++i) pattern += alphabet[rng() % alphabet.size()];
    const auto t = units(text), p = units(pattern);
    int expected = 0;
    for (size_t at = 0; at + p.size() <= t.size() && !expected; ++at) {
      size_t k = 0;
      while (k < p.size() && same(t[at + k], p[k])) ++k;
      expected = k == p.size();
    }
    ASSERT_EQ(found(text, pattern), expected) << text << " / " << pattern;
  }
}

}  // namespace
