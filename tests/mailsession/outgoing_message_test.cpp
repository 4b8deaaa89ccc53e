// Building outgoing mail: the text helpers, the envelope and the MIME
// structure, read back by Python's email package from what the private SMTP
// server received.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "mailaccess/core/mail.h"
#include "mailaccess/os/os.h"
#include "mailaccess/rfc822/address.h"
#include "mailsession/outgoing_message.h"
#include "msgwindows/attach/record/attachment.h"
#include "tests/mailsession/outgoing_fixture.h"

namespace mivo_test {
namespace {

// to_crlf_escape_from turns lone LF into CR LF and keeps an existing CR LF. It prefixes ">" only
// to "From " at a line start, so "Fromage" and a mid-line "From" stay as they are. It returns the
// output length. The NUL case shows that input ends by length, not at a zero byte.
TEST(OutgoingText, CrLfWithFromEscaping) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"From me", ">From me"},
      {"a\nFrom b\n", "a\r\n>From b\r\n"},
      {"a\r\nb\nc", "a\r\nb\r\nc"},
      {"\n\n", "\r\n\r\n"},
      {"x From y\nFromage\n", "x From y\r\nFromage\r\n"},
      {std::string("nul\0From \nFrom ", 15), std::string("nul\0From \r\n>From ", 17)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // The old contents must be replaced, not appended to.
    std::string out = "old contents";
    EXPECT_EQ(to_crlf_escape_from(out, c.in.data(), c.in.size()), c.out.size());
    EXPECT_EQ(out, c.out);
  }
  // Only length bytes are read, whatever follows them.
  std::string out;
  // Length 3 reads "ab\n", which becomes "ab\r\n" of 4 bytes; the following "From x" is ignored.
  EXPECT_EQ(to_crlf_escape_from(out, "ab\nFrom x", 3), 4u);
  EXPECT_EQ(out, "ab\r\n");
}

// Only exactly four dot-separated decimal parts of 0 to 255 count. Five or three parts, a trailing
// dot, an empty part, 256, a four-digit "0255", a trailing space, letters and null are all
// refused.
TEST(OutgoingText, NumericHosts) {
  struct Case {
    const char* host;
    bool numeric;
  } cases[] = {{"127.0.0.1", true},  {"10.1.2.3.4", false}, {"1.2.3", false},   {"1.2.3.", false},
               {"1.2.3.4.", false},  {"a.b.c.d", false},   {"mail.example.org", false},
               {"1..2.3", false},    {"", false},          {nullptr, false},
               {"1.2.3.4.example.org", false}, {"10.0.0.1x", false}, {"256.1.1.1", false},
               {"1.2.3.0255", false}, {"255.255.255.255", true}, {"0.0.0.0", true}, {"1.2.3.4 ", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host ? c.host : "(null)");
    EXPECT_EQ(is_numeric_host(c.host), c.numeric);
  }
}

// Returns "utf-8" only for well-formed UTF-8. A lone lead byte, the overlong "\xc0\xaf" and the
// surrogate "\xed\xa0\x80" fall back to "iso-8859-1". A four-byte sequence is accepted, and plain
// ASCII also gets "iso-8859-1".
TEST(OutgoingText, EightBitTextIsLabelledUtf8OnlyWhenItIsValidUtf8) {
  struct Case {
    std::string text;
    const char* charset;
  } cases[] = {{"caf\xc3\xa9", "utf-8"},         {"\xd0\x9f\xd1\x80\xd0\xb8", "utf-8"},
               {"caf\xe9", "iso-8859-1"},         {"\xc3", "iso-8859-1"},
               {"\xc0\xaf", "iso-8859-1"},        {"\xed\xa0\x80", "iso-8859-1"},
               {"\xf0\x9f\x98\x80!", "utf-8"},    {"plain", "iso-8859-1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_STREQ(eight_bit_charset(c.text.data(), c.text.size()), c.charset);
  }
}

// Quote and backslash are backslash-escaped, a CR LF pair becomes one space so no second header
// line can start, and null gives an empty quoted string.
TEST(OutgoingText, DisplayNamesAreQuotedWithEscapesAndOnOneLine) {
  EXPECT_EQ(quoted_display_name("Plain"), "\"Plain\"");
  EXPECT_EQ(quoted_display_name("a \"b\" \\c"), "\"a \\\"b\\\" \\\\c\"");
  EXPECT_EQ(quoted_display_name("x\r\nBcc: evil@example.org"), "\"x Bcc: evil@example.org\"");
  EXPECT_EQ(quoted_display_name(nullptr), "\"\"");
}

// Two calls with the same number must differ, and both start with "lentolino-mp-7=". A boundary
// counts as taken once the text holds "--" followed by it, and any boundary is free in empty text.
TEST(OutgoingText, BoundariesAreFreshAndCheckedAgainstContents) {
  const std::string a = make_nested_boundary(7), b = make_nested_boundary(7);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind("lentolino-mp-7=", 0), 0u);
  const std::string text = "line\n--" + a + "\nmore";
  EXPECT_FALSE(boundary_is_free(text.data(), text.size(), a));
  EXPECT_TRUE(boundary_is_free(text.data(), text.size(), b));
  EXPECT_TRUE(boundary_is_free(nullptr, 0, a));
}

