// What a relay gets for attachments as today's mail has them: non-ASCII names
// and descriptions as ASCII header bytes (RFC 2231 and RFC 2047). The private SMTP
// server's stored bytes are what was sent; Python's email package reads them.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "mailaccess/core/mail.h"
#include "msgwindows/attach/record/attachment.h"
#include "msgwindows/attach/record/attachment_list.h"
#include "tests/mailsession/outgoing_fixture.h"
#include "tests/support/python_filter.h"

namespace mivo_test {
namespace {

// Per leaf part after the first: transfer encoding, file name, description and
// decoded payload (line breaks as LF), NUL-separated, one part per line.
const char* part_reader = R"(
import sys, email, email.policy
m = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.default)
leaves = [p for p in m.walk() if not p.is_multipart()][1:]
for p in leaves:
    fields = [str(p.get("Content-Transfer-Encoding", "")).lower(), p.get_filename() or "",
              str(p.get("Content-Description", ""))]
    out = "\0".join(fields).encode("utf-8") + b"\0" + p.get_payload(decode=True).replace(b"\r\n", b"\n")
    print(out.hex())
)";

std::unique_ptr<Attachment> file_attachment(const char* name, uint16_t type, const char* subtype,
                                            const std::string& data, const char* description) {
  auto a = std::make_unique<Attachment>(name, type, subtype, true, static_cast<uint32_t>(data.size()), nullptr, false,
                                        false, description, nullptr);
  a->display_name = name;
  a->description = description;
  a->contents = data;
  a->subtype = std::string(subtype);
  a->body_type = type;
  return a;
}

class SentPartsWire : public OutgoingTest {};

TEST_F(SentPartsWire, NonAsciiNamesAndDescriptionsArriveIntactThroughARelay) {
  struct Case {
    const char* name;
    uint16_t type;
    const char* subtype;
    std::string data;
    const char* description;
    const char* encoding;  // what the part must travel as
  };
  const Case cases[] = {
      {"\xC3\x9C" "bersicht M\xC3\xA4rz.txt", TYPE_TEXT, "plain", "kurz\n",
       "Ein winziges Bild \xE2\x80\x93 \xE2\x9C\x93", ""},
      {"\xE6\x97\xA5\xE6\x9C\xAC.bin", TYPE_APPLICATION, "octet-stream", std::string("\x01\x02\xFF", 3),
       "\xE6\x97\xA5\xE6\x9C\xAC", "base64"},
  };
  AttachmentList list;
  for (const Case& c : cases) list.append(file_attachment(c.name, c.type, c.subtype, c.data, c.description));
  app.is_connected = true;
  bool queued = false;
  const std::string text = "see the files\n";
  SendOptions options;
  ASSERT_TRUE(session->send("bob@example.org", "Files", "", "", text.c_str(), text.size(), &list, 0, false, &queued, 0,
                            false, options))
      << (app.boxes.empty() ? window.last_status() : app.boxes.back());
  ASSERT_EQ(peer.message_count(), 1);
  const std::string message = peer.message(1);
  for (size_t start = 0, end; start < message.size(); start = end + 1) {
    end = message.find('\n', start);
    if (end == std::string::npos) end = message.size();
    EXPECT_LE(end - start, 1000u) << "a line longer than relays pass on";
  }
  const std::optional<std::string> hex = python_filter(part_reader, message);
  ASSERT_TRUE(hex.has_value());
  std::istringstream lines(*hex);
  size_t i = 0;
  for (std::string line; std::getline(lines, line); ++i) {
    ASSERT_LT(i, std::size(cases));
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::vector<std::string> fields;
    const std::string all = from_hex(line);
    for (size_t start = 0, n = 0; n < 4; ++n) {
      const size_t nul = n < 3 ? all.find('\0', start) : std::string::npos;
      fields.push_back(all.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
      start = nul + 1;
    }
    if (*c.encoding) EXPECT_EQ(fields[0], c.encoding);
    EXPECT_EQ(fields[1], c.name);
    EXPECT_EQ(fields[2], c.description);
    std::string expected = c.data;
    if (c.type == TYPE_TEXT) {
      // text travels with CR LF line ends, read back here as LF
      std::string lf;
      for (size_t k = 0; k < expected.size(); ++k)
        if (!(expected[k] == '\r' && k + 1 < expected.size() && expected[k + 1] == '\n')) lf += expected[k];
      expected = lf;
    }
    EXPECT_EQ(to_hex(fields[3]), to_hex(expected));
  }
  EXPECT_EQ(i, std::size(cases));
  // every header byte is ASCII: no raw 8-bit names or descriptions
  for (size_t start = message.find("\r\n--"); start != std::string::npos; start = message.find("\r\n--", start + 4)) {
    const size_t end = message.find("\r\n\r\n", start);
    for (size_t k = start; k < end && k < message.size(); ++k)
      ASSERT_LT(static_cast<unsigned char>(message[k]), 0x80u) << message.substr(start, end - start);
  }
}

}  // namespace
}  // namespace mivo_test
