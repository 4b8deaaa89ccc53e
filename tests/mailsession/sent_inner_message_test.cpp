// A message dropped onto the composer travels as a message/rfc822 part, which
// MIME lets be only 7bit, 8bit or binary. Through the private SMTP server (its
// line limit is a relay's), a dropped message with over-long lines, an 8-bit
// body or parts of both kinds must arrive whole: every line within 998 bytes,
// no 8-bit byte over the 7-bit session, and Python's email reading the same
// headers and the same decoded parts as in the original.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mailaccess/core/mail.h"
#include "mailaccess/rfc822/mime.h"
#include "msgwindows/attach/record/attachment.h"
#include "msgwindows/attach/record/attachment_list.h"
#include "tests/mailsession/outgoing_fixture.h"
#include "tests/support/python_filter.h"

namespace mivo_test {
namespace {

// Reads the received message on stdin and the original dropped message from
// ORIGINAL; prints the kind of the part that carried it, then "same" when the
// inner message reads as the original does (headers, and each leaf's decoded
// bytes with line ends as LF), else both readings.
const char* inner_reader = R"(
import sys, email, email.policy, hashlib
def reading(m):
    out = []
    for k in ("From", "Subject", "X-Keep"):
        out.append("%s=%s" % (k, m.get(k)))
    for p in m.walk():
        if p.is_multipart():
            out.append("M " + p.get_content_type())
            continue
        data = p.get_payload(decode=True) or b""
        data = data.replace(b"\r\n", b"\n")
        out.append("P %s %d %s" % (p.get_content_type(), len(data), hashlib.sha1(data).hexdigest()))
    return out
outer = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.compat32)
carrier = [p for p in outer.walk() if p.get_content_maintype() == "message" or
           (p.get_filename() or "").endswith(".eml")][0]
if carrier.get_content_maintype() == "message":
    inner = carrier.get_payload(0)
else:
    inner = email.message_from_bytes(carrier.get_payload(decode=True), policy=email.policy.compat32)
original = email.message_from_bytes(bytes.fromhex(ORIGINAL), policy=email.policy.compat32)
print(carrier.get_content_type())
a, b = reading(inner), reading(original)
print("same" if a == b else "received %r\noriginal %r" % (a, b))
)";

std::string long_line(char c, size_t n) { return std::string(n, c); }

std::unique_ptr<Attachment> dropped_message(const std::string& text) {
  auto a = std::make_unique<Attachment>("dropped", TYPE_MESSAGE, "rfc822", true, static_cast<uint32_t>(text.size()),
                                        nullptr, false, false, nullptr, nullptr);
  a->display_name = "dropped";
  a->contents = text;
  a->subtype = std::string("rfc822");
  a->body_type = TYPE_MESSAGE;
  return a;
}

class SentInnerMessage : public OutgoingTest {
 protected:
  // Sends text as a dropped message; answers the message the server stored.
  std::string send_dropped(const std::string& text) {
    AttachmentList list;
    list.append(dropped_message(text));
    bool queued = false;
    const std::string body = "forwarded\n";
    const int before = peer.message_count();
    EXPECT_TRUE(session->send("bob@example.org", "Dropped", "", "", body.c_str(), body.size(), &list, 0, false,
                              &queued, 0, false, SendOptions{}))
        << (app.boxes.empty() ? window.last_status() : app.boxes.back());
    EXPECT_FALSE(queued);
    return peer.message_count() == before + 1 ? peer.message(before + 1) : std::string();
  }
};

