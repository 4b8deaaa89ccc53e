// The X-Oxa writer and reader: detection, conversion to MIME, bounds, and the
// round trip from an outgoing message back to the same MIME parts.
#include "mailaccess/attachfmt/oxa_read.h"
#include "mailaccess/attachfmt/oxa_write.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/mailaccess/outgoing_message_util.h"
#include "tests/mailaccess/rfc822_test_util.h"
#include "tests/support/library_fixture.h"
#include "mailaccess/rfc822/text_out.h"

namespace mivo_test {
namespace {

class OxaTest : public LibraryTest {};

// Removes every CR, so the writer's CR LF output becomes the LF text the way a mailbox stores it.
std::string lf(std::string s) {
  std::string out;
  for (char c : s)
    if (c != '\r') out += c;
  return out;
}

TEST_F(OxaTest, OrdinaryMailIsNeverConverted) {
  // The third message has an X-oxa-attachment type, but the MIME-Version line before it makes the
  // message MIME, so it must stay unconverted.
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
  // Message-level charset names are mapped: a leading "X-" is dropped, "us_ascii" becomes
  // "us-ascii" and "koi8" becomes "X-koi8". A part's X-Oxa-Charset is mapped differently, as the
  // part-header cases show.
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
  // Each body lacks a usable part length: no length line at all, a length past the end or
  // negative, or more lines than are present. Any one of these makes the whole message stay
  // unconverted.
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
  // The declared Content-Length of 0 is wrong, and the text before the first delimiter line is a
  // preamble that is not a part.
  std::string in =
      "Subject: parts\nContent-Type: X-oxa-attachment\nContent-Length: 0\n\npreamble\n"
      "----------\nX-Oxa-Data-Type: oxa-raster\nX-Oxa-Content-Length: 4\nX-Oxa-Data-Name: a\"b.ras\n\nRAS\n"
      "----------\nX-Oxa-Data-Type: foo\nX-Oxa-Encoding-Info: compress,uuencode\nX-Oxa-Content-Lines: 3\n\n1\n2\n3\n";
  std::string out;
  ASSERT_EQ(oxa_convert_text(in, &out), 1);
  // A quote in the data name is escaped with a backslash inside the quoted name parameter.
  EXPECT_NE(out.find("Content-Type: Image/X-oxa-raster;\n\tname=\"a\\\"b.ras\""), std::string::npos) << out;
  EXPECT_NE(out.find("Content-Type: Application/X-oxa-foo;\n\tconversions=\"X-compress, X-uuencode\"\n\n1\n2\n3\n"),
            std::string::npos);
  // Encoding info turns into a conversions parameter, so no Content-Transfer-Encoding header is
  // written.
  EXPECT_EQ(out.find("Content-Transfer-Encoding"), std::string::npos);
  ParsedMessage m;
  parse_whole_message(m, out);
  ASSERT_NE(m.body, nullptr);
  EXPECT_EQ(m.body->type, TYPE_MULTIPART);
  std::size_t header_end = out.find("\n\n") + 2;
  std::size_t at = out.find("Content-Length: ") + 16;
  // The rewritten Content-Length must equal the number of bytes after the header's blank line.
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
  // The writer emits CR LF, and the Content-Length it writes has to match the text once it is
  // stored with LF line ends.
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
  // The binary part is uuencoded under its NAME parameter, with mode 600 on the begin line.
  EXPECT_NE(mime.find("begin 600 data.bin\n"), std::string::npos);
  ASSERT_NE(p->next->next, nullptr);
  EXPECT_EQ(p->next->next->body.type, TYPE_MESSAGE);
}

TEST_F(OxaTest, EmptyBinaryAttachmentIsAValidEmptyUuencodedBody) {
  uint32_t n = 0;
  // Encoding zero bytes still gives a begin line, a single data line holding only the space that
  // stands for a zero length, and the end line. n must equal the string's length.
  char* text = oxa_uuencode(nullptr, 0, &n, "a-rather-long-attachment-name.bin");
  EXPECT_STREQ(text, "begin 600 a-rather-long-attachment-name.bin\r\n \r\nend\r\n");
  EXPECT_EQ(n, std::string(text).size());
  os_free(&text);
}


// The conversion with its random boundary written "BOUNDARY".
std::string with_fixed_boundary(std::string mime) {
  // Takes the boundary from "\tboundary=" to the end of that line, and returns the text unchanged
  // when no boundary is present.
  std::size_t at = mime.find("\tboundary=");
  if (at == std::string::npos) return mime;
  at += 10;
  std::string boundary = mime.substr(at, mime.find('\n', at) - at);
  // Every boundary must be the fixed 27-character prefix plus four digits, 31 characters in all,
  // so replacing it with "BOUNDARY" shortens each occurrence by 23.
  EXPECT_EQ(boundary.rfind("58-vey-KD+21-vey-tromal+QP+", 0), 0u) << boundary;
  EXPECT_EQ(boundary.size(), 31u) << boundary;
  // The search resumes at the replacement; "BOUNDARY" cannot contain the longer boundary, so it is
  // not found again.
  for (std::size_t p = mime.find(boundary); p != std::string::npos; p = mime.find(boundary, p))
    mime.replace(p, boundary.size(), "BOUNDARY");
  return mime;
}

struct ScanCase {
  const char* header;  // the message's header lines
  bool converted;
};

TEST_F(OxaTest, HeaderScanTellsTheFormatFromMimeAndOrdinaryMail) {
  // The part's declared length of 2 covers "x\n" exactly, so only the message header decides each
  // case.
  const std::string parts = "----------\nX-Oxa-Content-Length: 2\n\nx\n";
  // A MIME-Version line before the type line keeps the message unconverted, and one after it does
  // not. The attachment type must match exactly and must be followed directly by a colon. A bare
  // "text" type converts, with or without a trailing space, while "text/plain" converts only when
  // the X-Oxa-Text-Type line spelled as in case twelve is present.
  const ScanCase cases[] = {
      {"Mime-Version: 1.0\nContent-Type: X-oxa-attachment\nContent-Length: 38\n", false},
      {"Content-Type: X-oxa-attachment\nMime-Version: 1.0\nContent-Length: 38\n", false},
      {"Content-Type: X-oxa-attachment\nContent-Length: 38\nMime-Version: 1.0\n", true},
      {"Content-Length: 38\nContent-Type: x-OXA-attachment\nMIME-VERSION: 1.0\n", true},
      {"MIME-VERSION: 1.0\nContent-Type: X-oxa-attachment\n", false},
      {"Content-Type: X-oxa-attachment\n", true},
      {"Content-Type: X-oxa-attachments\nContent-Length: 38\n", false},
      {"Content-Type : X-oxa-attachment\nContent-Length: 38\n", false},
      {"Content-Type: text\n", true},
      {"Content-Type: TEXT \n", true},
      {"Content-Type: text/plain\n", false},
      {"Content-Type: text/plain; charset=iso-8859-1\nX-Oxa-Text-Type: X-iso-8859-1\n", true},
      {"Content-Type: text/plain\nx-oxa-text-type: X-iso-8859-1\n", false},
      {"X-Oxa-Text-Type: ascii\n", false},
      {"Content-Type: text\nX-Oxa-Text-Type: ascii\nMime-Version: 1.0\n", true},
      {"Content-Type: text\nmime-version: 1.0\nX-Oxa-Text-Type: ascii\n", false},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.header);
    std::string out;
    EXPECT_EQ(oxa_convert_text(std::string("Subject: s\n") + c.header + "\n" + parts, &out), c.converted ? 1 : 0);
  }
}

// The check a mailbox reader makes before copying a message for the scan: it may only
// pass by what the scan would leave alone, and passes by mail without a Content-Type line.
TEST_F(OxaTest, HeaderPrecheckPassesByOnlyWhatTheScanLeavesAlone) {
  struct Case {
    const char* message;
    bool may_convert;
  };
  // Lines after the header's blank line and continuation lines do not count, and an empty message
  // gives false. A header without a trailing newline still counts, and text/plain gives true,
  // since the precheck may let through more than the scan converts.
  const Case cases[] = {
      {"Subject: plain\n\nno type at all\n", false},
      {"Subject: a\n\nContent-Type: text\n\nbody\n", false},
      {"Subject: a\r\n\r\nContent-Type: text\n", false},
      {"Subject: a\n\r\r\nContent-Type: text\n\nbody\n", false},
      {"Subject: a\n X-Content-Type: text\n\nbody\n", false},
      {"", false},
      {"Subject: a\nContent-Type: text\n\nbody\n", true},
      {"Subject: a\r\ncontent-type: TEXT\r\n\r\nbody\r\n", true},
      {"Subject: a\nContent-Type: text", true},
      {"Content-Type: X-oxa-attachment\nContent-Length: 38\n\n----------\nX-Oxa-Content-Length: 2\n\nx\n", true},
      {"Subject: a\nContent-Type: text/plain\n\nbody\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string m = c.message;
    EXPECT_EQ(oxa_header_may_convert(m.data(), m.size()), c.may_convert);
    std::string out;
    // The invariant: whenever the scan converts a message, the precheck must have said it may.
    if (oxa_convert_text(m, &out)) EXPECT_TRUE(oxa_header_may_convert(m.data(), m.size()));
  }
}

TEST_F(OxaTest, PlainTextLinesGiveWayToOneMimeContentType) {
  // The old Content-Type lines and X-Oxa-Text-Type are removed and one Mime-Version and
  // Content-Type pair takes their place. In the second case the charset comes from
  // X-Oxa-Text-Type, and the folded iso-8859-1 is dropped. In the third case the new lines end in
  // LF while an untouched line keeps its CR LF, and "x-koi8" passes through unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"Content-Type: text\nContent-Length: 5\n\n",
       "Mime-Version: 1.0\nContent-Type: text/plain; charset=us-ascii\nContent-Length: 5\n\n"},
      {"X-Oxa-Text-Type: koi8\nDate: d\nContent-Type: text/plain;\n\tcharset=iso-8859-1\n\n",
       "Date: d\nMime-Version: 1.0\nContent-Type: text/plain; charset=X-koi8\n\n"},
      {"Content-Type: text\r\nX-Oxa-Text-Type: x-koi8\r\nContent-Length: 5\r\n\r\n",
       "Mime-Version: 1.0\nContent-Type: text/plain; charset=x-koi8\nContent-Length: 5\r\n\r\n"},
  };
  for (const auto& [header, expected] : cases) {
    SCOPED_TRACE(header);
    std::string out;
    ASSERT_EQ(oxa_convert_text(std::string("Subject: a\n") + header + "body\n", &out), 1);
    EXPECT_EQ(out, std::string("Subject: a\n") + expected + "body\n");
  }
}