// A second run of this program prints its first Message-ID when asked to.
TEST(OutgoingMessageIdChild, PrintsOne) {
  // The variable is set only by the parent test below; in a normal run this test skips and writes
  // nothing.
  const char* out = std::getenv("MIVO_MESSAGE_ID_OUT");
  if (!out) GTEST_SKIP() << "run by MessageIdsDifferBetweenRuns";
  write_file(out, make_message_id("alice", "example.org"));
}

// Runs this same binary twice as child processes, each limited to PrintsOne and writing its ID to
// its own file. The two runs fall within about a second, so their IDs must still differ.
TEST(OutgoingText, MessageIdsDifferBetweenRunsWithinOneSecond) {
  TempDir dir;
  char self[4096] = {};
  // readlink writes no terminator; the zeroed buffer and size - 1 keep one.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::vector<std::string> ids;
  for (int run = 0; run < 2; ++run) {
    const std::string file = dir.file("id" + std::to_string(run));
    const std::string command = "MIVO_MESSAGE_ID_OUT=" + file +
                                " " + std::string(self) + " --gtest_filter=OutgoingMessageIdChild.PrintsOne >/dev/null 2>&1";
    // A nonzero result means the shell or the child test failed.
    ASSERT_EQ(std::system(command.c_str()), 0);
    ids.push_back(read_file(file));
  }
  ASSERT_EQ(ids[0].rfind("<Mivo2.0.6.", 0), 0u) << ids[0];
  EXPECT_NE(ids[0], ids[1]);
  const std::string numeric = make_message_id("u", "10.0.0.1");
  EXPECT_EQ(numeric.substr(numeric.find('@')), "@[10.0.0.1]>");
}

// ---- sending, read back by Python ----

class Building : public OutgoingTest {
 protected:
  // Summarises message n as the peer received it, one line per address, header or part.
  std::vector<std::string> sent_summary(int n = 1) { return message_summary(peer.message(n)); }

  // After construction, the display name, contents, subtype (none when null) and body type are set
  // directly, so each test controls exactly what the builder sees.
  static std::unique_ptr<Attachment> file_attachment(const char* name, uint16_t type, const char* subtype,
                                                     const std::string& data) {
    auto a = std::make_unique<Attachment>(name, type, subtype, true, static_cast<uint32_t>(data.size()), nullptr,
                                          false, false, nullptr, nullptr);
    a->display_name = name;
    a->contents = data;
    a->subtype = subtype ? std::optional<std::string>(subtype) : std::nullopt;
    a->body_type = type;
    return a;
  }

  bool send_with(AttachmentList& list, size_t deleted = 0, const std::string& text = "see attached\n") {
    bool queued = false;
    return session->send("bob@example.org", "Files", "", "", text.c_str(), text.size(), &list, deleted, false,
                         &queued, 0, false, SendOptions{});
  }
};

// Quotes, commas, backslashes and UTF-8 in names must read back as the same names. The Bcc address
// must be absent from the message text but present in RCPT TO, after the To and Cc recipients in
// that order.
TEST_F(Building, NamesWithQuotesCommasAndNonAsciiArriveAsTheSameNames) {
  app.full = "Alice \"Al\" Example, Jr.";
  const char* to = "\"O'Brien, Pat\" <pat@example.org>, \"Zo\xc3\xab \xc3\x9cnal\" <zoe@example.org>";
  const char* cc = "\"Back\\\\slash \\\"q\\\"\" <cc@example.org>";
  ASSERT_TRUE(send_text(to, "Caf\xc3\xa9 news", cc, "hidden@example.org", "hello\n"));
  ASSERT_EQ(peer.message_count(), 1);
  const std::vector<std::string> lines = sent_summary();
  const std::string all = lines_text(lines);
  EXPECT_TRUE(has_line(lines, "A From: Alice \"Al\" Example, Jr. <alice@sender.example.org>")) << all;
  EXPECT_TRUE(has_line(lines, "A Reply-To: Alice \"Al\" Example, Jr. <alice@sender.example.org>")) << all;
  EXPECT_TRUE(has_line(lines, "A To: O'Brien, Pat <pat@example.org>")) << all;
  EXPECT_TRUE(has_line(lines, "A To: Zo\xc3\xab \xc3\x9cnal <zoe@example.org>")) << all;
  EXPECT_TRUE(has_line(lines, "A Cc: Back\\slash \"q\" <cc@example.org>")) << all;
  EXPECT_TRUE(has_line(lines, "H Subject: Caf\xc3\xa9 news")) << all;
  EXPECT_EQ(peer.message(1).find("hidden"), std::string::npos);
  EXPECT_EQ(peer.envelope(1).rcpt_tos,
            (std::vector<std::string>{"pat@example.org", "zoe@example.org", "cc@example.org", "hidden@example.org"}));
  EXPECT_EQ(peer.envelope(1).mail_from, "alice@sender.example.org");
}