TEST_F(SentInnerMessage, ADroppedMessageArrivesWholeThroughEveryTransport) {
  const std::string text_line = "start " + long_line('x', 2400) + " end";
  const std::string utf8 = "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln, " + long_line('u', 1200);
  struct Case {
    const char* name;
    std::string message;
    const char* carrier;  // the type of the part that carries it
  } cases[] = {
      {"plain text with a long line",
       "From: a@example.org\nSubject: long\nX-Keep: kept\n\n" + text_line + "\nsecond line\n", "message/rfc822"},
      {"8-bit body",
       "From: a@example.org\nSubject: umlaut\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
       "Content-Transfer-Encoding: 8bit\nX-Keep: kept\n\nGr\xC3\xBC\xC3\x9F" "e\n",
       "message/rfc822"},
      {"multipart with long, 8-bit and unwrapped base64 parts",
       "From: a@example.org\nSubject: parts\nMIME-Version: 1.0\nX-Keep: kept\n"
       "Content-Type: multipart/mixed; boundary=\"b1\"\n\npreamble\n--b1\n"
       "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n" + utf8 + "\n--b1\n"
       "Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n" +
           std::string(1400, 'A') + "\n--b1\n"
       "Content-Type: message/rfc822\n\nFrom: c@example.org\nSubject: nested\n\n" + text_line + "\n--b1--\n",
       "message/rfc822"},
      {"8-bit header",
       "From: a@example.org\nSubject: Gr\xC3\xBC\xC3\x9F" "e\nX-Keep: kept\n\nplain\n", "application/octet-stream"},
  };
  // The program greets with HELO, so every session is a 7-bit one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string received = send_dropped(c.message);
    ASSERT_FALSE(received.empty());
    for (size_t start = 0, end; start < received.size(); start = end + 1) {
      end = received.find('\n', start);
      if (end == std::string::npos) end = received.size();
      ASSERT_LE(end - start, 1000u) << "a line no relay passes on";
    }
    for (char ch : received) ASSERT_LT(static_cast<unsigned char>(ch), 0x80u) << "an 8-bit byte over 7 bits";
    const std::optional<std::string> out =
        python_filter("ORIGINAL = '" + to_hex(c.message) + "'\n" + inner_reader, received);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, std::string(c.carrier) + "\nsame\n");
  }
}

// A dropped message that never said which charset its 8-bit text is in: once
// its text is encoded it must name one, or every reader takes it for US-ASCII.
// A long line makes it need encoding over any transport.
TEST_F(SentInnerMessage, EncodedTextThatNamedNoCharsetNamesTheOneItIsIn) {
  const std::string tail = ", " + long_line('u', 1200) + "\n";
  struct Case {
    const char* name;
    std::string header;
    std::string body;
    const char* charset;
    std::string text;  // the body as UTF-8
  } cases[] = {
      {"UTF-8 without a MIME header", "", "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln" + tail, "utf-8",
       "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln" + tail},
      {"Latin-1 without a MIME header", "", "Gr\xFC\xDF" "e aus K\xF6ln" + tail, "iso-8859-1",
       "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln" + tail},
      {"a text type without a charset", "Content-Type: text/plain;\n format=flowed\n",
       "Gr\xC3\xBC\xC3\x9F" "e" + tail, "utf-8", "Gr\xC3\xBC\xC3\x9F" "e" + tail},
  };
  const char* reader = R"(
import sys, email, email.policy
outer = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.default)
inner = [p for p in outer.walk() if p.get_content_type() == "message/rfc822"][0].get_payload(0)
print(inner.get_content_type(), inner.get_content_charset(), inner.get_param("format"))
sys.stdout.write(inner.get_content().replace("\r\n", "\n"))
)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string received = send_dropped("From: a@example.org\nSubject: plain\n" + c.header + "\n" + c.body);
    ASSERT_FALSE(received.empty());
    const std::optional<std::string> out = python_filter(reader, received);
    ASSERT_TRUE(out.has_value());
    const std::string format = c.header.empty() ? "None" : "flowed";
    EXPECT_EQ(*out, std::string("text/plain ") + c.charset + " " + format + "\n" + c.text) << received.substr(0, 600);
  }
}

// Over an 8BITMIME transport only the long lines need mending; 8-bit bytes stay.
TEST(InnerMessageFit, AnEightBitTransportKeepsEightBitBytesAndMendsLongLines) {
  const std::string umlaut = "Gr\xC3\xBC\xC3\x9F" "e";
  std::string short_lines = "Subject: " + umlaut + "\r\n\r\n" + umlaut + "\r\n";
  const std::string before = short_lines;
  EXPECT_TRUE(rfc822_fit_inner_message(short_lines, false));
  EXPECT_EQ(short_lines, before);

  std::string long_body = "Subject: " + umlaut + "\r\n\r\n" + std::string(1500, 'y') + umlaut + "\r\n";
  EXPECT_TRUE(rfc822_fit_inner_message(long_body, false));
  EXPECT_TRUE(rfc822_text_fits_transport(long_body.data(), long_body.size(), false));
  EXPECT_NE(long_body.find("Subject: " + umlaut + "\r\n"), std::string::npos) << "8-bit header kept";
  EXPECT_NE(long_body.find("Content-Transfer-Encoding: quoted-printable\r\n"), std::string::npos);

  // A header line too long cannot be mended here: the message is left alone.
  std::string long_header = "Subject: " + std::string(1200, 'h') + "\r\n\r\nbody\r\n";
  const std::string unchanged = long_header;
  EXPECT_FALSE(rfc822_fit_inner_message(long_header, false));
  EXPECT_EQ(long_header, unchanged);
}

}  // namespace
}  // namespace mivo_test