TEST_F(OxaTest, TwoPartMessageBecomesExactlyThisMime) {
  // The first part's length of 10 covers "first\npart" exactly, so its data has no final newline
  // and the delimiter follows right after it.
  const std::string in =
      "From: a@example.org\nContent-Type: X-oxa-attachment\nSubject: two\nContent-Length: 200\nTo: b@example.org\n"
      "\n"
      "----------\nX-Oxa-Data-Type: text\nX-Oxa-Content-Length: 10\nX-Oxa-Charset: X-iso-8859-9\n"
      "X-Oxa-Data-Description: the letter\n\nfirst\npart"
      "----------\nx-oxa-data-type: DEFAULT\nX-Oxa-Content-Lines: 3\nX-Oxa-Encoding-Info: Default-Compress, UUencode\n"
      "X-Oxa-Data-Name: \"odd\\name\".Z\n\n1\n2\n3\n";
  // A newline is put before each delimiter. Before the conversion, "DEFAULT" is lowercased and
  // "Default-Compress" becomes "X-compress". The data name has its quotes and backslash escaped in
  // the parameter, while the description, taken from the name, stays as written.
  const std::string body =
      "--BOUNDARY\nContent-Type: Text/plain;\n\tcharset=iso-8859-9\nContent-Description: the letter\n\nfirst\npart"
      "\n--BOUNDARY\nContent-Type: Application/X-oxa-default;\n\tconversions=\"X-compress, X-uuencode\";\n"
      "\tname=\"\\\"odd\\\\name\\\".Z\"\nContent-Description: \"odd\\name\".Z\n\n1\n2\n3\n"
      "\n--BOUNDARY--\n";
  std::string out;
  ASSERT_EQ(oxa_convert_text(in, &out), 1);
  // The length is that of the text with its real boundary, as long as "BOUNDARY" is 23 shorter.
  EXPECT_EQ(with_fixed_boundary(out),
            "From: a@example.org\nContent-Length: " + std::to_string(body.size() + 3 * 23) +
                "\nMIME-Version: 1.0\nContent-Type: Multipart/Mixed;\n\tboundary=BOUNDARY\nSubject: two\n"
                "To: b@example.org\n\n" +
                body);

  ParsedMessage m;
  parse_whole_message(m, out);
  ASSERT_EQ(m.body->type, TYPE_MULTIPART);
  PART* first = m.body->contents.part;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->body.type, TYPE_TEXT);
  EXPECT_STREQ(first->body.description, "the letter");
  ASSERT_NE(first->next, nullptr);
  EXPECT_EQ(first->next->body.type, TYPE_APPLICATION);
  EXPECT_EQ(first->next->next, nullptr);
  bool named = false;
  for (PARAMETER* p = first->next->body.parameter; p; p = p->next)
    if (std::string(p->attribute) == "NAME" || std::string(p->attribute) == "name") {
      EXPECT_STREQ(p->value, "\"odd\\name\".Z");
      named = true;
    }
  EXPECT_TRUE(named);
}

