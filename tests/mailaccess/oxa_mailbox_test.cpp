// Messages in the X-Oxa format inside local mailboxes: converted to MIME when
// a writable mailbox is read (replaced or kept beside the conversion as the
// MIME option says), never in a read-only one, and ordinary mail never touched.
#include <strings.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailaccess/attachfmt/oxa_write.h"
#include "mailaccess/drivers/berkeley/berkeley_convert.h"
#include "mailaccess/drivers/berkeley/berkeley_format.h"
#include "mailaccess/rfc822/codecs.h"
#include "tests/mailaccess/berkeley_test_util.h"
#include "tests/mailaccess/outgoing_message_util.h"
#include "tests/mailaccess/uudecode.h"

namespace mivo_test {
namespace {

// Puts the reader's converter back whatever a test installed.
struct ConverterGuard {
  // Construction installs nullptr and keeps whatever set_converter returns; the destructor
  // reinstalls that value. In these tests nullptr is the setting under which X-Oxa messages get
  // converted, while berkeley_convert_none turns conversion off.
  berkeley_convert_t saved = berkeley_set_converter(nullptr);
  ~ConverterGuard() { berkeley_set_converter(saved); }
};

class OxaMailbox : public LocalMailboxTest {
 protected:
  // A member, so the converter is reset before each test body runs and restored after it, even
  // when a test installs another converter.
  ConverterGuard guard;

