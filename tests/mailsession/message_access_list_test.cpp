// The texts of a message-list line, the list subject and the sender, against
// the private Dovecot, in UTC so that dates are fixed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

#include "mailaccess/core/mail.h"
#include "tests/mailsession/message_access_peer.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scoped_locale.h"

namespace {

using mivo_test::MessageAccessDovecot;

// Reads the byte length from a lead byte's top bits (0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx
// 4, anything else 0) and requires each following byte to match 10xxxxxx; for example, C3 B6
// passes, since C3>>5 is 6 and B6&C0 is 80.
bool valid_utf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A stray continuation byte, or a sequence cut off by the end of the text, makes the whole
    // text invalid.
    if (n == 0 || i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

class MessageAccessList : public MessageAccessDovecot {
 protected:
  // TZ is set and tzset called before the base SetUp, so every date the session formats is in UTC;
  // "UTC0" is the POSIX form with offset zero.
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    tzset();
    MessageAccessDovecot::SetUp();
  }

  // cached starts true so that a test can see list_line set it to false.
  struct Line {
    std::string number_and_sender, date, size_and_subject;
    bool cached = true;
  };
  // EXPECT rather than ASSERT lets the helper return a value; on failure the line still comes
  // back, holding whatever was filled.
  Line line_of(MailSession& session, const std::string& message) {
    Line line;
    EXPECT_TRUE(session.list_line(msgno_of(message), line.number_and_sender, line.date, line.size_and_subject,
                                  line.cached));
    return line;
  }

  // Restores TZ when the fixture is destroyed, after TearDown.
  mivo_test::ScopedEnv tz_{"TZ"};
};

// The cases straddle the switch from tenths to whole kilobytes: 500 bytes show ".5k", 900 still
// show ".9k", and 901 show "1k".
TEST_F(MessageAccessList, SizesInKilobytesOfAThousandBytes) {
  auto session = open_session();
  struct Case {
    const char* message;
    long bytes;
    const char* size_and_subject;
  } cases[] = {
      {"size-500", 500, "   .5k  size 500"},
      // 900 bytes are just below 0.9 kilobytes in single precision.
      {"size-900", 900, "   .9k  size 900"},
      {"size-901", 901, "    1k  size 901"},
  };
  const auto check = [&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.message);
      EXPECT_EQ(session->short_info_size(msgno_of(c.message)), c.bytes);
      const Line line = line_of(*session, c.message);
      EXPECT_EQ(line.size_and_subject, c.size_and_subject);
      char number[16];
      // The number column is a space, the message number left-justified in five, and a space: 7
      // characters, which is why other tests take substr(7) for the sender.
      std::snprintf(number, sizeof number, " %-5ld ", msgno_of(c.message));
      // The sender column is 18 wide plus a separating space: "Size" plus 15 spaces.
      EXPECT_EQ(line.number_and_sender, std::string(number) + "Size               ");
      // No text has been fetched, so the line is not marked cached.
      EXPECT_FALSE(line.cached);
    }
  };
  check();
  // The point is the list's own, not the locale's decimal comma.
  SCOPED_TRACE(mivo_test::kGermanLocale);
  // The second pass must give identical strings, so the "." in ".5k" has to come from the list's
  // own formatting and not from the German locale.
  MIVO_UNDER_GERMAN_LOCALE(german);
  check();
}

TEST_F(MessageAccessList, TodayShowsOnlyTheTime) {
  auto session = open_session();
  const Line today = line_of(*session, "size-500");
  // The date field is 19 wide; today's date is 11 spaces and an 8-character 12-hour time, the same
  // width as "Wed Jan 01 10:30 AM".
  EXPECT_TRUE(std::regex_match(today.date, std::regex("           (0[1-9]|1[0-2]):[0-5][0-9] (AM|PM)")))
      << "[" << today.date << "]";
  const Line old = line_of(*session, "old-date");
  EXPECT_EQ(old.date, "Wed Jan 01 10:30 AM");
  // A moment before the epoch is a date all the same.
  EXPECT_EQ(line_of(*session, "before-epoch").date, "Wed Dec 31 11:30 PM");
}

TEST_F(MessageAccessList, TheSenderIsTheDecodedPersonalNameElseTheMailbox) {
  auto session = open_session();
  EXPECT_EQ(line_of(*session, "odd-names").number_and_sender.substr(7), "Gina Gold          ");
  EXPECT_EQ(line_of(*session, "old-date").number_and_sender.substr(7), "plain              ");
  // A long name is cut to its column; a long subject to its field.
  const Line long_line = line_of(*session, "long-subject");
  // A long name is cut to the 18-character column, then the separating space is added.
  EXPECT_EQ(long_line.number_and_sender.substr(7), "Hanna Long-Name-Th ");
  EXPECT_LE(long_line.size_and_subject.size(), 200u);
  // The size field takes the first 8 bytes ("   .5k  "), so the subject starts at offset 8.
  EXPECT_EQ(long_line.size_and_subject.substr(8, 10), "ssssssssss");
  // The sender's column counts characters, and cutting never splits one.
  EXPECT_EQ(line_of(*session, "utf8-sender").number_and_sender.substr(7),
            "J\xc3\xb6rg M\xc3\xbcller-L\xc3\xbc" "dens ");
  const Line wide = line_of(*session, "utf8-subject");
  EXPECT_LE(wide.size_and_subject.size(), 200u);
  EXPECT_GT(wide.size_and_subject.size(), 150u);
  // The subject is cut by bytes between 150 and 200, yet it stays valid UTF-8, so the cut falls
  // between characters.
  EXPECT_TRUE(valid_utf8(wide.size_and_subject));

  session->header_decoding = false;
  // With decoding off, the personal name is not used and the mailbox "gina" stands in.
  EXPECT_EQ(line_of(*session, "odd-names").number_and_sender.substr(7), "gina               ");
}