TEST_F(OxaTest, KeptMessageGetsTheSameConversionAsItsReplacement) {
  const std::string in =
      "Content-Type: X-oxa-attachment\nContent-Length: 9\n\n----------\nX-Oxa-Content-Length: 3\n\nabc";
  std::string replaced;
  ASSERT_EQ(oxa_convert_text(in, &replaced), 1);
  auto record = std::make_unique<OXA_RECORD>();
  record->text = in;
  std::size_t length = in.size();
  // With flags 0 the scan keeps the record's text and length and hangs the conversion on
  // record->replacement. It is compared with the direct conversion after the random boundaries are
  // made equal.
  ASSERT_EQ(oxa_scan_header(&record, &length, 0), 1);
  EXPECT_EQ(record->text, in);
  EXPECT_EQ(length, in.size());
  ASSERT_NE(record->replacement, nullptr);
  EXPECT_EQ(with_fixed_boundary(record->replacement->text), with_fixed_boundary(replaced));
  EXPECT_TRUE(record->parts.empty());
}

struct PartHeaderCase {
  const char* lines;     // the part's header lines
  const char* expected;  // the MIME header after the delimiter line
};

TEST_F(OxaTest, PartHeaderLinesBecomeMimeTypesParametersAndEncodings) {
  // Known data types map to Image, Message or Text, and unknown ones map to Application/X-oxa-
  // with the name lowercased. "BASE64" and "quoted - printable" become transfer encodings, and any
  // other encoding gets an X- prefix in conversions. A part's X-Oxa-Charset maps "ASCII" to
  // us-ascii and "x-KOI8" to X-koi8, but "us_ascii" and "latin-1" only gain an X- prefix.
  const PartHeaderCase cases[] = {
      {"X-Oxa-Data-Type: oxa-raster\n", "Content-Type: Image/X-oxa-raster\n\n"},
      {"X-Oxa-Data-Type: Foo\n", "Content-Type: Application/X-oxa-foo\n\n"},
      {"X-Oxa-Data-Type: message\n", "Content-Type: Message/rfc822\n\n"},
      {"X-Oxa-Data-Type: text\nX-Oxa-Encoding-Info: compress,uuencode\n",
       "Content-Type: Text/plain;\n\tconversions=\"X-compress, X-uuencode\"\n\n"},
      {"X-Oxa-Data-Type: text\nX-Oxa-Encoding-Info: BASE64\n",
       "Content-Type: Text/plain\nContent-Transfer-Encoding: base64\n\n"},
      {"X-Oxa-Encoding-Info: quoted - printable\n",
       "Content-Type: Application/X-oxa-\nContent-Transfer-Encoding: quoted-printable\n\n"},
      {"X-Oxa-Data-Type: jpeg\nX-Oxa-Encoding-Info: x-foo,x-bar\n",
       "Content-Type: Image/jpeg;\n\tconversions=\"X-foo, X-bar\"\n\n"},
      {"X-Oxa-Data-Type: jpeg\nX-Oxa-Encoding-Info: a\"b\n", "Content-Type: Image/jpeg;\n\tconversions=\"X-a\\\"b\"\n\n"},
      {"X-Oxa-Data-Type: text\nX-Oxa-Charset: latin-1\n", "Content-Type: Text/plain;\n\tcharset=X-latin-1\n\n"},
      {"X-Oxa-Data-Type: text\nX-Oxa-Charset: ASCII\n", "Content-Type: Text/plain;\n\tcharset=us-ascii\n\n"},
      {"X-Oxa-Data-Type: text\nX-Oxa-Charset: x-KOI8\n", "Content-Type: Text/plain;\n\tcharset=X-koi8\n\n"},
      {"X-Oxa-Data-Type: text\nX-Oxa-Charset: us_ascii\n", "Content-Type: Text/plain;\n\tcharset=X-us_ascii\n\n"},
      {"X-Oxa-Data-Type: gif-file\nX-Oxa-Data-Name: a.gif\n",
       "Content-Type: Image/gif;\n\tname=\"a.gif\"\nContent-Description: a.gif\n\n"},
      {"X-Oxa-Data-Type: gif-file\nX-Oxa-Data-Description: Logo\nX-Oxa-Data-Name: a.gif\n",
       "Content-Type: Image/gif;\n\tname=\"a.gif\"\nContent-Description: Logo\n\n"},
      // The first line that is no keyword ends the part's header.
      {"X-Oxa-Data-Type: pbm\nX-Unknown: 1\nX-Oxa-Data-Name: lost\n", "Content-Type: Image/X-oxa-pbm\n\n"},
  };
  for (const PartHeaderCase& c : cases) {
    SCOPED_TRACE(c.lines);
    std::string in = std::string("Content-Type: X-oxa-attachment\n\n----------\n") + c.lines +
                     "X-Oxa-Content-Length: 2\n\nx\n";
    // A length line after an unknown one is not read either: give the bad-header case its lines.
    if (std::string(c.lines).find("X-Unknown") != std::string::npos)
      in = std::string("Content-Type: X-oxa-attachment\n\n----------\nX-Oxa-Content-Lines: 1\n") + c.lines +
           "\nx\n";
    std::string out;
    ASSERT_EQ(oxa_convert_text(in, &out), 1);
    out = with_fixed_boundary(out);
    std::size_t at = out.find("--BOUNDARY\n");
    ASSERT_NE(at, std::string::npos);
    // Takes the text after "--BOUNDARY\n" (11 characters) up to and including the first blank
    // line, which is the part's MIME header.
    EXPECT_EQ(out.substr(at + 11, out.find("\n\n", at) + 2 - (at + 11)), c.expected);
  }
}