// CR LF typed into the full name or subject must not start a header line, and the injected Bcc
// must add no recipient.
TEST_F(Building, LineBreaksTypedIntoNamesOrSubjectNeverStartAHeader) {
  app.full = "Mallory\r\nBcc: evil@example.org";
  ASSERT_TRUE(send_text("bob@example.org", "Hi\r\nX-Injected: yes", "", "", "text\n"));
  const std::string m = peer.message(1);
  const std::string header = m.substr(0, m.find("\r\n\r\n"));
  EXPECT_EQ(header.find("\r\nBcc:"), std::string::npos) << header;
  EXPECT_EQ(header.find("\r\nX-Injected"), std::string::npos) << header;
  EXPECT_EQ(peer.envelope(1).rcpt_tos, std::vector<std::string>{"bob@example.org"});
}

// With no mail host and a local mailbox, the sender host is LOCALHOST. A numeric host is bracketed
// the same way in From, MAIL FROM and the Message-ID.
TEST_F(Building, SenderHostLocalhostOrNumericInBrackets) {
  struct Case {
    std::string mail_host;
    const char* mailbox;
    std::string from, id_tail;
  } cases[] = {
      {"", "/tmp/local-mbox", "alice@LOCALHOST", "@LOCALHOST>"},
      {"192.168.1.20", "{127.0.0.1}INBOX", "alice@[192.168.1.20]", "@[192.168.1.20]>"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    app.host = c.mail_host;
    MailSession local(&window, c.mailbox);
    local.offline_state.assume_offline(false);
    bool queued = false;
    ASSERT_TRUE(local.send("bob@example.org", "Host", "", "", "x\n", 2, nullptr, 0, false, &queued, 0, false, {}));
    ++n;
    const std::vector<std::string> lines = message_summary(peer.message(n));
    EXPECT_TRUE(has_line(lines, "A From: Alice Example <" + c.from + ">")) << lines_text(lines);
    EXPECT_EQ(peer.envelope(n).mail_from, c.from);
    const std::string m = peer.message(n);
    const size_t id = m.find("Message-ID: ");
    ASSERT_NE(id, std::string::npos);
    // Takes the Message-ID line up to its CR LF.
    const std::string id_line = m.substr(id, m.find("\r\n", id) - id);
    EXPECT_TRUE(id_line.ends_with(c.id_tail)) << id_line;
  }
}

TEST_F(Building, RepeatedRecipientsGoOnceCaseVariantsStay) {
  ASSERT_TRUE(send_text("a@example.org, b@example.org, a@example.org", "Dups", "b@example.org, c@example.org",
                        "A@example.org, c@example.org, d@example.org", "x\n"));
  EXPECT_EQ(peer.envelope(1).rcpt_tos, (std::vector<std::string>{"a@example.org", "b@example.org", "c@example.org",
                                                                 "A@example.org", "d@example.org"}));
}

// The mailrc aliases point at each other, which makes "loop" recursive. Each refusal appears in a
// message box, and the first also in the status line. The bad Cc text is shown after a blank line,
// and nothing is sent or queued.
TEST_F(Building, RefusalsAreShownAndNothingIsSent) {
  write_file(app_directory() + "/mailrc", "alias loop loop2\nalias loop2 loop\n");
  EXPECT_FALSE(send_text("", "No to", "", "", "x\n"));
  EXPECT_EQ(app.boxes.back(), "Send : To line is empty");
  EXPECT_EQ(window.last_status(), "Send : To line is empty");
  EXPECT_FALSE(send_text("bob@example.org", "Bad cc", "\"unclosed <c@example.org>", "", "x\n"));
  EXPECT_NE(app.boxes.back().find("\n\n\"unclosed"), std::string::npos) << app.boxes.back();
  EXPECT_FALSE(send_text("loop", "Recursive", "", "", "x\n"));
  EXPECT_EQ(app.boxes.back(), "You probably have a recursive alias");
  EXPECT_EQ(peer.message_count(), 0);
  EXPECT_EQ(queued_count(), 0u);
}

// ASCII text gets no charset from the session. Mode 2 with quoted-printable labels 8-bit Latin
// text iso-8859-1, sent as "caf=E9", and labels valid UTF-8 as utf-8.
TEST_F(Building, PlainTextHasNoCharsetQuotedPrintableNamesIsoLatin) {
  ASSERT_TRUE(send_text("bob@example.org", "Plain", "", "", "just ascii\n"));
  // No charset parameter of the session's own: the writer's plain default only.
  const std::string plain = peer.message(1);
  EXPECT_EQ(plain.find("charset"), std::string::npos) << plain;
  SendOptions qp;
  qp.mode = 2;
  qp.quoted_printable = true;
  ASSERT_TRUE(send_text("bob@example.org", "Latin", "", "", "caf\xe9\nx\n", false, nullptr, qp));
  const std::vector<std::string> lines = sent_summary(2);
  // Line breaks travel as CR LF, the 8-bit byte encoded.
  const std::string part = "P text/plain iso-8859-1 quoted-printable None: " + to_hex("caf\xe9\r\nx\r\n");
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(part, 0) == 0; }))
      << lines_text(lines);
  EXPECT_NE(peer.message(2).find("caf=E9\r\nx\r\n"), std::string::npos) << peer.message(2);
  // Text typed on this desktop is UTF-8, and is labelled so.
  const std::string cyrillic = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\n";
  ASSERT_TRUE(send_text("bob@example.org", "Utf", "", "", cyrillic, false, nullptr, qp));
  const std::vector<std::string> utf = sent_summary(3);
  // The first 12 bytes are the six two-byte letters; the trailing LF comes back as CR LF.
  const std::string utf_part = "P text/plain utf-8 quoted-printable None: " + to_hex(cyrillic.substr(0, 12) + "\r\n");
  EXPECT_TRUE(std::any_of(utf.begin(), utf.end(), [&](const std::string& l) { return l.rfind(utf_part, 0) == 0; }))
      << lines_text(utf);
}

