// The message list's rows: status icon, text composition, bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailsession/mail_session.h"
#include "shell/mainwin/display_line.h"
#include "shell/mainwin/list_line.h"

namespace {

TEST(DisplayLine, DefaultIsThePlaceholder) {
  const DisplayLine line;
  // The default line uses the placeholder icon 101 and a single blank. The blank is the text that
  // make also gives for a null text.
  EXPECT_EQ(line.icon, 101);
  EXPECT_EQ(line.text, " ");
  EXPECT_TRUE(line.is_placeholder());
  // Any text with icon 101 still counts as not fetched.
  EXPECT_TRUE(DisplayLine::make(101, "*** 3 messages not fetched").is_placeholder());
  // A real icon with a blank text is not a placeholder, so is_placeholder goes by the icon alone.
  EXPECT_FALSE(DisplayLine::make(110, " ").is_placeholder());
}

TEST(DisplayLine, SetWithoutTextKeepsTheText) {
  DisplayLine line = DisplayLine::make(110, "hello");
  // A null text changes only the icon, which here goes from 110 to 111 while "hello" stays.
  line.set(111, nullptr);
  EXPECT_EQ(line.icon, 111);
  EXPECT_EQ(line.text, "hello");
  EXPECT_EQ(DisplayLine::make(104, nullptr).text, " ");
}

TEST(DisplayLine, ConcatKeepsFirstIconAndJoins) {
  // The second line's icon 101 is dropped. The texts are joined with no separator, "C 17" + "
  // tail", so any blank must come from the second text itself.
  const DisplayLine joined = DisplayLine::concat(DisplayLine::make(112, "C 17"), DisplayLine::make(101, " tail"));
  EXPECT_EQ(joined.icon, 112);
  EXPECT_EQ(joined.text, "C 17 tail");
}

// Every cut keeps at most 255 bytes and never splits a character.
TEST(DisplayLine, TextIsBoundedOnACharacterBoundary) {
  struct Case {
    std::string text;
    size_t expected_length;
  };
  // The limit is 255 bytes. For example, 254 'a' plus a 2-byte character is 256 bytes. A cut at
  // 255 would end on the lead byte, so the whole character goes and 254 remain. With "z" in front
  // of it, the first 255 bytes end before the character and are kept whole.
  const std::string a254(254, 'a');
  const std::vector<Case> cases = {
      {std::string(255, 'x'), 255},
      {std::string(300, 'x'), 255},
      {a254 + "\xC3\xBC", 254},               // 2-byte character across the limit
      {a254 + "z\xC3\xBC", 255},              // fits exactly before it
      {std::string(253, 'a') + "\xE2\x82\xAC", 253},  // euro sign over 253..255
      {std::string(252, 'a') + "\xE2\x82\xAC", 255},  // ends exactly at the limit
      {std::string(253, 'a') + "\xF0\x9F\x93\xA7", 253},  // 4-byte character
      {"", 0},
  };
  for (const Case& c : cases) {
    const DisplayLine line = DisplayLine::make(110, c.text.c_str());
    EXPECT_EQ(line.text.size(), c.expected_length) << c.text.size();
    EXPECT_EQ(line.text, c.text.substr(0, c.expected_length));
    if (!line.text.empty()) {
      // A byte whose top two bits are 11 starts a character. A line ending on one would leave a
      // cut character behind.
      EXPECT_NE(static_cast<unsigned char>(line.text.back()) & 0xC0, 0xC0) << "ends on a lead byte";
    }
  }
  // concat of two long halves is bounded the same way.
  const DisplayLine first = DisplayLine::make(102, std::string(200, 'f').c_str());
  // The texts are 200 + 54 + 4 = 258 bytes. Both 2-byte characters fall past 254 once the first
  // would cross 255, so the joined text stops at 254 with only the 's' run after the first 200
  // bytes.
  const DisplayLine second = DisplayLine::make(102, (std::string(54, 's') + "\xC3\xA9\xC3\xA9").c_str());
  const DisplayLine joined = DisplayLine::concat(first, second);
  EXPECT_EQ(joined.text.size(), 254u);
  EXPECT_EQ(joined.text.substr(200), std::string(54, 's'));
}

TEST(ListLine, IconTableMapsIndexesToBitmaps) {
  // Indexes 0 to 14 map to 101 plus the index, 15 and 16 map to 117 and 116, and indexes out of
  // range (-1, 17) fall back to 101.
  const std::vector<std::pair<int, int>> table = {
      {0, 101}, {1, 102}, {5, 106}, {9, 110}, {12, 113}, {13, 114}, {14, 115}, {15, 117}, {16, 116},
      {-1, 101}, {17, 101}};
  for (const auto& [index, bitmap] : table) EXPECT_EQ(list_line_icon_for_index(index), bitmap) << index;
}

// All sixteen combinations of seen, recent, attachments and deleted.
TEST(ListLine, IconFollowsTheMessageState) {
  struct Case {
    bool seen, recent, attachments, deleted;
    int bitmap;
  };
  // Unseen recent messages take 102 to 105, unseen messages that are not recent take 106 to 109,
  // and seen messages take 110 to 113. Within each group, deleted adds 1 and attachments add 2.
  const std::vector<Case> cases = {
      {false, true, false, false, 102}, {false, true, false, true, 103},
      {false, true, true, false, 104},  {false, true, true, true, 105},
      {false, false, false, false, 106}, {false, false, false, true, 107},
      {false, false, true, false, 108},  {false, false, true, true, 109},
      {true, false, false, false, 110},  {true, false, false, true, 111},
      {true, false, true, false, 112},   {true, false, true, true, 113},
      // Seen wins over recent.
      {true, true, false, false, 110},   {true, true, false, true, 111},
      {true, true, true, false, 112},    {true, true, true, true, 113},
  };
  for (const Case& c : cases) {
    ListLineFlags flags;
    flags.seen = c.seen;
    flags.recent = c.recent;
    flags.attachments = c.attachments;
    flags.deleted = c.deleted;
    EXPECT_EQ(list_line_icon(flags), c.bitmap)
        << "seen " << c.seen << " recent " << c.recent << " attach " << c.attachments << " deleted " << c.deleted;
    // No message state may give the placeholder icon, or a fetched row would read as not fetched.
    EXPECT_NE(list_line_icon(flags), DisplayLine::placeholder_icon);
  }
}

// The decoder the list uses in the program: the session's own.
std::string session_decode(const std::string& text) {
  // Kept for the whole run (reachable, so never reported as a leak).
  static MailSession* session = [] {
    // Built once on first use, with a null first argument. Every test in this file shares it.
    auto* made = new MailSession(nullptr, "INBOX");
    made->header_charset = "UTF-8";  // words in the session's charset are decoded
    return made;
  }();
  return session->decode_header(text.c_str());
}

TEST(ListLine, TextJoinsMarkSenderDateAndSubject) {
  struct Case {
    const char* name;
    ListLineTexts texts;
    std::string expected;
  };
  // The text is the mark ("C" when cached, else a blank), then sender, date and size with subject,
  // each decoded. The flags are seen only, so every case expects icon 110. With all texts empty,
  // only the blank mark remains.
  const std::vector<Case> cases = {
      {"cached, plain",
       {" 17    Ada Lovelace       ", "Mon Dec 14 09:05 AM", "    3k  Notes", true},
       std::string("C") + " 17    Ada Lovelace       " + "Mon Dec 14 09:05 AM" + "    3k  Notes"},
      {"not cached, today, small",
       {" 1     bob                ", "           11:42 PM", "  .5k  hi", false},
       std::string(" ") + " 1     bob                " + "           11:42 PM" + "  .5k  hi"},
      {"encoded sender and subject are decoded",
       {" 2     =?UTF-8?Q?J=C3=B6rg?=         ", "Tue Dec 15 10:00 AM", "   12k  =?utf-8?q?Gr=C3=BC=C3=9Fe?=", false},
       std::string(" ") + " 2     Jörg         " + "Tue Dec 15 10:00 AM" + "   12k  Grüße"},
      {"empty texts",
       {"", "", "", false},
       " "},
      {"control characters in a subject become blanks",
       {" 3     x                  ", "BAD date in message", "    1k  line one\r\n\tline two", false},
       std::string(" ") + " 3     x                  " + "BAD date in message" + "    1k  line one   line two"},
      {"a sender cut inside a character shows the replacement mark, not a broken byte",
       {" 4     M\xC3\xBCller-L\xC3\xBC" "denscheid\xC3 ", "Wed Dec 16 08:00 AM", "    2k  x", false},
       std::string(" ") + " 4     Müller-Lüdenscheid\xEF\xBF\xBD " + "Wed Dec 16 08:00 AM" + "    2k  x"},
      {"Latin-1 bytes from an old server are read as Latin-1",
       {" 5     Fran\xE7ois           ", "Wed Dec 16 08:00 AM", "    2k  caf\xE9", false},
       std::string(" ") + " 5     François           " + "Wed Dec 16 08:00 AM" + "    2k  café"},
  };
  for (const Case& c : cases) {
    ListLineFlags flags;
    flags.seen = true;
    // The decoder is passed as a callable; compose_list_line applies it to the row's texts.
    const DisplayLine line = compose_list_line(flags, c.texts, session_decode);
    EXPECT_EQ(line.text, c.expected) << c.name;
    EXPECT_EQ(line.icon, 110) << c.name;
  }
}

TEST(ListLine, LongSubjectIsCutOnACharacterBoundary) {
  std::string subject;
  while (subject.size() < 600) subject += "Überweisung €";
  ListLineTexts texts{" 99    Kasse              ", "Thu Dec 17 01:00 PM", "    7k  " + subject, true};
  const DisplayLine line = compose_list_line(ListLineFlags{}, texts, session_decode);
  ASSERT_LE(line.text.size(), DisplayLine::max_text);
  // The longest character here is three bytes, so a cut on a character boundary loses at most
  // three bytes below the limit.
  EXPECT_GE(line.text.size(), DisplayLine::max_text - 3);
  // Cleaning a valid line changes nothing. A cut that left part of a character would come back
  // with '?' in its place.
  EXPECT_EQ(list_line_clean_text(line.text), line.text) << "the cut left a broken character";
  EXPECT_EQ(line.text.rfind("C 99    Kasse              Thu Dec 17 01:00 PM    7k  Überweisung", 0), 0u);
  // The same subject encoded: decoded first, then cut.
  texts.size_and_subject = "    7k  =?UTF-8?B?w5xiZXJ3ZWlzdW5nIOKCrA==?= " + std::string(300, 'y');
  const DisplayLine encoded = compose_list_line(ListLineFlags{}, texts, session_decode);
  EXPECT_NE(encoded.text.find("Überweisung €"), std::string::npos) << encoded.text;
  EXPECT_EQ(encoded.text.size(), DisplayLine::max_text);
}

TEST(ListLine, WithoutDecoderTextsStayAsTheyAre) {
  const ListLineTexts texts{" 6     =?UTF-8?Q?x?=      ", "d", " s", false};
  // With an empty HeaderDecoder, the encoded word stays as written. The leading "  6" is the blank
  // mark of a message that is not cached, followed by the sender's " 6".
  EXPECT_EQ(compose_list_line(ListLineFlags{}, texts, HeaderDecoder()).text, "  6     =?UTF-8?Q?x?=      d s");
}

TEST(ListLine, CleanTextRejectsMalformedSequences) {
  // Each byte of an invalid sequence becomes one '?': two for the overlong form, three for the
  // surrogate, four above the range, one for a stray or cut byte. DEL and a C1 control each become
  // a single blank, even though the C1 control takes two bytes. Valid characters outside the
  // control ranges pass through unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"\xC0\xAF", "??"},                    // overlong slash
      {"\xED\xA0\x80", "???"},               // surrogate
      {"\xF4\x90\x80\x80", "????"},          // above U+10FFFF
      {"\x80x", "?x"},                       // stray continuation
      {"\xE2\x82", "??"},                    // cut short at the end
      {"a\x7F" "b", "a b"},
      {"next\xC2\x85line", "next line"},     // C1 control, valid UTF-8
      {"\xC2\xA0nbsp", "\xC2\xA0nbsp"},          // first character after the C1 range stays
      {"\xF0\x9F\x93\xA7 mail", "\xF0\x9F\x93\xA7 mail"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(list_line_clean_text(in), out);
}

}  // namespace