TEST_F(OxaTest, OverlongConversionsListIsCutAndReported) {
  std::string value(300, 'z');
  std::string parameter;
  oxa_conversions(value, parameter);
  // The parameter is capped at 254 characters: 18 for the ";\n\tconversions=\"X-" prefix and 1 for
  // the closing quote leave room for 235 z's out of 300, and the cut is reported at level 2.
  EXPECT_EQ(parameter.size(), 254u);
  EXPECT_EQ(parameter, ";\n\tconversions=\"X-" + std::string(254 - 19, 'z') + "\"");
  EXPECT_TRUE(callbacks.reported("Illegal Oxa conversion encountered!", 2));

  callbacks.clear();
  parameter.clear();
  // A value of exactly 235 characters fills the 254 without a cut, so nothing is reported.
  oxa_conversions(std::string(254 - 19, 'z'), parameter);
  EXPECT_EQ(parameter.size(), 254u);
  EXPECT_TRUE(callbacks.reports(2).empty());
}

TEST_F(OxaTest, BoundaryNeverOccursInTheParts) {
  // Data holding the delimiter of every boundary the random number can give.
  std::string data;
  // The data holds the delimiter for all 10000 four-digit forms of the boundary, so a boundary
  // that passes the check below cannot be any of them.
  for (int n = 0; n < 10000; ++n) data += rfc822_format("--58-vey-KD+21-vey-tromal+QP+%04d\n", n);
  std::string in = "Content-Type: X-oxa-attachment\n\n----------\nX-Oxa-Content-Length: " +
                   std::to_string(data.size()) + "\n\n" + data;
  std::string out;
  ASSERT_EQ(oxa_convert_text(in, &out), 1);
  std::size_t at = out.find("\tboundary=") + 10;
  std::string boundary = out.substr(at, out.find('\n', at) - at);
  EXPECT_EQ(data.find("--" + boundary), std::string::npos) << boundary;
  ParsedMessage m;
  parse_whole_message(m, out);
  ASSERT_EQ(m.body->type, TYPE_MULTIPART);
  ASSERT_NE(m.body->contents.part, nullptr);
  // The single part must not be split at any delimiter found in its data.
  EXPECT_EQ(m.body->contents.part->next, nullptr);
}