  // Every message's header and text as the fetches give them.
  static std::vector<std::string> fetched(MAIL_STREAM* stream) {
    std::vector<std::string> out;
    for (uint32_t n = 1; n <= stream->nmsgs; ++n) {
      uint32_t size = 0;
      char* header = mail_fetchheader(stream, n, nullptr, &size, 0);
      std::string text(header, size);
      char* body = mail_fetchtext(stream, n, &size, BERKELEY_FT_PEEK);
      out.push_back(text + std::string(body, size));
    }
    return out;
  }
  static BODY* structure(MAIL_STREAM* stream, uint32_t msgno) {
    BODY* body = nullptr;
    mail_fetchstructure_full(stream, msgno, &body, 0);
    return body;
  }
  static std::string section(MAIL_STREAM* stream, uint32_t msgno, const char* part) {
    uint32_t size = 0;
    char* text = mail_fetchbody(stream, msgno, part, &size, BERKELEY_FT_PEEK);
    // A missing section gives an empty string, so the comparison fails instead of building a
    // string from a null pointer.
    return text ? std::string(text, size) : std::string();
  }
};

std::string from_line(int n) {
  // n % 10 keeps the seconds field a single digit: n = 12 gives "09:05:02".
  return "From sender@example.org Sun Dec 14 09:05:0" + std::to_string(n % 10) + " 1997\n";
}

// Ordinary mail of every kind the header scan could mistake for the format.
std::string ordinary_mailbox() {
  // Each message resembles the format in one respect: a bare or upper-case text type, a folded
  // type, an X-Oxa line after a MIME-Version line, an X-oxa-attachment type after MIME-Version, or
  // format lines placed in the body.
  const char* messages[] = {
      "Subject: latin\nContent-Type: text/plain; charset=iso-8859-1\n\nd\xe9j\xe0 vu\n",
      "Subject: html\nContent-Type: text/html; charset=utf-8\n\n<p>hi</p>\n",
      "Subject: upper\nContent-Type: TEXT/PLAIN\nContent-Length: 6\n\nshout\n",
      "Subject: folded\nContent-Type: text;\n\tcharset=koi8-r\n\nfolded type\n",
      "Subject: lower case\nmime-version: 1.0\nContent-Type: text\nX-Oxa-Text-Type: koi8\n\nMIME after all\n",
      "Subject: mime first\nMIME-Version: 1.0\nContent-Type: X-oxa-attachment\nContent-Length: 40\n\n"
      "----------\nX-Oxa-Content-Length: 3\n\nabc\n",
      "Subject: multi\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\n"
      "Content-Type: text/plain\n\none\n--b\nContent-Type: text/html\n\n<b>two</b>\n--b--\n",
      "Subject: no type\n\nContent-Type: text\n----------\nX-Oxa-Content-Length: 1\n\nx\n",
  };
  std::string box;
  int n = 0;
  // Each message gets its own From line and a blank separator line, which is why the tests below
  // expect 8 messages.
  for (const char* m : messages) box += from_line(++n) + m + "\n";
  return box;
}

TEST_F(OxaMailbox, OrdinaryMailStaysByteIdenticalWithTheConversionOn) {
  write_file(path("plain"), ordinary_mailbox());
  write_file(path("oxa"), ordinary_mailbox());
  // First read the mailbox with conversion off, to record what the fetches and the rewritten file
  // look like when nothing is converted.
  berkeley_set_converter(berkeley_convert_none);
  MAIL_STREAM* stream = open("plain");
  ASSERT_NE(stream, nullptr);
  std::vector<std::string> expected = fetched(stream);
  close(stream);
  std::string unconverted = read_file(path("plain"));

  berkeley_set_converter(nullptr);
  // Both option values must give the same result: conversion may not touch any of these messages,
  // with the MIME option or without it.
  for (long options : {long(OP_MIME), 0L}) {
    SCOPED_TRACE(options ? "MIME option" : "no MIME option");
    stream = open("oxa", options);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->nmsgs, 8u);
    // converted_count stays 0 when the scan leaves every message alone.
    EXPECT_EQ(berkeley_local(stream)->converted_count, 0u);
    EXPECT_EQ(fetched(stream), expected);
    close(stream);
    // The pseudo-header holds the time of the first open; every message after it is the same.
    std::string written = read_file(path("oxa"));
    EXPECT_EQ(written.substr(BERKELEY_PSEUDO_SIZE), unconverted.substr(BERKELEY_PSEUDO_SIZE));
  }
  // Now that the file is in the driver's form, reading it with the conversion writes nothing at all.
  std::string settled = read_file(path("oxa"));
  // The second open with the MIME option must leave the file exactly as the first one wrote it.
  stream = open("oxa", OP_MIME);
  ASSERT_NE(stream, nullptr);
  close(stream);
  EXPECT_EQ(read_file(path("oxa")), settled);
}

// The declared 183 is the exact body length: the text part's block is 85 bytes and the raster
// part's block is 98.
const char attachment_message[] =
    "Subject: parts\nContent-Type: X-oxa-attachment\nContent-Length: 183\n\n"
    "----------\nX-Oxa-Data-Type: text\nX-Oxa-Content-Length: 6\nX-Oxa-Charset: ascii\n\nhello\n"
    "----------\nX-Oxa-Data-Type: oxa-raster\nX-Oxa-Content-Lines: 2\nX-Oxa-Data-Name: pic.ras\n\nRAS1\nRAS2\n";

// An X-Oxa message appended to a local mailbox: the quote put before a body
// line starting "From " counts in its part's length and the message keeps its
// Content-Length, set to the body written, so every part comes back whole, as
// the message has it with the quote, and the next message is found where it starts.
TEST_F(OxaMailbox, AnAppendedMessageWithAFromLineInAPartReadsBackWhole) {
  // The same message is built once with LF line ends and once with CR LF line ends.
  struct Case {
    const char* what;
    std::string body_line_end;
  };
  for (const Case& c : {Case{"LF", "\n"}, Case{"CR LF", "\r\n"}}) {
    SCOPED_TRACE(c.what);
    const std::string& e = c.body_line_end;
    std::string part1 = "first line" + e + "From the start of a line" + e + "last!" + e;
    std::string part2 = "From here too" + e + "tail" + e;
    // Counts every character except CR, as the format's length lines do. part1 is 42 by this count
    // with either line end, although the CR LF string is 45 bytes long.
    auto length = [](const std::string& t) {
      std::size_t n = 0;
      for (char ch : t) n += ch != '\r';
      return std::to_string(n);
    };
    std::string parts = "----------" + e + "X-Oxa-Data-Type: text" + e + "X-Oxa-Content-Length: " + length(part1) + e +
                        "X-Oxa-Charset: ascii" + e + e + part1 + "----------" + e + "X-Oxa-Data-Type: text" + e +
                        "X-Oxa-Content-Length: " + length(part2) + e + e + part2;
    std::string message = "Subject: quoted" + e + "Content-Type: X-oxa-attachment" + e + "Content-Length: " +
                          length(parts) + e + e + parts;
    // Writing a first ordinary message makes the appended X-Oxa message number 2, and the message
    // appended after it tests that message 2's length ends exactly where message 3 begins.
    write_file(path("box"), foreign_message(1));
    ASSERT_EQ(append("box", message), 1);
    ASSERT_EQ(append("box", "Subject: after\n\nnext\n"), 1);
    std::string written = read_file(path("box"));
    // The append must keep a Content-Length line rather than drop it as it does for ordinary mail.
    EXPECT_NE(written.find("\nContent-Length: "), std::string::npos) << written;
    // Clearing here limits the checked reports to the ones made while opening the mailbox.
    callbacks.clear();
    MAIL_STREAM* stream = open("box");
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->nmsgs, 3u);
    BODY* body = structure(stream, 2);
    ASSERT_NE(body, nullptr);
    ASSERT_EQ(body->type, TYPE_MULTIPART);
    // Fetched parts come back with CR LF and keep the ">" quote the append put before the "From "
    // line, because the part lengths counted that quote.
    EXPECT_EQ(section(stream, 2, "1"), "first line\r\n>From the start of a line\r\nlast!\r\n");
    EXPECT_EQ(section(stream, 2, "2"), ">From here too\r\ntail\r\n");
    for (const std::string& report : callbacks.reports()) EXPECT_EQ(report.find("119 "), std::string::npos) << report;
    close(stream);
  }
}

