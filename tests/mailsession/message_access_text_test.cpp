// The texts a session hands the windows, against the private Dovecot: the
// viewer's text and every part's decoded contents, compared with what Python's
// email package decodes, and what is left when the session is offline.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "mailaccess/core/mail.h"
#include "mailaccess/rfc822/encoded_words.h"
#include "mailsession/message_parts.h"
#include "tests/mailsession/message_access_peer.h"

namespace {

using mivo_test::MessageAccessDovecot;
using mivo_test::OraclePart;

// Removes every CR, not only those before an LF, so text can be compared where one side has
// LF-only line ends.
std::string without_cr(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// True if the text appeared at any point since statuses was last cleared, not just as the latest
// status.
bool shown(const mivo_test::RecordingSessionWindow& window, const std::string& text) {
  return std::find(window.statuses.begin(), window.statuses.end(), text) != window.statuses.end();
}

class MessageAccessText : public MessageAccessDovecot {};

TEST_F(MessageAccessText, TheViewersTextIsTheFirstTextPartDecoded) {
  auto session = open_session();
  struct Case {
    const char* message;
    bool decoded;
    const char* section = "1";
    const char* charset = nullptr;  // the part's charset when it is not UTF-8: the text comes in UTF-8
  } cases[] = {
      {"base64-text", true},
      {"qp-text", true, "1", "iso-8859-1"},
      {"text-and-two", false},
      {"fixture:01-plain.eml", false},
      {"fixture:02-qp.eml", true, "1", "iso-8859-1"},
      {"fixture:19-uppercase-types.eml", true, "1", "windows-1252"},
      // the commonest shape of mail with files: the plain leaf of the alternative first part
      {"fixture:05-alternative-in-mixed.eml", true, "1.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    OraclePart first = oracle_parts(c.message).at(c.section);
    // Converts the oracle's payload in place from the part's charset to UTF-8, the form
    // message_text returns.
    if (c.charset) ASSERT_TRUE(rfc822_convert_charset(c.charset, "UTF-8", first.payload));
    // decoded starts as the opposite of the expected value, so a message_text that never writes it
    // fails the check.
    bool decoded = !c.decoded;
    const std::optional<std::string> text = session->message_text(msgno_of(c.message), &decoded);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(decoded, c.decoded);
    // The decoder keeps the CR LF line ends that Python's turns into LF.
    if (first.encoding == "quoted-printable")
      EXPECT_EQ(without_cr(*text), without_cr(first.payload));
    else
      EXPECT_EQ(*text, first.payload);
  }
  // The fetch ran in the window's busy state, with the part's size as total.
  EXPECT_EQ(window.busy_depth, 0);
  // busy_depth of 0 means every busy state that was entered was also left.
  EXPECT_GE(window.busy_totals.size(), 1u);
}

TEST_F(MessageAccessText, AMessageWhoseFirstPartIsNoTextHasAnEmptyText) {
  auto session = open_session();
  for (const char* message : {"image-first", "fixture:03-base64-attachment.eml"}) {
    SCOPED_TRACE(message);
    // decoded starts as true to prove that message_text clears it for a message with no leading
    // text part.
    bool decoded = true;
    const std::optional<std::string> text = session->message_text(msgno_of(message), &decoded);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "");
    EXPECT_FALSE(decoded);
  }
}

TEST_F(MessageAccessText, EveryPartDecodesAsPythonDecodesIt) {
  auto session = open_session();
  size_t compared = 0;
  for (const auto& m : messages()) {
    // odd-names is skipped here because its uuencoded and compressed parts would break the flag
    // checks below.
    if (m.name == "odd-names") continue;  // its conversions are checked below
    if (m.name == "fixture:18-empty-body.eml") continue;  // mbox storage gives an empty body a line end
    for (const auto& [section, expected] : oracle_parts(m.name)) {
      SCOPED_TRACE(m.name + " section " + section);
      uint32_t length = 0;
      // The flags and status start with values the fetch must overwrite, which proves each one is
      // written for every part.
      bool compressed = true, uuencoded = true, decoded = false;
      int status = -1;
      const std::optional<std::string> got = session->fetch_attachment(msgno_of(m.name), section.c_str(), length,
                                                                        compressed, uuencoded, decoded, status);
      ASSERT_EQ(status, 0);
      ASSERT_TRUE(got.has_value());
      // Decoding is over: the status line describes the view again.
      EXPECT_EQ(window.last_status(), session->status_text());
      EXPECT_EQ(length, got->size());
      EXPECT_FALSE(compressed);
      EXPECT_FALSE(uuencoded);
      // Only base64 parts are expected to report decoded, and quoted-printable parts are not.
      EXPECT_EQ(decoded, expected.encoding == "base64");
      // Quoted-printable text comes with LF line ends, as Python gives it.
      if (expected.encoding == "quoted-printable" && expected.main_type == "text")
        EXPECT_EQ(*got, without_cr(expected.payload));
      else
        EXPECT_EQ(*got, expected.payload);
      ++compared;
    }
  }
  // Guards against the message list or oracle coming back empty, which would let the loop pass
  // without comparing anything.
  EXPECT_GT(compared, 40u);
}

TEST_F(MessageAccessText, QuotedPrintableDataKeepsItsCarriageReturns) {
  auto session = open_session();
  uint32_t length = 0;
  bool compressed = false, uuencoded = false, decoded = false;
  int status = -1;
  const std::optional<std::string> data =
      session->fetch_attachment(msgno_of("text-and-two"), "3", length, compressed, uuencoded, decoded, status);
  ASSERT_TRUE(data.has_value());
  // An explicit length is needed because the literal holds a NUL: 5 + 2 + 3 + 1 + 16 + 1 = 28
  // bytes.
  EXPECT_EQ(*data, std::string("bytes\r\nand\rcarriage returns\0", 28));
  EXPECT_EQ(length, 28u);
  EXPECT_EQ(*data, oracle_parts("text-and-two").at("3").payload);

  const std::optional<std::string> binary =
      session->fetch_attachment(msgno_of("text-and-two"), "2", length, compressed, uuencoded, decoded, status);
  ASSERT_TRUE(binary.has_value());
  EXPECT_EQ(binary->size(), 69u);
  EXPECT_TRUE(decoded);
  EXPECT_EQ(binary->substr(64), std::string("\r\n\r\0\xff", 5));
}

TEST_F(MessageAccessText, AForwardedMessageLosesItsCarriageReturnsButTheCacheKeepsThem) {
  auto session = open_session();
  const long msgno = msgno_of("fixture:06-forwarded-message.eml");
  const std::string& text = text_of("fixture:06-forwarded-message.eml");
  const size_t start = text.find("Date: Fri, 7 Nov 2025");
  // The end stops before the CR LF ahead of the closing boundary, because that line end belongs to
  // the boundary.
  const size_t end = text.find("\r\n--fwdsep--");
  ASSERT_NE(start, std::string::npos);
  uint32_t length = 0;
  bool compressed = false, uuencoded = false, decoded = true;
  int status = -1;
  const std::optional<std::string> forwarded =
      session->fetch_attachment(msgno, "2", length, compressed, uuencoded, decoded, status);
  ASSERT_TRUE(forwarded.has_value());
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(decoded);
  EXPECT_EQ(*forwarded, without_cr(text.substr(start, end - start)));
  EXPECT_EQ(length, forwarded->size());

  const BODY* part = session->find_part(msgno, "2");
  ASSERT_NE(part, nullptr);
  ASSERT_NE(part_text(part), nullptr);
  // The returned part lost its CRs, but the cached part text must still hold CR LF.
  EXPECT_NE(std::string(part_text(part)).find("\r\n"), std::string::npos);
}

TEST_F(MessageAccessText, ConversionsSayHowDataIsPackedAndTheCacheIsLeftAlone) {
  auto session = open_session();
  const long msgno = msgno_of("odd-names");
  uint32_t length = 0;
  bool compressed = false, uuencoded = false, decoded = true;
  int status = -1;
  const std::optional<std::string> uu =
      session->fetch_attachment(msgno, "5", length, compressed, uuencoded, decoded, status);
  ASSERT_TRUE(uu.has_value());
  EXPECT_TRUE(uuencoded);
  EXPECT_FALSE(decoded);
  EXPECT_FALSE(compressed);
  EXPECT_EQ(*uu, std::string("uu data\0\1 line", 14));
  EXPECT_EQ(length, 14u);

  const std::optional<std::string> z = session->fetch_attachment(msgno, "6", length, compressed, uuencoded, decoded, status);
  ASSERT_TRUE(z.has_value());
  EXPECT_TRUE(compressed);
  EXPECT_FALSE(uuencoded);
  EXPECT_TRUE(decoded);
  EXPECT_EQ(z->substr(0, 2), "\x1f\x9d");

  // The conversions value was upper-cased on a copy: the cached structure keeps the sender's text.
  BODY* part = session->find_part(msgno, "5");
  ASSERT_NE(part, nullptr);
  bool found = false;
  for (const PARAMETER* p = part->parameter; p; p = p->next) {
    // Parameter names are matched in upper case, while the value must keep the sender's lower
    // case.
    if (std::string(p->attribute) != "CONVERSIONS") continue;
    EXPECT_STREQ(p->value, "x-uuencode");
    found = true;
  }
  EXPECT_TRUE(found);
}

TEST_F(MessageAccessText, ASectionPastTheEndGivesNoOtherPartsData) {
  auto session = open_session();
  const long msgno = msgno_of("image-first");
  // image-first has only two parts, so section 3 does not exist.
  EXPECT_EQ(session->find_part(msgno, "3"), nullptr);
  EXPECT_TRUE(shown(window, "Error: Unexpected end of parts list"));

  uint32_t length = 0;
  bool compressed = false, uuencoded = false, decoded = false;
  int status = -1;
  // Either result is accepted: data with status 0 or nothing with status 2. In both cases no flag
  // is set and part 2's text must never appear.
  const std::optional<std::string> data =
      session->fetch_attachment(msgno, "3", length, compressed, uuencoded, decoded, status);
  // Never the second part's data, and nothing says how what came is encoded.
  if (data) {
    EXPECT_EQ(status, 0);
    EXPECT_EQ(data->find("Text after the image"), std::string::npos);
  } else {
    EXPECT_EQ(status, 2);
  }
  EXPECT_FALSE(compressed);
  EXPECT_FALSE(uuencoded);
  EXPECT_FALSE(decoded);
}

TEST_F(MessageAccessText, OfflineOnlyWhatWasFetchedIsHere) {
  auto session = open_session();
  // Before going offline, this message's text and part 2 are fetched, qp-text gets only its
  // structure, and nested gets nothing.
  const long cached = msgno_of("text-and-two");
  const long structure_only = msgno_of("qp-text");
  ASSERT_TRUE(session->message_text(cached, nullptr).has_value());
  uint32_t length = 0;
  bool compressed = false, uuencoded = false, decoded = false;
  int status = -1;
  ASSERT_TRUE(session->fetch_attachment(cached, "2", length, compressed, uuencoded, decoded, status).has_value());
  BODY* body = nullptr;
  ASSERT_NE(session->fetch_structure(structure_only, &body), nullptr);
  go_offline(*session);

  // After go_offline, the cached text and part come from the same stream's cache.
  EXPECT_EQ(session->message_text(cached, nullptr), "The text comes first.");
  length = 0;
  const std::optional<std::string> again =
      session->fetch_attachment(cached, "2", length, compressed, uuencoded, decoded, status);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(status, 0);
  EXPECT_EQ(again->size(), 69u);

  EXPECT_FALSE(session->message_text(structure_only, nullptr).has_value());
  EXPECT_EQ(window.last_status(), "Text of message not here please reconnect");

  status = -1;
  // Part 3 of the cached message was never fetched, so it is missing offline and the status is 2.
  EXPECT_FALSE(session->fetch_attachment(cached, "3", length, compressed, uuencoded, decoded, status).has_value());
  EXPECT_EQ(status, 2);
  EXPECT_TRUE(shown(window, "Attachment not here please reconnect"));

  // A message whose structure never came: not here at all.
  window.statuses.clear();
  status = -1;
  EXPECT_FALSE(session->message_text(msgno_of("nested"), nullptr).has_value());
  EXPECT_EQ(window.last_status(), "Message not here please reconnect");
  EXPECT_FALSE(session->fetch_attachment(msgno_of("nested"), "2", length, compressed, uuencoded, decoded, status));
  // With no structure at all, fetch_attachment leaves status as it was.
  EXPECT_EQ(status, -1);
  EXPECT_EQ(window.last_status(), "Disconnected: message info missing");
  // Offline misses are reported only on the status line and never as a box.
  EXPECT_TRUE(app.boxes.empty());
}

TEST_F(MessageAccessText, OnlineAMissingMessageIsAStopBox) {
  auto session = open_session();
  // Message numbers 0 and count + 1 are outside the INBOX, and each one gives its own box, two in
  // all.
  EXPECT_FALSE(session->message_present(0));
  EXPECT_FALSE(session->message_present(static_cast<long>(messages().size()) + 1));
  ASSERT_EQ(app.boxes.size(), 2u);
  EXPECT_EQ(app.boxes[0], "Mailserver not responding\r\nMessage data not available!");
  EXPECT_TRUE(window.statuses.empty());
}

TEST_F(MessageAccessText, HeadersWholeAndByLine) {
  const std::string& text = text_of("odd-names");
  // The whole header, up to and including the empty line that ends it.
  const std::string header = text.substr(0, text.find("\r\n\r\n") + 4);
  // One list serves both passes and is released after the loop.
  STRING_LIST* names = MailSession::new_string_list("Subject");
  MailSession::append_string_list(&names, "From");

  for (bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "FastNet on" : "FastNet off");
    app.fast_net_on = fast;
    auto session = open_session();
    const long msgno = msgno_of("odd-names");
    const std::optional<std::string> lines = session->fetch_header_lines(msgno, names);
    ASSERT_TRUE(lines.has_value());
    EXPECT_NE(lines->find("Subject: odd names\r\n"), std::string::npos);
    // The encoded word comes back as sent, because header lines are not decoded.
    EXPECT_NE(lines->find("From: =?us-ascii?q?Gina_Gold?= <gina@example.org>\r\n"), std::string::npos);
    EXPECT_EQ(lines->find("To:"), std::string::npos);
    EXPECT_EQ(lines->find("MIME-Version"), std::string::npos);
    // Without FastNet only the listed lines were asked for: the whole header is not cached.
    EXPECT_EQ(mail_elt(session->stream, static_cast<uint32_t>(msgno))->header != nullptr, fast);

    EXPECT_EQ(session->fetch_header(msgno, true), header);
    // With false, fetch_header gives nothing in both FastNet settings.
    EXPECT_FALSE(session->fetch_header(msgno, false).has_value());
  }
  mail_stringlist_release(&names);
}

}  // namespace