// The sender column is padded by display width, so that double-width names do
// not shift the columns after it; subjects are decoded first and cut after.
TEST_F(MessageAccessList, ColumnsCountDisplayWidthAndSubjectsAreCutAfterDecoding) {
  auto session = open_session();
  // The name is four three-byte characters that fill 8 columns (two each), so 10 spaces pad the
  // column to 18 before the separator.
  EXPECT_EQ(line_of(*session, "cjk-sender").number_and_sender.substr(7),
            "\xE5\xB1\xB1\xE7\x94\xB0\xE5\xA4\xAA\xE9\x83\x8E" + std::string(10, ' ') + " ");
  std::string dve;
  // Twelve repeats of a six-byte, three-character run: the 72 bytes that the KOI8-R subject
  // decodes to.
  for (int i = 0; i < 12; ++i) dve += "\xD0\xB4\xD0\xB2\xD0\xB5";
  EXPECT_EQ(line_of(*session, "koi8-subject").size_and_subject.substr(8), dve);
  char title[513];
  ASSERT_NE(session->fetch_subject(msgno_of("koi8-subject"), title, sizeof title), nullptr);
  // Even with 513 bytes of room the subject comes back as 98 bytes, ending on a character
  // boundary.
  EXPECT_EQ(std::string(title), dve.substr(0, 98));
  char small[20];
  ASSERT_NE(session->fetch_subject(msgno_of("koi8-subject"), small, sizeof small), nullptr);
  // Room for 19 bytes would split a two-byte character, so the copy stops at 18.
  EXPECT_EQ(std::string(small), dve.substr(0, 18)) << "cut on a character";
}

TEST_F(MessageAccessList, TheCachedMarkAndTheAttachmentTest) {
  auto session = open_session();
  ASSERT_TRUE(session->message_text(msgno_of("base64-text"), nullptr).has_value());
  EXPECT_TRUE(line_of(*session, "base64-text").cached);
  EXPECT_FALSE(line_of(*session, "qp-text").cached);
  // Both a multipart with a text first part and one with an image first count as having
  // attachments.
  EXPECT_TRUE(session->has_attachments(msgno_of("text-and-two")));
  EXPECT_TRUE(session->has_attachments(msgno_of("image-first")));
  EXPECT_FALSE(session->has_attachments(msgno_of("fixture:01-plain.eml")));
  EXPECT_TRUE(session->has_short_info(msgno_of("fixture:01-plain.eml")));
  EXPECT_FALSE(session->has_short_info(msgno_of("nested")));
}

TEST_F(MessageAccessList, SubjectAndSenderForTheWindows) {
  auto session = open_session();
  const long msgno = msgno_of("odd-names");
  std::string subject = "untouched", sender = "untouched";
  // Without short info the outputs are left as they were.
  session->sender_and_subject(msgno, subject, sender);
  EXPECT_EQ(subject, "untouched");  // no short info yet
  // has_attachments brings in the short info that sender_and_subject then reads.
  EXPECT_TRUE(session->has_attachments(msgno));
  session->sender_and_subject(msgno, subject, sender);
  EXPECT_EQ(subject, "odd names");
  EXPECT_EQ(sender, "\"Gina Gold\" <gina@example.org>");

  char buffer[100];
  EXPECT_EQ(session->fetch_subject(msgno, buffer, sizeof buffer), buffer);
  EXPECT_STREQ(buffer, "odd names");
  // In these cases the copy is two bytes shorter than the buffer (5 gives "odd", 40 gives 38
  // characters below); 1 or 0 bytes leave no room, so the result is null.
  EXPECT_EQ(session->fetch_subject(msgno, buffer, 5), buffer);
  EXPECT_STREQ(buffer, "odd");
  EXPECT_EQ(session->fetch_subject(msgno, buffer, 1), nullptr);
  EXPECT_EQ(session->fetch_subject(msgno, buffer, 0), nullptr);

  ASSERT_GT(session->short_info_size(msgno_of("long-subject")), 0);
  char small[40];
  ASSERT_NE(session->fetch_subject(msgno_of("long-subject"), small, sizeof small), nullptr);
  EXPECT_EQ(std::string(small), std::string(38, 's'));
}

TEST_F(MessageAccessList, OfflineWithoutShortInfoThereIsNoLine) {
  auto session = open_session();
  const Line before = line_of(*session, "size-901");
  go_offline(*session);
  std::string a, b, c;
  bool cached = true;
  // Offline, a message without short info gives no line, and no status message is posted.
  EXPECT_FALSE(session->list_line(msgno_of("nested"), a, b, c, cached));
  EXPECT_TRUE(window.statuses.empty());
  const Line after = line_of(*session, "size-901");
  // A line already built from short info comes out the same offline.
  EXPECT_EQ(after.size_and_subject, before.size_and_subject);
  EXPECT_EQ(after.date, before.date);
}

}  // namespace