// The lengths are those of the bytes written, whatever else the message holds.
TEST(OxaAppendText, LengthsFollowTheQuotes) {
  struct Case {
    std::string in, out;
  };
  // In the second case the body written is 44 bytes: 11 for the delimiter line, 24 for the length
  // line, 1 for the blank line and 8 for ">From x\n". The part length goes from 7 to 8 because of
  // the added ">".
  const Case cases[] = {
      // No From line: as it was, Content-Length kept.
      {"Content-Type: X-oxa-attachment\nContent-Length: 39\n\n----------\nX-Oxa-Content-Length: 3\n\nab\n",
       "Content-Type: X-oxa-attachment\nContent-Length: 39\n\n----------\nX-Oxa-Content-Length: 3\n\nab\n"},
      // A wrong Content-Length is set to the body written.
      {"Content-Type: X-oxa-attachment\nContent-Length: 9\n\n----------\nX-Oxa-Content-Length: 7\n\nFrom x\n",
       "Content-Type: X-oxa-attachment\nContent-Length: 44\n\n----------\nX-Oxa-Content-Length: 8\n\n>From x\n"},
      // A From line after the part's data is not the part's.
      {"Content-Type: X-oxa-attachment\n\n----------\nX-Oxa-Content-Length: 3\n\nab\nFrom x\n",
       "Content-Type: X-oxa-attachment\n\n----------\nX-Oxa-Content-Length: 3\n\nab\n>From x\n"},
      // Ordinary mail loses its Content-Length as before.
      {"Subject: s\nContent-Length: 7\n\nFrom x\n", "Subject: s\n\n>From x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // The final true argument is passed for every case, the ordinary message included.
    EXPECT_EQ(berkeley_append_text(c.in.data(), c.in.size(), true), c.out);
  }
}

TEST_F(OxaMailbox, MimeOptionReplacesTheStoredMessageByItsConversion) {
  // The X-Oxa message sits between two ordinary messages, so a wrong rewritten length would show
  // up as the wrong number of messages.
  write_file(path("box"), foreign_message(1) + from_line(2) + attachment_message + "\n" + foreign_message(3));
  MAIL_STREAM* stream = open("box", OP_MIME);
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(stream->nmsgs, 3u);
  BODY* body = structure(stream, 2);
  ASSERT_NE(body, nullptr);
  ASSERT_EQ(body->type, TYPE_MULTIPART);
  ASSERT_NE(body->contents.part, nullptr);
  EXPECT_EQ(body->contents.part->body.type, TYPE_TEXT);
  ASSERT_NE(body->contents.part->next, nullptr);
  // An oxa-raster part becomes an image part, as the part-header cases in oxa_test also expect.
  EXPECT_EQ(body->contents.part->next->body.type, TYPE_IMAGE);
  EXPECT_EQ(section(stream, 2, "1"), "hello\r\n");
  EXPECT_EQ(section(stream, 2, "2"), "RAS1\r\nRAS2\r\n");
  close(stream);

  std::string written = read_file(path("box"));
  EXPECT_EQ(written.find("X-oxa-attachment"), std::string::npos);
  // The original Content-Type line is replaced by a new Content-Length, directly after Subject,
  // followed by the MIME-Version and multipart Content-Type lines.
  EXPECT_NE(written.find("Subject: parts\nContent-Length: "), std::string::npos);
  EXPECT_NE(written.find("MIME-Version: 1.0\nContent-Type: Multipart/Mixed;\n\tboundary="), std::string::npos);
  // The new Content-Length leads exactly to the next message: read again, nothing is wrong or converted.
  callbacks.clear();
  stream = open("box", OP_MIME);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->nmsgs, 3u);
  // On the second open the stored message is already MIME, so nothing counts as converted and the
  // file must stay byte-identical.
  EXPECT_EQ(berkeley_local(stream)->converted_count, 0u);
  EXPECT_EQ(structure(stream, 2)->type, TYPE_MULTIPART);
  close(stream);
  for (const std::string& report : callbacks.reports()) EXPECT_EQ(report.find("119 "), std::string::npos) << report;
  EXPECT_EQ(read_file(path("box")), written);
}