TEST_F(OxaTest, PartLengthsCountCharactersOtherThanCr) {
  // The length 6 counts "hello\r\n" without its CR, and 3 counts "ab\r\n" the same way, so each
  // part keeps its CR and gains the newline placed before the delimiter.
  const std::string in =
      "Content-Type: X-oxa-attachment\r\n\r\n----------\r\nX-Oxa-Content-Length: 6\r\n\r\nhello\r\n"
      "----------\r\nX-Oxa-Content-Length: 3\r\n\r\nab\r\n";
  std::string out;
  ASSERT_EQ(oxa_convert_text(in, &out), 1);
  out = with_fixed_boundary(out);
  EXPECT_NE(out.find("\n\nhello\r\n\n--BOUNDARY\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n\nab\r\n\n--BOUNDARY--\n"), std::string::npos) << out;
}

TEST_F(OxaTest, LengthsThatAreNoCountOrRunPastTheTextLeaveTheMessageAlone) {
  // The data "abc\ndef" holds 7 characters on 2 lines. A count that overflows, has trailing
  // characters, is empty, runs past the data (8 bytes or 3 lines) or carries a sign leaves the
  // message unconverted.
  const char* lines[] = {
      "X-Oxa-Content-Length: 99999999999\n", "X-Oxa-Content-Length: 4x\n", "X-Oxa-Content-Length: \n",
      "X-Oxa-Content-Length: 8\n",           "X-Oxa-Content-Lines: 3\n",   "X-Oxa-Content-Lines: +1\n",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    std::string in = std::string("Content-Type: X-oxa-attachment\n\n----------\n") + line + "\nabc\ndef";
    std::string out;
    EXPECT_EQ(oxa_convert_text(in, &out), 0);
  }
  std::string out;
  // An exact length of 7 converts, which shows the failures above come from the length lines and
  // not from the data's missing final newline.
  EXPECT_EQ(oxa_convert_text("Content-Type: X-oxa-attachment\n\n----------\nX-Oxa-Content-Length: 7\n\nabc\ndef", &out),
            1);
}

}  // namespace
}  // namespace mivo_test