TEST_F(Building, AttachmentsArriveByteIdenticalWithTheirCharsetDecisions) {
  std::string binary;
  // Since 7 is odd, (i * 7) & 0xFF runs through all 256 byte values in each block of 256,
  // including NUL, CR, LF and 8-bit bytes.
  for (int i = 0; i < 3000; ++i) binary += static_cast<char>((i * 7) & 0xFF);
  AttachmentList list;
  list.append(file_attachment("notes.txt", TYPE_TEXT, "plain", "ascii only\n"));
  list.append(file_attachment("latin.html", TYPE_TEXT, "html", "caf\xe9 au lait!\n"));
  list.append(file_attachment("blob.txt", TYPE_TEXT, "plain", binary));
  list.append(file_attachment("picture.png", TYPE_IMAGE, "png", binary));
  list.append(file_attachment("odd.txt", TYPE_TEXT, "x-odd", "odd\n"));
  auto gone = file_attachment("gone.bin", TYPE_APPLICATION, "octet-stream", "deleted");
  gone->deleted = true;
  list.append(std::move(gone));
  // One entry is marked deleted, and it must not be sent.
  ASSERT_TRUE(send_with(list, 1));
  EXPECT_EQ(window.last_status(), "Message Sent");
  EXPECT_TRUE(std::find(window.statuses.begin(), window.statuses.end(),
                        "WARNING: TEXT attachment with unknown MIME subtype \"x-odd\"") != window.statuses.end());
  EXPECT_TRUE(no_bare_lf(peer.message(1)));
  const std::vector<std::string> lines = sent_summary();
  const std::string all = lines_text(lines);
  EXPECT_TRUE(has_line(lines, "T multipart/mixed defects=0")) << all;
  // The decisions per part are as follows. ASCII text is us-ascii with no encoding. 8-bit HTML is
  // iso-8859-1 quoted-printable. Binary content labelled text goes as application/octet-stream
  // base64. The image is base64 with no charset. An unknown text subtype is kept, with the warning
  // shown above.
  EXPECT_TRUE(has_line(lines, "P text/plain us-ascii - None: " + to_hex("see attached\r\n"))) << all;
  EXPECT_TRUE(has_line(lines, "P text/plain us-ascii - notes.txt: " + to_hex("ascii only\r\n"))) << all;
  EXPECT_TRUE(has_line(lines, "P text/plain iso-8859-1 quoted-printable latin.html: " + to_hex("caf\xe9 au lait!\r\n")))
      << all;
  EXPECT_TRUE(has_line(lines, "P application/octet-stream iso-8859-1 base64 blob.txt: " + to_hex(binary))) << all;
  EXPECT_TRUE(has_line(lines, "P image/png None base64 picture.png: " + to_hex(binary))) << all;
  EXPECT_TRUE(has_line(lines, "P text/x-odd us-ascii - odd.txt: " + to_hex("odd\r\n"))) << all;
  EXPECT_EQ(all.find("gone.bin"), std::string::npos) << all;
}