TEST_F(OxaMailbox, WithoutTheMimeOptionTheFileKeepsTheMessageAndFetchesSeeMime) {
  // Without OP_MIME the stored X-Oxa text stays in the file, but the fetches must still return the
  // MIME conversion.
  write_file(path("box"), from_line(1) + attachment_message + "\n" + foreign_message(2));
  MAIL_STREAM* stream = open("box");
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(stream->nmsgs, 2u);
  BODY* body = structure(stream, 1);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->type, TYPE_MULTIPART);
  EXPECT_EQ(section(stream, 1, "2"), "RAS1\r\nRAS2\r\n");
  uint32_t size = 0;
  char* fetched_header = mail_fetchheader(stream, 1, nullptr, &size, 0);
  std::string header(fetched_header, size);
  EXPECT_NE(header.find("Content-Type: Multipart/Mixed;"), std::string::npos) << header;
  close(stream);
  std::string written = read_file(path("box"));
  std::string stored = attachment_message;
  // The stored body, everything after the header's blank line, must still be in the file
  // unchanged.
  EXPECT_NE(written.find(stored.substr(stored.find("\n\n") + 2)), std::string::npos);
  // The header keeps its X-Oxa type and its original length of 183.
  EXPECT_NE(written.find("Content-Type: X-oxa-attachment\nContent-Length: 183\n"), std::string::npos);
  EXPECT_EQ(written.find("Multipart"), std::string::npos);

  stream = open("box");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(structure(stream, 1)->type, TYPE_MULTIPART);
  close(stream);
  // Every read converts the kept message again and so rewrites the file from its
  // first message on, the pseudo-header (with the time of writing) included: the
  // messages stay exactly as they were.
  EXPECT_EQ(read_file(path("box")).substr(BERKELEY_PSEUDO_SIZE), written.substr(BERKELEY_PSEUDO_SIZE));
}

