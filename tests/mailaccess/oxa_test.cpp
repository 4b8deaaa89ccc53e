// The X-Oxa writer and reader: detection, conversion to MIME, bounds, and the
// round trip from an outgoing message back to the same MIME parts.
#include "mailaccess/attachfmt/oxa_read.h"
#include "mailaccess/attachfmt/oxa_write.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/mailaccess/outgoing_message_util.h"
#include "tests/mailaccess/rfc822_test_util.h"
#include "tests/support/library_fixture.h"

namespace mivo_test {
namespace {

class OxaTest : public LibraryTest {};

std::string lf(std::string s) {
  std::string out;
  for (char c : s)
    if (c != '\r') out += c;
  return out;
}

TEST_F(OxaTest, OrdinaryMailIsNeverConverted) {
  const char* messages[] = {
      "Subject: a\nContent-Type: text/plain; charset=iso-8859-1\n\nbody\n",
      "Subject: a\nContent-Type: text/html; charset=utf-8\n\n<p>x</p>\n",
      "mime-version: 1.0\nContent-Type: X-oxa-attachment\nContent-Length: 5\n\n----------\n",
      "Subject: plain\n\nno type at all\n",
  };
  for (const char* m : messages) {
    std::string out;
    EXPECT_EQ(oxa_convert_text(m, &out), 0) << m;
  }
}

TEST_F(OxaTest, PlainTextGetsAMimeTypeWithItsCharset) {
  const std::pair<const char*, const char*> cases[] = {
      {"X-iso-8859-2", "iso-8859-2"}, {"us_ascii", "us-ascii"}, {"koi8", "X-koi8"}};
  for (const auto& [name, charset] : cases) {
    std::string in = std::string("Subject: a\nContent-Type: text\nX-Oxa-Text-Type: ") + name + "\n\nbody\n";
    std::string out;
    ASSERT_EQ(oxa_convert_text(in, &out), 1);
    EXPECT_EQ(out, std::string("Subject: a\nMime-Version: 1.0\nContent-Type: text/plain; charset=") + charset +
                       "\n\nbody\n");
  }
}

TEST_F(OxaTest, BadPartLengthsLeaveTheMessageAlone) {
  const char* bodies[] = {
      "----------\n",
      "----------\nX-Oxa-Data-Type: text\n",
      "----------\nX-Oxa-Data-Type: text\n\ndata\n",
      "----------\nX-Oxa-Content-Length: 999\n\nshort\n",
      "----------\nX-Oxa-Content-Length: -1\n\nshort\n",
      "----------\nX-Oxa-Content-Lines: 4\n\none\ntwo\n",
  };
  for (const char* body : bodies) {
    std::string in = std::string("Content-Type: X-oxa-attachment\nContent-Length: 10\n\n") + body;
    std::string out;
    EXPECT_EQ(oxa_convert_text(in, &out), 0) << body;
  }
}

TEST_F(OxaTest, AttachmentMessageBecomesMultipartWithEscapedNameAndRightLength) {
  std::string in =
      "Subject: parts\nContent-Type: X-oxa-attachment\nContent-Length: 0\n\npreamble\n"
      "----------\nX-Oxa-Data-Type: oxa-raster\nX-Oxa-Content-Length: 4\nX-Oxa-Data-Name: a\"b.ras\n\nRAS\n"
      "----------\nX-Oxa-Data-Type: foo\nX-Oxa-Encoding-Info: compress,uuencode\nX-Oxa-Content-Lines: 3\n\n1\n2\n3\n";
  std::string out;
  ASSERT_EQ(oxa_convert_text(in, &out), 1);
  EXPECT_NE(out.find("Content-Type: Image/X-oxa-raster;\n\tname=\"a\\\"b.ras\""), std::string::npos) << out;
  EXPECT_NE(out.find("Content-Type: Application/X-oxa-foo;\n\tconversions=\"X-compress, X-uuencode\"\n\n1\n2\n3\n"),
            std::string::npos);
  EXPECT_EQ(out.find("Content-Transfer-Encoding"), std::string::npos);
  ParsedMessage m;
  parse_whole_message(m, out);
  ASSERT_NE(m.body, nullptr);
  EXPECT_EQ(m.body->type, TYPE_MULTIPART);
  std::size_t header_end = out.find("\n\n") + 2;
  std::size_t at = out.find("Content-Length: ") + 16;
  EXPECT_EQ(std::stoul(out.substr(at)), out.size() - header_end);
}

TEST_F(OxaTest, WrittenMessageReadsBackAsTheSameParts) {
  OutgoingMessage sent("to@example.org");
  sent.body = mail_body_create();
  add_part(sent.body, TYPE_TEXT, "PLAIN", ENC_7BIT, "first line\r\n.second\r\n");
  BODY* bin = add_part(sent.body, TYPE_APPLICATION, "OCTET-STREAM", ENC_BINARY, std::string("\0\x01\xff", 3));
  add_parameter(bin, "NAME", "data.bin");
  add_message_part(sent.body, "Subject: inner\r\n\r\ninner body\r\n");
  std::string work, written;
  ASSERT_EQ(oxa_write_message(work, sent.env, sent.body, collect_output, &written, false), 1);
  std::string stored = lf(written);
  std::size_t at = stored.find("Content-Length: ") + 16;
  EXPECT_EQ(std::stoul(stored.substr(at)), stored.size() - (stored.find("\n\n") + 2));

  std::string mime;
  ASSERT_EQ(oxa_convert_text(stored, &mime), 1);
  ParsedMessage m;
  parse_whole_message(m, mime);
  ASSERT_EQ(m.body->type, TYPE_MULTIPART);
  PART* p = m.body->contents.part;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->body.type, TYPE_TEXT);
  ASSERT_NE(p->next, nullptr);
  EXPECT_EQ(p->next->body.type, TYPE_APPLICATION);
  EXPECT_NE(mime.find("name=\"data.bin\""), std::string::npos);
  EXPECT_NE(mime.find("begin 600 data.bin\n"), std::string::npos);
  ASSERT_NE(p->next->next, nullptr);
  EXPECT_EQ(p->next->next->body.type, TYPE_MESSAGE);
}

TEST_F(OxaTest, EmptyBinaryAttachmentIsAValidEmptyUuencodedBody) {
  uint32_t n = 0;
  char* text = oxa_uuencode(nullptr, 0, &n, "a-rather-long-attachment-name.bin");
  EXPECT_STREQ(text, "begin 600 a-rather-long-attachment-name.bin\r\n \r\nend\r\n");
  EXPECT_EQ(n, std::string(text).size());
  os_free(&text);
}

}  // namespace
}  // namespace mivo_test
