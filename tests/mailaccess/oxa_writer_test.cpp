// The X-Oxa writer: exact bytes for small messages, the Content-Length rule
// over many part combinations, and uuencoding checked by an independent decoder.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mailaccess/attachfmt/oxa_write.h"
#include "tests/mailaccess/outgoing_message_util.h"
#include "tests/mailaccess/uudecode.h"
#include "tests/support/library_fixture.h"

namespace mivo_test {
namespace {

class OxaWriterTest : public LibraryTest {};

// The envelope lines every case begins with.
const std::string envelope =
    "Date: Tue, 15 Dec 2026 09:00:00 +0000\r\n"
    "From: Sender <sender@example.org>\r\n"
    "Subject: Test message\r\n"
    "To: to@example.org\r\n"
    "Message-ID: <test.1@example.org>\r\n";

// One exact-output case: body is a factory, so each loop pass builds its own BODY, and expected
// holds only what follows the envelope lines.
struct GoldenCase {
  const char* name;
  std::function<BODY*()> body;
  std::string expected;  // after the envelope lines
  // Only the last case sets this; it puts a Return-Receipt-To line, naming the sender, before
  // Content-Type.
  bool return_receipt = false;
};

// Builds one leaf body of the given type, subtype and encoding around bytes, for cases that are
// not plain text.
BODY* single(uint16_t type, const char* subtype, uint16_t encoding, const std::string& bytes) {
  BODY* body = mail_body_create();
  fill_body(body, type, subtype, encoding, bytes);
  return body;
}

// Every case runs on a fresh body and compares bytes exactly; the Content-Length counts the body
// without CRs, so "hello\r\n" (7 bytes) gives 6.
TEST_F(OxaWriterTest, SmallMessagesAreWrittenExactly) {
  // A lone 7-bit text is written as plain "Content-Type: text"; any other body becomes
  // X-oxa-attachment, with each part after a "----------" line and its own headers. A null body
  // still gives an empty text of length 0.
  const GoldenCase cases[] = {
      {"7-bit text", [] { return text_body("hello\r\n"); },
       "Content-Type: text\r\nX-Oxa-Text-Type: ascii\r\nContent-Length: 6\r\n\r\nhello\r\n"},
      {"7-bit text with a charset",
       [] {
         // A top-level charset goes into X-Oxa-Text-Type as given, with no X- prefix, unlike the
         // charsets of parts below.
         BODY* b = text_body("hi\r\n");
         add_parameter(b, "CHARSET", "ISO-8859-2");
         return b;
       },
       "Content-Type: text\r\nX-Oxa-Text-Type: ISO-8859-2\r\nContent-Length: 3\r\n\r\nhi\r\n"},
      {"no body", [] { return static_cast<BODY*>(nullptr); },
       "Content-Type: text\r\nX-Oxa-Text-Type: ascii\r\nContent-Length: 0\r\n\r\n"},
      // 11 + 22 + 24 + 38 + 21 + 1 + 7 = 124
      {"8-bit text", [] { return text_body("caf\xe9\r\n", ENC_8BIT); },
       "Content-Type: X-oxa-attachment\r\nContent-Length: 124\r\n\r\n"
       "----------\r\nX-Oxa-Data-Type: text\r\nX-Oxa-Content-Length: 7\r\nX-Oxa-Encoding-Info: QUOTED-PRINTABLE\r\n"
       "X-Oxa-Charset: ascii\r\n\r\ncaf=E9\r\n"},
      // uuencoded "AB": begin line 21, one line 6, zero line 2, end 4 = 33;
      // 11 + 26 + 25 + 30 + 28 + 1 + 33 = 154
      {"binary with a name",
       [] {
         BODY* b = single(TYPE_APPLICATION, "msword", ENC_BINARY, "AB");
         add_parameter(b, "name", "report.doc");
         return b;
       },
       "Content-Type: X-oxa-attachment\r\nContent-Length: 154\r\n\r\n"
       "----------\r\nX-Oxa-Data-Type: X-msword\r\nX-Oxa-Content-Length: 33\r\nX-Oxa-Encoding-Info: uuencode\r\n"
       "X-Oxa-Data-Name: report.doc\r\n\r\nbegin 600 report.doc\r\n\"04( \r\n \r\nend\r\n"},
      // 11 + 25 + 24 + 32 + 1 + 2 = 95
      {"application with a description",
       [] {
         BODY* b = single(TYPE_APPLICATION, "msword", ENC_7BIT, "x\r\n");
         // The expected output shows the description both as X-Oxa-Data-Description and in place
         // of the subtype in X-Oxa-Data-Type.
         b->description = text_copy("Minutes");
         return b;
       },
       "Content-Type: X-oxa-attachment\r\nContent-Length: 95\r\n\r\n"
       "----------\r\nX-Oxa-Data-Type: Minutes\r\nX-Oxa-Content-Length: 2\r\n"
       "X-Oxa-Data-Description: Minutes\r\n\r\nx\r\n"},
      // part 1: 11 + 22 + 24 + 28 + 1 + 2 = 88; part 2: 11 + 22 + 24 + 24 + 1 + 2 = 84
      {"text parts with charsets",
       [] {
         BODY* b = mail_body_create();
         // Charsets of parts come out with an X- prefix: iso-8859-9 becomes X-iso-8859-9.
         add_parameter(add_part(b, TYPE_TEXT, "PLAIN", ENC_7BIT, "a\r\n"), "charset", "iso-8859-9");
         add_parameter(add_part(b, TYPE_TEXT, "PLAIN", ENC_7BIT, "b\r\n"), "charset", "koi8-r");
         return b;
       },
       "Content-Type: X-oxa-attachment\r\nContent-Length: 172\r\n\r\n"
       "----------\r\nX-Oxa-Data-Type: text\r\nX-Oxa-Content-Length: 2\r\nX-Oxa-Charset: X-iso-8859-9\r\n\r\na\r\n"
       "----------\r\nX-Oxa-Data-Type: text\r\nX-Oxa-Content-Length: 2\r\nX-Oxa-Charset: X-koi8-r\r\n\r\nb\r\n"},
      // 11 + 22 + 24 + 37 + 1 + 5 = 100
      {"conversions on base64",
       [] {
         BODY* b = single(TYPE_IMAGE, "JPEG", ENC_BASE64, "QUJD\r\n");
         // The conversions value loses its x- prefix and goes before the encoding name:
         // "compress,BASE64".
         add_parameter(b, "conversions", "x-compress");
         return b;
       },
       "Content-Type: X-oxa-attachment\r\nContent-Length: 100\r\n\r\n"
       "----------\r\nX-Oxa-Data-Type: jpeg\r\nX-Oxa-Content-Length: 5\r\nX-Oxa-Encoding-Info: compress,BASE64\r\n\r\n"
       "QUJD\r\n"},
      // part 1: 11 + 22 + 24 + 21 + 1 + 2 = 81; part 2: 11 + 25 + 24 + 49 + 1 + 4 = 114
      {"nested multipart",
       [] {
         BODY* b = mail_body_create();
         add_part(b, TYPE_TEXT, "PLAIN", ENC_7BIT, "t\r\n");
         // The inner multipart comes out as one part of type default, described as Recursive MIME
         // Multipart, whose data is its children's texts run together: "a\r\nb\r\n" counts 4
         // without CRs.
         BODY* inner = add_part(b, TYPE_MULTIPART, "ALTERNATIVE", ENC_7BIT, "");
         add_part(inner, TYPE_TEXT, "PLAIN", ENC_7BIT, "a\r\n");
         add_part(inner, TYPE_TEXT, "HTML", ENC_7BIT, "b\r\n");
         return b;
       },
       "Content-Type: X-oxa-attachment\r\nContent-Length: 195\r\n\r\n"
       "----------\r\nX-Oxa-Data-Type: text\r\nX-Oxa-Content-Length: 2\r\nX-Oxa-Charset: ascii\r\n\r\nt\r\n"
       "----------\r\nX-Oxa-Data-Type: default\r\nX-Oxa-Content-Length: 4\r\n"
       "X-Oxa-Data-Description: Recursive MIME Multipart\r\n\r\na\r\nb\r\n"},
      // An empty attachment is a valid empty uuencoded text: begin line 47, zero line 2, end 4 = 53;
      // 11 + 25 + 25 + 30 + 54 + 1 + 53 = 199
      {"empty binary",
       [] {
         BODY* b = single(TYPE_APPLICATION, "OCTET-STREAM", ENC_BINARY, "");
         // The parameter name is upper case here and still supplies the uuencode file name and
         // X-Oxa-Data-Name.
         add_parameter(b, "NAME", "an-empty-attachment-with-a-long-name");
         return b;
       },
       "Content-Type: X-oxa-attachment\r\nContent-Length: 199\r\n\r\n"
       "----------\r\nX-Oxa-Data-Type: default\r\nX-Oxa-Content-Length: 53\r\nX-Oxa-Encoding-Info: uuencode\r\n"
       "X-Oxa-Data-Name: an-empty-attachment-with-a-long-name\r\n\r\n"
       "begin 600 an-empty-attachment-with-a-long-name\r\n \r\nend\r\n"},
      {"return receipt", [] { return text_body("r\r\n"); },
       "Return-Receipt-To: Sender <sender@example.org>\r\n"
       "Content-Type: text\r\nX-Oxa-Text-Type: ascii\r\nContent-Length: 2\r\n\r\nr\r\n",
       true},
  };
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The third address never shows in the expected output, since the envelope lines hold only
    // Date, From, Subject, To and Message-ID.
    OutgoingMessage m("to@example.org", nullptr, "hidden@example.org");
    m.body = c.body();
    std::string work, out;
    // collect_output receives each chunk with &out as its context; a return of 1 means the whole
    // message was written.
    ASSERT_EQ(oxa_write_message(work, m.env, m.body, collect_output, &out, c.return_receipt), 1);
    EXPECT_EQ(out, envelope + c.expected);
  }
}

int failing_output(void* context, const char*) {
  int* calls = static_cast<int*>(context);
  // Succeeds on the first call only: calls becomes 1 and 1 < 2 gives 1; on the second call calls
  // becomes 2 and the result is 0.
  return ++*calls < 2 ? 1 : 0;
}

// With two parts the output is called at least twice; the writer must give 0 on the second call's
// failure and call the output no more, so calls ends at 2.
TEST_F(OxaWriterTest, FailedOutputEndsTheMessageWithFalse) {
  OutgoingMessage m("to@example.org");
  m.body = mail_body_create();
  add_part(m.body, TYPE_TEXT, "PLAIN", ENC_7BIT, "a\r\n");
  add_part(m.body, TYPE_TEXT, "PLAIN", ENC_7BIT, "b\r\n");
  int calls = 0;
  std::string work;
  EXPECT_EQ(oxa_write_message(work, m.env, m.body, failing_output, &calls, false), 0);
  EXPECT_EQ(calls, 2);
}

// The value of a "Name: value" line of text from position at on.
uint32_t number_after(const std::string& text, const std::string& name, std::size_t at = 0) {
  // A missing name records a test failure but does not stop; the function then returns 0 so the
  // comparison that follows fails too.
  std::size_t p = text.find(name, at);
  EXPECT_NE(p, std::string::npos) << name;
  // stoul reads the digits after the name and stops at the CR that ends the line.
  return p == std::string::npos ? 0 : uint32_t(std::stoul(text.substr(p + name.size())));
}

std::size_t without_cr(const std::string& text) {
  std::size_t n = 0;
  // Counts each byte except '\r': "a\r\nb\r\n" gives 4.
  for (char c : text) n += c != '\r';
  return n;
}

// Each Leaf is one part to add, with an optional parameter (attribute and value) set on it when
// attribute is not null.
TEST_F(OxaWriterTest, ContentLengthsCountTheBodyWithoutCrForEveryPartCombination) {
  struct Leaf {
    uint16_t type;
    const char* subtype;
    uint16_t encoding;
    const char* bytes;
    const char* attribute;
    const char* value;
  };
  const Leaf leaves[] = {
      {TYPE_TEXT, "PLAIN", ENC_7BIT, "line\r\n", "charset", "iso-8859-1"},
      {TYPE_TEXT, "X-OXA-TROFF", ENC_8BIT, "\xe9t\xe9\r\n", "charset", "big5"},
      {TYPE_APPLICATION, "POSTSCRIPT", ENC_BINARY, "%!\0\r\n", "name", "a.ps"},
      {TYPE_IMAGE, "GIF", ENC_BASE64, "R0lG\r\n", "conversions", "x-uuencode"},
      {TYPE_AUDIO, "BASIC", ENC_QUOTED_PRINTABLE, "=00\r\n", "type", "sound"},
      {TYPE_VIDEO, "MPEG", ENC_BINARY, "", nullptr, nullptr},
  };
  // Bit i of mask takes leaves[i], so masks 1 to 63 cover each of the 63 nonempty subsets of the
  // six leaves.
  for (int mask = 1; mask < 64; ++mask) {
    SCOPED_TRACE(mask);
    OutgoingMessage m("to@example.org");
    m.body = mail_body_create();
    for (int i = 0; i < 6; ++i) {
      if (!(mask & (1 << i))) continue;
      const Leaf& l = leaves[i];
      // The PostScript bytes hold a NUL, so a strlen-style length would stop at 2; when the text
      // starts with '%' the length is fixed at 5.
      BODY* b = add_part(m.body, l.type, l.subtype, l.encoding, std::string(l.bytes, l.bytes[0] == '%' ? 5 : std::char_traits<char>::length(l.bytes)));
      if (l.attribute) add_parameter(b, l.attribute, l.value);
      // Leaf 2, the PostScript part, also gets a description, so that header is counted in some
      // combinations.
      if (i == 2) b->description = text_copy("a drawing");
    }
    std::string work, out;
    ASSERT_EQ(oxa_write_message(work, m.env, m.body, collect_output, &out, false), 1);
    // The first empty line ends the envelope and top-level headers; the body counted by
    // Content-Length starts after it.
    std::size_t body = out.find("\r\n\r\n") + 4;
    // The leading CRLF keeps this search from matching the X-Oxa-Content-Length lines of the
    // parts.
    EXPECT_EQ(number_after(out, "\r\nContent-Length: "), without_cr(out.substr(body)));
    // Every part's data runs from its empty line to the next separator or the end.
    for (std::size_t at = out.find("----------\r\n", body); at != std::string::npos;) {
      std::size_t data = out.find("\r\n\r\n", at) + 4;
      std::size_t next = out.find("----------\r\n", data);
      std::size_t end = next == std::string::npos ? out.size() : next;
      // Searching from the separator finds this part's own X-Oxa-Content-Length, which must equal
      // its data without CRs.
      EXPECT_EQ(number_after(out, "X-Oxa-Content-Length: ", at), without_cr(out.substr(data, end - data)));
      at = next;
    }
  }
}

TEST_F(OxaWriterTest, UuencodedTextsDecodeToTheirBytes) {
  std::string random;
  uint32_t state = 12345;
  // A fixed seed gives the same 10240 bytes on each run, so a failure can be repeated.
  for (int i = 0; i < 10240; ++i) {
    state = state * 1103515245u + 12345u;
    random += char(state >> 24);
  }
  // Sizes cover empty input, partial three-byte groups, and lengths at and around 45 and 90, the
  // byte count of one and two full uuencode lines.
  for (std::size_t n : {0, 1, 2, 3, 44, 45, 46, 90, 10240}) {
    SCOPED_TRACE(n);
    std::string bytes = random.substr(0, n);
    uint32_t count = 0;
    // The encoded length comes back through count, and the string is built from it instead of
    // assuming a terminating NUL.
    char* text = oxa_uuencode(reinterpret_cast<const unsigned char*>(bytes.data()), uint32_t(n), &count,
                              "a-name-of-thirty-characters.xy");
    std::string encoded(text, count);
    os_free(&text);
    // Zero-valued characters must be written as spaces, never backticks, as the empty line before
    // end shows.
    EXPECT_EQ(encoded.find('`'), std::string::npos);
    // The eight bytes are the zero-length line " \r\n" and then "end\r\n".
    EXPECT_EQ(encoded.substr(encoded.size() - 8), " \r\nend\r\n");
    std::string name, decoded;
    ASSERT_TRUE(uudecode(encoded, &name, &decoded)) << encoded;
    EXPECT_EQ(name, "a-name-of-thirty-characters.xy");
    EXPECT_EQ(decoded, bytes);
  }
}

// 7-bit text stays as it is; 8-bit text becomes quoted-printable with bytes updated (=E9\r\n is
// 5); binary becomes uuencode under a default name, since it has no name parameter.
TEST_F(OxaWriterTest, EncodingRewritesEightBitAndBinaryPartsOnly) {
  OutgoingMessage m("to@example.org");
  m.body = mail_body_create();
  BODY* seven = add_part(m.body, TYPE_TEXT, "PLAIN", ENC_7BIT, "a\r\n");
  BODY* eight = add_part(m.body, TYPE_TEXT, "PLAIN", ENC_8BIT, "\xe9\r\n");
  BODY* binary = add_part(m.body, TYPE_APPLICATION, "OCTET-STREAM", ENC_BINARY, std::string("\0\xff", 2));
  add_message_part(m.body, "Subject: s\r\n\r\nx\r\n");
  oxa_encode_parts(m.env, m.body);
  EXPECT_EQ(seven->encoding, ENC_7BIT);
  EXPECT_STREQ(seven->contents.text, "a\r\n");
  EXPECT_EQ(eight->encoding, ENC_QUOTED_PRINTABLE);
  EXPECT_STREQ(eight->contents.text, "=E9\r\n");
  EXPECT_EQ(eight->bytes, 5u);
  EXPECT_EQ(binary->encoding, ENC_UUENCODE);
  std::string text = binary->contents.text;
  EXPECT_EQ(binary->bytes, text.size());
  // rfind from position 0 equal to 0 tests that the text starts with the prefix.
  EXPECT_EQ(text.rfind("begin 600 uuencoded.", 0), 0u);
  // One binary part gives exactly one pair of progress reports at level 0.
  EXPECT_EQ(callbacks.reports(0), (std::vector<std::string>{"UUENCODING data ...", "UUENCODING complete"}));
}

// The name parameter is matched without regard to case ("NaMe") but only as a whole name: "names"
// is passed over.
TEST_F(OxaWriterTest, UuencodeNameIsTheNameParameterOrANumberedDefault) {
  BODY* b = mail_body_create();
  add_parameter(b, "NaMe", "x.bin");
  add_parameter(b, "names", "not this");
  char* name = oxa_uuencode_name(b->parameter);
  EXPECT_STREQ(name, "x.bin");
  os_free(&name);
  mail_body_release(&b);
  name = oxa_uuencode_name(nullptr);
  std::string fallback = name;
  os_free(&name);
  // The default is "uuencoded." (10 characters) plus 5 characters, and the check below requires
  // each of those 5 to be a digit.
  ASSERT_EQ(fallback.size(), 15u);
  EXPECT_EQ(fallback.rfind("uuencoded.", 0), 0u);
  EXPECT_EQ(fallback.find_first_not_of("0123456789", 10), std::string::npos);
}

}  // namespace
}  // namespace mivo_test