TEST_F(OxaMailbox, PlainTextIsReplacedWhateverTheMimeOption) {
  for (long options : {long(OP_MIME), 0L}) {
    SCOPED_TRACE(options ? "MIME option" : "no MIME option");
    // The file is rewritten before each option value, because the first pass replaces the message
    // in the file.
    write_file(path("box"), from_line(1) +
                                "Subject: plain\nContent-Type: text\nX-Oxa-Text-Type: X-iso-8859-2\n"
                                "Content-Length: 6\n\nhello\n");
    MAIL_STREAM* stream = open("box", options);
    ASSERT_NE(stream, nullptr);
    BODY* body = structure(stream, 1);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->type, TYPE_TEXT);
    close(stream);
    std::string written = read_file(path("box"));
    // The charset "X-iso-8859-2" loses its X- prefix, the Mime-Version line comes before the new
    // Content-Type, and the message's Content-Length of 6 is left as it was.
    EXPECT_NE(written.find("Subject: plain\nMime-Version: 1.0\nContent-Type: text/plain; charset=iso-8859-2\n"
                           "Content-Length: 6\n"),
              std::string::npos)
        << written;
    EXPECT_EQ(written.find("X-Oxa-Text-Type"), std::string::npos);
  }
}

TEST_F(OxaMailbox, ReadOnlyMailboxIsNeverConvertedOrWritten) {
  std::string original = from_line(1) + attachment_message + "\n" + from_line(2) +
                         "Subject: plain\nContent-Type: text\nX-Oxa-Text-Type: ascii\n\nhello\n";
  write_file(path("box"), original);
  // OP_READONLY is tried with and without OP_MIME. In neither case may the structure become
  // multipart or the file change at all.
  for (long options : {long(OP_READONLY | OP_MIME), long(OP_READONLY)}) {
    MAIL_STREAM* stream = open("box", options);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->nmsgs, 2u);
    EXPECT_EQ(berkeley_local(stream)->converted_count, 0u);
    BODY* body = structure(stream, 1);
    ASSERT_NE(body, nullptr);
    EXPECT_NE(body->type, TYPE_MULTIPART);
    uint32_t size = 0;
    char* fetched_header = mail_fetchheader(stream, 2, nullptr, &size, 0);
    std::string header(fetched_header, size);
    // The plain-text message keeps its X-Oxa-Text-Type line in the fetched header, which shows it
    // was not converted for the fetch either.
    EXPECT_NE(header.find("X-Oxa-Text-Type: ascii"), std::string::npos) << header;
    close(stream);
    EXPECT_EQ(read_file(path("box")), original);
  }
}

const char* parameter(const BODY* body, const char* attribute) {
  // Compares attribute names without regard to case and returns the first match in list order, or
  // nullptr when there is none.
  for (const PARAMETER* p = body->parameter; p; p = p->next)
    if (strcasecmp(p->attribute, attribute) == 0) return p->value;
  return nullptr;
}

