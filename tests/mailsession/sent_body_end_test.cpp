// The body a recipient gets is the body that was composed, line for line: no
// line is added at its end, whether the message goes out at once or waits in
// the outbox until it is delivered. Python's email package reads what arrived.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mailaccess/core/mail.h"
#include "mailsession/delivery.h"
#include "msgwindows/attach/record/attachment.h"
#include "msgwindows/attach/record/attachment_list.h"
#include "tests/mailsession/outgoing_fixture.h"

namespace mivo_test {
namespace {

// The decoded bytes of the first text/plain leaf, line breaks as LF.
const char* first_text_part = R"(
import sys, email
m = email.message_from_bytes(sys.stdin.buffer.read())
for part in m.walk():
    if part.get_content_type() == "text/plain" and not part.is_multipart():
        sys.stdout.write(part.get_payload(decode=True).replace(b"\r\n", b"\n").hex())
        break
)";

std::string arrived_text(const std::string& message) {
  const std::optional<std::string> hex = python_filter(first_text_part, message);
  return hex ? from_hex(*hex) : "<python failed>";
}

class SentBodyEnd : public OutgoingTest {
 protected:
  static std::unique_ptr<Attachment> note_attachment() {
    const std::string data = "a note\n";
    auto a = std::make_unique<Attachment>("note.txt", TYPE_TEXT, "plain", true, static_cast<uint32_t>(data.size()),
                                          nullptr, false, false, nullptr, nullptr);
    a->display_name = "note.txt";
    a->contents = data;
    a->subtype = std::string("plain");
    a->body_type = TYPE_TEXT;
    return a;
  }
};

TEST_F(SentBodyEnd, TheComposedLinesArriveWithNothingAddedAtTheEnd) {
  SendOptions plain;
  SendOptions latin;
  latin.mode = 2;
  latin.quoted_printable = true;
  SendOptions encoded;  // a control character makes the composer choose quoted-printable
  encoded.quoted_printable = true;
  SendOptions oxa;
  oxa.attachment_format = true;
  struct Case {
    const char* what;
    std::string text;  // as the send command hands it over: ending in a line feed
    SendOptions options;
    bool with_attachment;
  } cases[] = {
      {"two lines", "line one\nline two\n", plain, false},
      {"a blank line typed at the end stays one", "line one\n\n", plain, false},
      {"one line", "only\n", plain, false},
      {"quoted-printable with 8-bit bytes", "Gr\xfc\xdf" "e\nline two\n", latin, false},
      {"quoted-printable with a blank before the last line end", "tab\there \n", encoded, false},
      {"text part beside an attachment", "line one\nline two\n", plain, true},
      {"the attachment format", "line one\nline two\n", oxa, false},
  };
  int expected_messages = 0;
  for (const Case& c : cases) {
    for (bool through_outbox : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (through_outbox ? ", queued and delivered" : ", sent at once"));
      AttachmentList list;
      if (c.with_attachment) list.append(note_attachment());
      app.is_connected = !through_outbox;
      bool queued = false;
      ASSERT_TRUE(session->send("bob@example.org", "Lines", "", "", c.text.c_str(), c.text.size(),
                                c.with_attachment ? &list : nullptr, 0, false, &queued, 0, false, c.options));
      EXPECT_EQ(queued, through_outbox);
      if (through_outbox) {
        app.is_connected = true;
        ASSERT_EQ(outbox_deliver(queue.get(), session.get(), "", nullptr).sent, 1);
      }
      ASSERT_EQ(peer.message_count(), ++expected_messages);
      const std::string message = peer.message(expected_messages);
      EXPECT_TRUE(no_bare_lf(message)) << message;
      EXPECT_EQ(to_hex(arrived_text(message)), to_hex(c.text)) << message;
    }
  }
}

}  // namespace
}  // namespace mivo_test
