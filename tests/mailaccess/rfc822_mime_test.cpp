/*
 * Tests how MIME structure is read: Content-* header values into a BODY, names for unknown types
 * and encodings, multipart bodies split into parts with their offsets, sizes and line counts,
 * message/rfc822 parts parsed in turn, and the limits on nesting depth. Single header lines go
 * through rfc822_parse_mime_header on a bare BODY; whole messages go through
 * mivo_test::parse_whole_message, and the part list is read back with parts(). The name tables are
 * shared state that grows as unknown names arrive, so the Mime fixture resets them around every
 * test, which keeps the numbers that NameTablesGrowThenFallBack expects starting from the same
 * point.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailaccess/core/mail.h"
#include "mailaccess/rfc822/mime.h"
#include "rfc822_test_util.h"
#include "tests/support/recording_callbacks.h"

namespace {

using mivo_test::ParsedMessage;
using mivo_test::RecordingCallbacks;

// Resetting in both SetUp and TearDown means neither earlier nor later tests see names this test
// registered.
class Mime : public ::testing::Test {
 protected:
  void SetUp() override { rfc822_reset_name_tables(); }
  void TearDown() override { rfc822_reset_name_tables(); }
};

std::string param(const BODY* b, const char* attribute) {
  for (const PARAMETER* p = b->parameter; p; p = p->next)
    if (std::string(p->attribute) == attribute) return p->value;
  return "<none>";
}

// Part pointers in list order, so tests can index them and count them.
std::vector<const PART*> parts(const BODY* b) {
  std::vector<const PART*> out;
  for (const PART* p = b->contents.part; p; p = p->next) out.push_back(p);
  return out;
}

// Type and subtype come out upper case, the comment is skipped, a quoted value keeps its blanks
// and ";", blanks around "=" are allowed, and a parameter with no value gets "UNKNOWN" plus a
// report.
TEST_F(Mime, ContentTypeFields) {
  RecordingCallbacks calls;
  BODY* b = mail_body_create();
  rfc822_parse_mime_header(b, "TYPE", "Text/HTML (comment); charset=\"utf-8\"; Name = \"a b;c.html\"; flag");
  EXPECT_EQ(b->type, TYPE_TEXT);
  EXPECT_STREQ(b->subtype, "HTML");
  EXPECT_EQ(param(b, "CHARSET"), "utf-8");
  EXPECT_EQ(param(b, "NAME"), "a b;c.html");
  EXPECT_EQ(param(b, "FLAG"), "UNKNOWN");
  EXPECT_TRUE(calls.reported("Missing parameter value: FLAG", MM_PARSE));
  // the first Content-Type counts
  rfc822_parse_mime_header(b, "TYPE", "image/gif");
  EXPECT_STREQ(b->subtype, "HTML");
  rfc822_parse_mime_header(b, "DESCRIPTION", "first");
  rfc822_parse_mime_header(b, "DESCRIPTION", "second");
  rfc822_parse_mime_header(b, "DISPOSITION", "attachment");
  EXPECT_STREQ(b->description, "first");
  rfc822_parse_mime_header(b, "ID", "<part@x>");
  rfc822_parse_mime_header(b, "MD5", "abc=");
  EXPECT_STREQ(b->id, "<part@x>");
  EXPECT_STREQ(b->md5, "abc=");
  // The comment after the encoding name does not stop it being recognised.
  rfc822_parse_mime_header(b, "TRANSFER-ENCODING", "Quoted-Printable (trailing)");
  EXPECT_EQ(b->encoding, ENC_QUOTED_PRINTABLE);
  mail_body_release(&b);
}

// A type with no subtype gets an implied one (AUDIO gets BASIC). Text after the last parameter, or
// a ";" with nothing after it, draws a report; a value that starts with ";" sets nothing at all.
TEST_F(Mime, ImpliedSubtypesAndParameterComplaints) {
  RecordingCallbacks calls;
  BODY* b = mail_body_create();
  rfc822_parse_mime_header(b, "TYPE", "audio");
  EXPECT_EQ(b->type, TYPE_AUDIO);
  EXPECT_STREQ(b->subtype, "BASIC");
  mail_body_release(&b);
  b = mail_body_create();
  rfc822_parse_mime_header(b, "TYPE", "application/pdf; x=1 junk");
  EXPECT_TRUE(calls.reported("Unexpected characters at end of parameters: junk", MM_PARSE));
  mail_body_release(&b);
  b = mail_body_create();
  rfc822_parse_mime_header(b, "TYPE", "application/pdf;");
  EXPECT_TRUE(calls.reported("Missing parameter", MM_PARSE));
  mail_body_release(&b);
  b = mail_body_create();
  rfc822_parse_mime_header(b, "TYPE", "; charset=x");  // an empty type leaves the body unchanged
  EXPECT_EQ(b->subtype, nullptr);
  EXPECT_EQ(b->parameter, nullptr);
  mail_body_release(&b);
  EXPECT_STREQ(rfc822_implied_subtype(TYPE_MULTIPART), "MIXED");
  EXPECT_STREQ(rfc822_implied_subtype(TYPE_MESSAGE), "RFC822");
  EXPECT_STREQ(rfc822_implied_subtype(TYPE_APPLICATION), "OCTET-STREAM");
  EXPECT_STREQ(rfc822_implied_subtype(TYPE_VIDEO), "UNKNOWN");
}

// Unknown types take numbers from 8, eight of them (8 to 15); the ninth falls back to TYPE_OTHER.
// Unknown encodings take numbers from 6, five of them, and the sixth gets ENC_OTHER. A
// Transfer-Encoding line alone leaves the type TEXT.
TEST_F(Mime, NameTablesGrowThenFallBack) {
  for (int i = 0; i < 9; i++) {
    BODY* b = mail_body_create();
    std::string type = "x-kind" + std::to_string(i) + "/y";
    rfc822_parse_mime_header(b, "TYPE", type.c_str());
    EXPECT_EQ(b->type, i < 8 ? 8 + i : TYPE_OTHER) << type;
    mail_body_release(&b);
  }
  EXPECT_STREQ(rfc822_body_type_name(8), "X-KIND0");
  for (int i = 0; i < 6; i++) {
    BODY* b = mail_body_create();
    std::string enc = "x-enc" + std::to_string(i);
    rfc822_parse_mime_header(b, "TRANSFER-ENCODING", enc.c_str());
    EXPECT_EQ(b->encoding, i < 5 ? 6 + i : ENC_OTHER) << enc;
    EXPECT_EQ(b->type, TYPE_TEXT);
    mail_body_release(&b);
  }
  // Numbers with no name in the table are named "X-UNKNOWN".
  EXPECT_STREQ(rfc822_body_encoding_name(ENC_UUENCODE), "X-UNKNOWN");
  EXPECT_STREQ(rfc822_body_type_name(99), "X-UNKNOWN");
}

// With no MIME-Version the defaults are TEXT/PLAIN with a US-ASCII charset. "one\r\ntwo\r\n" is
// 3+2+3+2 = 10 bytes with two line ends, so lines is 2 and both sizes are 10.
TEST_F(Mime, TextDefaults) {
  ParsedMessage m;
  mivo_test::parse_whole_message(m, "Subject: x\r\n\r\none\r\ntwo\r\n");
  EXPECT_EQ(m.body->type, TYPE_TEXT);
  EXPECT_STREQ(m.body->subtype, "PLAIN");
  EXPECT_EQ(param(m.body, "CHARSET"), "US-ASCII");
  EXPECT_EQ(m.body->lines, 2u);
  EXPECT_EQ(m.body->bytes, 10u);
  EXPECT_EQ(m.body->stored_size, 10u);
}

// The same multipart in both line-end forms: part offsets and sizes follow each.
TEST_F(Mime, MultipartSplitInBothLineEndForms) {
  // Offsets count from the start of the multipart body and point past a part's header to its
  // contents. The line break before a delimiter belongs to the delimiter, so "first" is 5 bytes.
  // "--bz" is not a delimiter, so the second part runs across it. Preamble and epilogue are in no
  // part.
  for (const char* eol : {"\r\n", "\n"}) {
    std::string e = eol;
    std::string body = "preamble" + e + "--b" + e + "Content-Type: text/plain" + e + e + "first" + e + "--b" + e +
                       e + "second" + e + "--bz" + e + "still second" + e + "--b--" + e + "epilogue" + e;
    std::string text = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n" + body;
    ParsedMessage m;
    mivo_test::parse_whole_message(m, text);
    auto ps = parts(m.body);
    ASSERT_EQ(ps.size(), 2u) << "eol " << (int)eol[0] << (int)eol[1];
    std::string first_header = "--b" + e;
    std::size_t first_body = body.find("first");
    EXPECT_EQ(ps[0]->offset, first_body);
    EXPECT_EQ(ps[0]->body.bytes, 5u);
    std::size_t second_body = body.find("second");
    EXPECT_EQ(ps[1]->offset, second_body);
    std::string second = "second" + e + "--bz" + e + "still second";
    EXPECT_EQ(ps[1]->body.bytes, second.size());
    EXPECT_EQ(ps[1]->body.type, TYPE_TEXT);
  }
}

// Blanks and tabs after a boundary are transport padding: the line still
// delimits, also for the close delimiter.
TEST_F(Mime, PaddedBoundaryLines) {
  // Each part is 3 bytes ("one", "GIF"). The "--b" line in the epilogue comes after the close
  // delimiter and adds no part, so the count stays 2.
  for (const char* pad : {" ", "\t", " \t  "}) {
    std::string p = pad;
    std::string body = "--b" + p + "\r\n\r\none\r\n--b" + p + "\r\nContent-Type: image/gif\r\n\r\nGIF\r\n--b--" + p +
                       "\r\nepilogue\r\n--b\r\n\r\nnot a part\r\n";
    ParsedMessage m;
    mivo_test::parse_whole_message(m, "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n" + body);
    auto ps = parts(m.body);
    ASSERT_EQ(ps.size(), 2u) << "padding [" << p << "]";
    EXPECT_EQ(ps[0]->body.bytes, 3u);
    EXPECT_EQ(ps[1]->body.type, TYPE_IMAGE);
    EXPECT_EQ(ps[1]->body.bytes, 3u);
  }
}

// A digest's parts without a Content-Type are messages; a typed part keeps its type.
TEST_F(Mime, DigestPartsDefaultToMessages) {
  // In a digest, the first and third parts have no Content-Type; their text is parsed as messages
  // and their envelopes carry the subjects.
  std::string body =
      "--d\r\n\r\nFrom: a@example.org\r\nSubject: one\r\n\r\nfirst\r\n"
      "--d\r\nContent-Type: text/plain\r\n\r\nplain note\r\n"
      "--d\r\n\r\nFrom: b@example.org\r\nSubject: two\r\n\r\nsecond\r\n--d--\r\n";
  ParsedMessage m;
  mivo_test::parse_whole_message(m, "MIME-Version: 1.0\r\nContent-Type: multipart/digest; boundary=d\r\n\r\n" + body);
  auto ps = parts(m.body);
  ASSERT_EQ(ps.size(), 3u);
  EXPECT_EQ(ps[0]->body.type, TYPE_MESSAGE);
  EXPECT_STREQ(ps[0]->body.subtype, "RFC822");
  ASSERT_NE(ps[0]->body.contents.msg.env, nullptr);
  EXPECT_STREQ(ps[0]->body.contents.msg.env->subject, "one");
  EXPECT_EQ(ps[1]->body.type, TYPE_TEXT);
  EXPECT_EQ(ps[2]->body.type, TYPE_MESSAGE);
  ASSERT_NE(ps[2]->body.contents.msg.env, nullptr);
  EXPECT_STREQ(ps[2]->body.contents.msg.env->subject, "two");

  // In a mixed multipart an untyped part stays text.
  ParsedMessage mixed;
  mivo_test::parse_whole_message(mixed, "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=d\r\n\r\n" + body);
  EXPECT_EQ(parts(mixed.body)[0]->body.type, TYPE_TEXT);
}

// Each part ends right before the CR in front of the next delimiter, so that CR belongs to the
// delimiter and not the part.
TEST_F(Mime, LoneCrEndsBoundaryLines) {
  std::string body = "--b\r\rone\r--b\r\rtwo\r--b--\r";
  ParsedMessage m;
  mivo_test::parse_whole_message(m, "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n" + body);
  auto ps = parts(m.body);
  ASSERT_EQ(ps.size(), 2u);
  // a lone CR does not end a header line, so each part is header only
  EXPECT_EQ(ps[0]->offset + ps[0]->body.bytes, body.find("\r--b\r\rtwo"));
  EXPECT_EQ(ps[1]->offset + ps[1]->body.bytes, body.find("\r--b--"));
}

TEST_F(Mime, MultipartEdges) {
  {
    // no close delimiter: the last part runs to the end
    ParsedMessage m;
    // The trailing CRLF has no delimiter after it to claim it, so the part is "abc\r\n", 5 bytes.
    mivo_test::parse_whole_message(m, "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=q\r\n\r\n"
                                      "--q\r\n\r\nabc\r\n");
    auto ps = parts(m.body);
    ASSERT_EQ(ps.size(), 1u);
    EXPECT_EQ(ps[0]->body.bytes, 5u);
  }
  {
    // without a BOUNDARY parameter the boundary is "-"
    ParsedMessage m;
    // "---" is "--" plus the boundary "-", and "-----" is the close delimiter "--" "-" "--",
    // leaving "x" as the one 1-byte part.
    mivo_test::parse_whole_message(m, "MIME-Version: 1.0\r\nContent-Type: multipart/mixed\r\n\r\n"
                                      "---\r\n\r\nx\r\n-----\r\n");
    auto ps = parts(m.body);
    ASSERT_EQ(ps.size(), 1u);
    EXPECT_EQ(ps[0]->body.bytes, 1u);
  }
  {
    RecordingCallbacks calls;
    ParsedMessage m;
    // Base64 on the multipart itself: the parser reports it and leaves the part list empty.
    mivo_test::parse_whole_message(m, "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=q\r\n"
                                      "Content-Transfer-Encoding: base64\r\n\r\n--q\r\n\r\nabc\r\n--q--\r\n");
    EXPECT_TRUE(calls.reported("Nested encoding of multipart contents", MM_PARSE));
    EXPECT_EQ(m.body->contents.part, nullptr);
  }
  {
    // a part header line without a blank before its colon
    ParsedMessage m;
    mivo_test::parse_whole_message(m, "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=q\r\n\r\n"
                                      "--q\r\nContent-Type:image/png\r\n\r\nPNG\r\n--q--\r\n");
    auto ps = parts(m.body);
    ASSERT_EQ(ps.size(), 1u);
    EXPECT_EQ(ps[0]->body.type, TYPE_IMAGE);
  }
}

// The outer multipart holds a text part and a message part. The message part is parsed into an
// envelope and an inner multipart/alternative with two parts.
TEST_F(Mime, NestedMessage) {
  std::string inner =
      "From: inner@example.com\r\nSubject: inside\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/alternative; boundary=in\r\n\r\n"
      "--in\r\n\r\nplain\r\n--in\r\nContent-Type: text/html\r\n\r\n<b>x</b>\r\n--in--\r\n";
  std::string text = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=out\r\n\r\n"
                     "--out\r\n\r\nhello\r\n--out\r\nContent-Type: message/rfc822\r\n\r\n" +
                     inner + "--out--\r\n";
  ParsedMessage m;
  mivo_test::parse_whole_message(m, text);
  auto ps = parts(m.body);
  ASSERT_EQ(ps.size(), 2u);
  const BODY& msg = ps[1]->body;
  EXPECT_EQ(msg.type, TYPE_MESSAGE);
  // The inner text has 13 CRLF-ended lines; without the last line break, which goes to "--out--",
  // 12 line ends remain.
  EXPECT_EQ(msg.bytes, inner.size() - 2);  // the line break before the delimiter is not the part's
  EXPECT_EQ(msg.lines, 12u);
  ASSERT_NE(msg.contents.msg.env, nullptr);
  EXPECT_STREQ(msg.contents.msg.env->subject, "inside");
  ASSERT_NE(msg.contents.msg.body, nullptr);
  auto inner_parts = parts(msg.contents.msg.body);
  ASSERT_EQ(inner_parts.size(), 2u);
  EXPECT_STREQ(inner_parts[1]->body.subtype, "HTML");
  // The nested body's offset counts from the start of the message part and lands after its header,
  // where "--in" begins.
  EXPECT_EQ(msg.contents.msg.offset, inner.find("--in\r\n"));
}

// Puts 5001 message/rfc822 headers one inside the next. The parser must stop at RFC822_MAX_NESTING
// with a report instead of following every level.
TEST_F(Mime, DeepNestingIsAComplaintNotACrash) {
  std::string text = "MIME-Version: 1.0\r\nContent-Type: message/rfc822\r\n\r\n";
  for (int i = 0; i < 5000; i++) text += "MIME-Version: 1.0\r\nContent-Type: message/rfc822\r\n\r\n";
  RecordingCallbacks calls;
  ParsedMessage m;
  mivo_test::parse_whole_message(m, text);
  EXPECT_TRUE(calls.reported("Message parts nested too deeply", MM_PARSE));
  int depth = 0;
  // Counts the TYPE_MESSAGE bodies down the chain until one is no longer a message or has no body.
  for (BODY* b = m.body; b && b->type == TYPE_MESSAGE; b = b->contents.msg.body) depth++;
  EXPECT_EQ(depth, RFC822_MAX_NESTING + 1);  // the innermost is left unparsed
}

// Every part opens the next multipart with a new boundary, 3000 levels deep, which must also stop
// with the same report.
TEST_F(Mime, DeepMultipartNesting) {
  std::string text = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b0\r\n\r\n";
  for (int i = 1; i < 3000; i++)
    text += "--b" + std::to_string(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=b" + std::to_string(i) +
            "\r\n\r\n";
  RecordingCallbacks calls;
  ParsedMessage m;
  mivo_test::parse_whole_message(m, text);
  EXPECT_TRUE(calls.reported("Message parts nested too deeply", MM_PARSE));
}

}  // namespace