TEST_F(OxaMailbox, WrittenMessageAppendedToAMailboxReadsBackAsTheSameParts) {
  // The line starting with a dot and the CR LF line ends have to come back byte for byte in part
  // 1.
  const std::string text = "Dear reader,\r\n.a line with a dot\r\nsee the attachments.\r\n";
  const std::string latin = "Gr\xfc\xdf" "e aus K\xf6ln\r\n";
  std::string bytes;
  // The multiplier 37 is odd, so the first 256 values of i give every byte value once: i = 0 gives
  // NUL and i = 7 gives 259 & 0xFF = 3.
  for (int i = 0; i < 300; ++i) bytes += char((i * 37) & 0xFF);
  const std::string inner = "Subject: inner\r\nFrom: a@example.org\r\n\r\ninner body\r\n";

  OutgoingMessage sent("to@example.org");
  sent.body = mail_body_create();
  add_part(sent.body, TYPE_TEXT, "PLAIN", ENC_7BIT, text);
  BODY* eight = add_part(sent.body, TYPE_TEXT, "PLAIN", ENC_8BIT, latin);
  add_parameter(eight, "CHARSET", "iso-8859-2");
  BODY* binary = add_part(sent.body, TYPE_IMAGE, "JPEG", ENC_BINARY, bytes);
  // The name contains double quotes, so quoting has to survive both the write and the read.
  add_parameter(binary, "NAME", "photo \"one\".jpg");
  add_message_part(sent.body, inner);
  std::string work, written;
  // collect_output appends every piece of output to written, and the final false is passed to the
  // writer.
  ASSERT_EQ(oxa_write_message(work, sent.env, sent.body, collect_output, &written, false), 1);
  write_file(path("box"), "");
  // Appending the same text twice checks that the first copy's length leads exactly to the second
  // copy.
  ASSERT_EQ(append("box", written), 1);
  ASSERT_EQ(append("box", written), 1);

  for (long options : {long(OP_MIME), 0L}) {
    SCOPED_TRACE(options ? "MIME option" : "no MIME option");
    MAIL_STREAM* stream = open("box", options);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->nmsgs, 2u);
    for (uint32_t msgno = 1; msgno <= 2; ++msgno) {
      BODY* body = structure(stream, msgno);
      ASSERT_NE(body, nullptr);
      ASSERT_EQ(body->type, TYPE_MULTIPART);
      std::vector<const BODY*> parts;
      for (PART* p = body->contents.part; p; p = p->next) parts.push_back(&p->body);
      ASSERT_EQ(parts.size(), 4u);

      EXPECT_EQ(parts[0]->type, TYPE_TEXT);
      EXPECT_STREQ(parts[0]->subtype, "PLAIN");
      // The 7-bit text part is expected back with charset us-ascii, although the sender set no
      // charset.
      EXPECT_STREQ(parameter(parts[0], "charset"), "us-ascii");
      EXPECT_EQ(section(stream, msgno, "1"), text);

      EXPECT_EQ(parts[1]->type, TYPE_TEXT);
      EXPECT_STREQ(parameter(parts[1], "charset"), "iso-8859-2");
      // The 8-bit part is expected back quoted-printable, so its content is compared after
      // decoding rather than as raw bytes.
      EXPECT_EQ(parts[1]->encoding, ENC_QUOTED_PRINTABLE);
      std::string decoded;
      ASSERT_TRUE(rfc822_qprint_decode_string(section(stream, msgno, "2"), decoded));
      EXPECT_EQ(decoded, latin);

      EXPECT_EQ(parts[2]->type, TYPE_IMAGE);
      EXPECT_STREQ(parts[2]->subtype, "JPEG");
      EXPECT_STREQ(parameter(parts[2], "name"), "photo \"one\".jpg");
      // The binary image comes back uuencoded, marked by a conversions parameter rather than a
      // transfer encoding; decoding it must give back both the name and all 300 bytes.
      EXPECT_STREQ(parameter(parts[2], "conversions"), "X-uuencode");
      std::string uu = section(stream, msgno, "3");
      EXPECT_EQ(uu.rfind("begin 600 photo \"one\".jpg\r\n", 0), 0u);
      std::string name, decoded_bytes;
      ASSERT_TRUE(uudecode(uu, &name, &decoded_bytes)) << uu;
      EXPECT_EQ(name, "photo \"one\".jpg");
      EXPECT_EQ(decoded_bytes, bytes);

      EXPECT_EQ(parts[3]->type, TYPE_MESSAGE);
      EXPECT_STREQ(parts[3]->subtype, "RFC822");
      EXPECT_EQ(section(stream, msgno, "4"), inner);
    }
    close(stream);
  }
}

}  // namespace
}  // namespace mivo_test
