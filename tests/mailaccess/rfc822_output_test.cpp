/*
 * Tests the writing side of the MIME code: header lines for a BODY, the multipart writer that
 * delivers text through a callback, choosing a boundary, the transport passes that re-encode parts
 * for 8BITMIME or 7-bit links, and rfc822_contents_copy. Trees are built by hand with
 * add_parameter and add_part and freed with mail_body_release. Output is gathered by collect, and
 * fail_third shows the writer stopping when its callback returns 0.
 */
#include <gtest/gtest.h>

#include <string>

#include "mailaccess/core/mail.h"
#include "mailaccess/rfc822/codecs.h"
#include "mailaccess/rfc822/mime.h"
#include "rfc822_test_util.h"
#include "tests/support/recording_callbacks.h"

namespace {

using mivo_test::ParsedMessage;
using mivo_test::RecordingCallbacks;

// Write callback that appends each chunk to the std::string passed as context and returns 1 so
// writing goes on.
int collect(void* context, const char* text) {
  *static_cast<std::string*>(context) += text;
  return 1;
}

// Fails the third call.
int fail_third(void* context, const char* text) {
  // Counts calls in the int context: returns 1 on the first two and 0 from the third on.
  int& calls = *static_cast<int*>(context);
  (void)text;
  return ++calls < 3;
}

// Walks to the end of the list so parameters are written in the order they were added.
void add_parameter(BODY* body, const char* attribute, const char* value) {
  PARAMETER** tail = &body->parameter;
  while (*tail) tail = &(*tail)->next;
  *tail = mail_parameter_create();
  (*tail)->attribute = text_copy(attribute);
  (*tail)->value = text_copy(value);
}

// Copies with an explicit length so NUL bytes in binary contents survive, and sets bytes to that
// length. The new part goes last, and the return lets a test reach it later.
PART* add_part(BODY* multipart, uint16_t type, const char* subtype, uint16_t encoding, const std::string& text) {
  PART** tail = &multipart->contents.part;
  while (*tail) tail = &(*tail)->next;
  PART* part = *tail = mail_part_create();
  part->body.type = type;
  part->body.subtype = text_copy(subtype);
  part->body.encoding = encoding;
  part->body.contents.text = text_copy_n(text.data(), text.size());
  part->body.bytes = static_cast<uint32_t>(text.size());
  return part;
}

// Unlike the helper in the MIME tests, returns nullptr when the attribute is absent, so a missing
// boundary can be asserted.
const char* param(const BODY* b, const char* attribute) {
  for (const PARAMETER* p = b->parameter; p; p = p->next)
    if (std::string(p->attribute) == attribute) return p->value;
  return nullptr;
}

// With no subtype set, APPLICATION is written with OCTET-STREAM. A value with a blank is quoted
// while "plain" is not, and the CRLF in the description becomes two blanks, so no extra header
// line starts.
TEST(BodyHeader, Lines) {
  BODY* b = mail_body_create();
  std::string out;
  rfc822_format_body_header(out, b);
  EXPECT_EQ(out, "Content-Type: TEXT/PLAIN; CHARSET=US-ASCII\r\n");
  b->type = TYPE_APPLICATION;
  b->encoding = ENC_BASE64;
  add_parameter(b, "NAME", "report v1.pdf");
  add_parameter(b, "X", "plain");
  b->id = text_copy("<id@x>");
  b->description = text_copy("The report\r\nBcc: x@y");
  b->md5 = text_copy("sum");
  out.clear();
  rfc822_format_body_header(out, b);
  EXPECT_EQ(out,
            "Content-Type: APPLICATION/OCTET-STREAM; NAME=\"report v1.pdf\"; X=plain\r\n"
            "Content-Transfer-Encoding: BASE64\r\n"
            "Content-ID: <id@x>\r\n"
            "Content-Description: The report  Bcc: x@y\r\n"
            "Content-MD5: sum\r\n");
  b->encoding = ENC_UUENCODE;  // outside the name table
  out.clear();
  rfc822_format_body_header(out, b);
  EXPECT_NE(out.find("Content-Transfer-Encoding: X-UNKNOWN\r\n"), std::string::npos);
  mail_body_release(&b);
}

// Each part is written as its delimiter, header, empty line, contents and a CRLF. The base64 text
// already ends in CRLF, so one more follows before the close delimiter.
TEST(BodyWrite, MultipartWithTheGivenBoundary) {
  BODY* b = mail_body_create();
  b->type = TYPE_MULTIPART;
  b->subtype = text_copy("MIXED");
  add_parameter(b, "BOUNDARY", "xyz");
  add_part(b, TYPE_TEXT, "PLAIN", ENC_7BIT, "hello");
  add_part(b, TYPE_IMAGE, "GIF", ENC_BASE64, "R0lG\r\n");
  std::string out;
  ASSERT_EQ(rfc822_write_body(b, collect, &out), 1);
  EXPECT_EQ(out,
            "--xyz\r\nContent-Type: TEXT/PLAIN; CHARSET=US-ASCII\r\n\r\nhello\r\n"
            "--xyz\r\nContent-Type: IMAGE/GIF\r\nContent-Transfer-Encoding: BASE64\r\n\r\nR0lG\r\n\r\n"
            "--xyz--\r\n");
  int calls = 0;
  // The writer gives up at the failing third call, makes no further calls, and returns 0.
  EXPECT_EQ(rfc822_write_body(b, fail_third, &calls), 0);
  EXPECT_EQ(calls, 3);
  mail_body_release(&b);
}

// The 7-bit pass adds a BOUNDARY when there is none, and it is not "-". When a part then holds
// "--" plus that boundary, the message writer picks another, so parsing the output back still
// finds exactly the two parts.
TEST(BodyWrite, MissingOrCollidingBoundaryIsReplaced) {
  BODY* b = mail_body_create();
  b->type = TYPE_MULTIPART;
  b->subtype = text_copy("MIXED");
  add_parameter(b, "CHARSET", "US-ASCII");  // parameters, but no boundary
  add_part(b, TYPE_TEXT, "PLAIN", ENC_7BIT, "a line\r\n---\r\n");
  rfc822_encode_body_7bit(nullptr, b);
  const char* boundary = param(b, "BOUNDARY");
  ASSERT_NE(boundary, nullptr);
  EXPECT_NE(std::string(boundary), "-");
  // a part holding the boundary's delimiter makes the writer choose another one
  std::string taken = "--" + std::string(boundary);
  add_part(b, TYPE_TEXT, "PLAIN", ENC_7BIT, "quoting " + taken + " here");
  std::string work, out;
  ENVELOPE* env = mail_envelope_create();
  ASSERT_EQ(rfc822_write_message(work, env, b, collect, &out, false), 1);
  const char* now = param(b, "BOUNDARY");
  EXPECT_NE(std::string(now), std::string(taken.substr(2)));
  ParsedMessage m;
  mivo_test::parse_whole_message(m, out);
  int n = 0;
  for (PART* p = m.body->contents.part; p; p = p->next) n++;
  EXPECT_EQ(n, 2);
  mail_envelope_release(&env);
  mail_body_release(&b);
}

// Under 8BITMIME the 8-bit text stays 8BIT while the binary part becomes base64. A later 7-bit
// pass turns the 8-bit text into quoted-printable.
TEST(TransportPreparation, EightBitAndBinaryParts) {
  BODY* b = mail_body_create();
  b->type = TYPE_MULTIPART;
  std::string latin = "caf\xe9 cr\xe8me\r\n";
  std::string binary("\x00\x01\xff\x80zz", 6);
  add_part(b, TYPE_TEXT, "PLAIN", ENC_8BIT, latin);
  add_part(b, TYPE_APPLICATION, "OCTET-STREAM", ENC_BINARY, binary);
  PART* third = add_part(b, TYPE_TEXT, "PLAIN", ENC_8BIT, latin);
  (void)third;
  rfc822_encode_body_8bitmime(nullptr, b);
  PART* p = b->contents.part;
  EXPECT_EQ(p->body.encoding, ENC_8BIT);  // 8BITMIME carries 8-bit text as it is
  EXPECT_EQ(p->next->body.encoding, ENC_BASE64);
  EXPECT_STREQ(p->next->body.contents.text, "AAH/gHp6\r\n");
  // Six bytes give 8 base64 characters, plus CRLF, making 10.
  EXPECT_EQ(p->next->body.bytes, 10u);
  rfc822_encode_body_7bit(nullptr, b);
  EXPECT_EQ(p->body.encoding, ENC_QUOTED_PRINTABLE);
  EXPECT_STREQ(p->body.contents.text, "caf=E9 cr=E8me\r\n");
  mail_body_release(&b);
}

// An included message may only travel as 7bit, 8bit or binary: whatever its
// label said, it goes labelled by what it holds, its text unchanged when the
// transport carries it as it stands.
TEST(TransportPreparation, IncludedMessagesAreLabelledByWhatTheyHold) {
  // seven picks the 7-bit pass over the 8BITMIME one; sent_as is the label expected afterwards.
  struct Case {
    uint16_t encoding;
    bool seven;
    const char* text;
    uint16_t sent_as;
  } cases[] = {
      {ENC_8BIT, true, "Subject: x\r\n\r\nbody", ENC_7BIT},
      {ENC_BINARY, true, "Subject: x\r\n\r\nbody", ENC_7BIT},
      {ENC_BASE64, true, "Subject: x\r\n\r\nbody", ENC_7BIT},
      {ENC_QUOTED_PRINTABLE, false, "Subject: x\r\n\r\nbody", ENC_7BIT},
      {ENC_7BIT, false, "Subject: x\r\n\r\nb\xC3\xBCdy", ENC_8BIT},
      {ENC_BINARY, false, "Subject: x\r\n\r\nb\xC3\xBCdy", ENC_8BIT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.seven ? " over 7 bits" : " over 8BITMIME"));
    RecordingCallbacks calls;
    BODY* b = mail_body_create();
    b->type = TYPE_MESSAGE;
    b->subtype = text_copy("RFC822");
    b->encoding = c.encoding;
    b->contents.msg.text = text_copy(c.text);
    // Over 7 bits, 7-bit contents come out as 7BIT whatever the label; over 8BITMIME, 8-bit
    // contents come out as 8BIT, and the text is never touched.
    if (c.seven) {
      rfc822_encode_body_7bit(nullptr, b);
    } else {
      rfc822_encode_body_8bitmime(nullptr, b);
    }
    EXPECT_EQ(b->type, TYPE_MESSAGE);
    EXPECT_EQ(b->encoding, c.sent_as);
    EXPECT_STREQ(b->contents.msg.text, c.text);
    mail_body_release(&b);
  }
}

// The first copy allocates and NUL-terminates the buffer, so EXPECT_STREQ can read it. A second,
// shorter copy fits and reuses the same buffer, and the binary copy keeps its NUL byte within
// length.
TEST(ContentsCopy, ReusesAndKeepsBinaryBytes) {
  char* buffer = nullptr;
  uint32_t size = 0, length = 0;
  rfc822_contents_copy(&buffer, &size, &length, "abcdef", 6, ENC_7BIT);
  EXPECT_EQ(length, 6u);
  EXPECT_STREQ(buffer, "abcdef");
  char* first = buffer;
  rfc822_contents_copy(&buffer, &size, &length, "a\0b", 3, ENC_BINARY);
  EXPECT_EQ(buffer, first);  // big enough: reused
  EXPECT_EQ(std::string(buffer, length), std::string("a\0b", 3));
  os_free(&buffer);
}

}  // namespace