// The inner text holds lines shaped like this program's boundaries. Every multipart must still
// parse without defects, and its parts must come back unchanged.
TEST_F(Building, NestedMultipartsGetFreshBoundariesThatTheirContentsCannotBreak) {
  // The inner text holds lines that look like a boundary of this program.
  const std::string tricky = "--lentolino-mp-1\n--lentolino-mp-2--\nend\n";
  auto outer = file_attachment("outer", TYPE_MULTIPART, "mixed", "");
  outer->children = std::make_unique<AttachmentList>();
  auto inner = file_attachment("inner", TYPE_MULTIPART, "alternative", "");
  inner->children = std::make_unique<AttachmentList>();
  inner->children->append(file_attachment("deep.txt", TYPE_TEXT, "plain", tricky));
  outer->children->append(std::move(inner));
  outer->children->append(file_attachment("side.txt", TYPE_TEXT, "plain", "side\n"));
  AttachmentList list;
  list.append(std::move(outer));
  ASSERT_TRUE(send_with(list));
  const std::vector<std::string> lines = sent_summary();
  const std::string all = lines_text(lines);
  std::vector<std::string> boundaries;
  for (const std::string& l : lines)
    if (l.rfind("M multipart/", 0) == 0) {
      EXPECT_TRUE(l.ends_with("defects=0")) << l;
      // The boundary sits between the space after "multipart/<subtype>" and the space before
      // "defects=0". In "M multipart/mixed B defects=0", that is "B".
      boundaries.push_back(l.substr(l.find(' ', 2) + 1, l.rfind(' ') - l.find(' ', 2) - 1));
    }
  // Three multiparts: the message itself, outer and inner.
  ASSERT_EQ(boundaries.size(), 3u) << all;
  // The nested ones are numbered n + 1 and n + 2 from the process's start value.
  const int outer_number = std::atoi(boundaries[1].c_str() + std::string("lentolino-mp-").size());
  const int inner_number = std::atoi(boundaries[2].c_str() + std::string("lentolino-mp-").size());
  EXPECT_EQ(boundaries[1].rfind("lentolino-mp-", 0), 0u) << boundaries[1];
  EXPECT_EQ(inner_number, outer_number + 1);
  EXPECT_TRUE(has_line(lines, "P text/plain us-ascii - deep.txt: " + to_hex("--lentolino-mp-1\r\n--lentolino-mp-2--\r\nend\r\n")))
      << all;
  EXPECT_TRUE(has_line(lines, "P text/plain us-ascii - side.txt: " + to_hex("side\r\n"))) << all;
}

// The rfc822 part keeps its bytes, with "From the body" not escaped, and is labelled
// MESSAGE/rfc822 with a mail-message description. The digest arrives as application/octet-stream
// base64 with its LF-only text unchanged.
TEST_F(Building, ForwardedMessagePartsAndDigestsKeepTheirBytes) {
  const std::string message = "From: x@example.org\r\nSubject: inner\r\n\r\nFrom the body\r\n";
  AttachmentList list;
  list.append(file_attachment("mail.eml", TYPE_MESSAGE, "rfc822", message));
  list.append(file_attachment("digest", TYPE_MULTIPART, "digest", "From a\nbody\nFrom b\nbody\n"));
  ASSERT_TRUE(send_with(list));
  const std::string m = peer.message(1);
  EXPECT_TRUE(no_bare_lf(m));
  EXPECT_NE(m.find("Content-Type: MESSAGE/rfc822"), std::string::npos) << m;
  EXPECT_NE(m.find("Content-Description: mail-message"), std::string::npos) << m;
  EXPECT_NE(m.find(message), std::string::npos) << m;
  const std::vector<std::string> lines = sent_summary();
  EXPECT_TRUE(has_line(lines, "P application/octet-stream None base64 None: " + to_hex("From a\nbody\nFrom b\nbody\n")))
      << lines_text(lines);
}

}  // namespace
}  // namespace mivo_test
