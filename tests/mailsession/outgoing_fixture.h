// A session that sends to the private SMTP server (aiosmtpd on loopback) with
// an outbox queue file of its own, and Python's email package as the oracle of
// what arrived.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mailsession/delivery.h"
#include "mailsession/mail_session.h"
#include "mailsession/outbox_file.h"
#include "mailsession/outgoing_message.h"
#include "platform/app_directory.h"
#include "tests/support/peers.h"
#include "tests/support/python_filter.h"
#include "tests/support/scoped_env.h"
#include "tests/support/session_doubles.h"
#include "tests/support/temp_dir.h"

namespace mivo_test {

// The recording application, counting what the Outbox window is asked to do.
class OutgoingApp : public RecordingSessionApp {
 public:
  void refresh_outbox_window() override { ++refreshes; }
  void show_outbox_window() override { ++shows; }
  void reset_outgoing_queue() override {
    ++resets;
    if (outbox_file) outbox_file->reset();
  }
  bool set_aside_outgoing_queue() override {
    ++set_asides;
    return false;
  }
  std::string log_file() override { return log_path; }
  int refreshes = 0, shows = 0, resets = 0, set_asides = 0;
  std::string log_path;
};

// Port 9 of loopback: nothing listens there, so a connection is refused at once.
inline const char* closed_smtp_host = "127.0.0.1:9";

class OutgoingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    use_home(home.path());
    ASSERT_TRUE(peer.start()) << peer.error();
    queue = std::make_unique<RWMailFileManager>(home.file("mivopend.usr"));
    app.outbox_file = queue.get();
    app.outbox_file_path = home.file("mivopend.usr");
    app.smtp = "127.0.0.1:" + std::to_string(peer.port());
    app.host = "sender.example.org";
    app.user = "alice";
    app.full = "Alice Example";
    app.is_connected = true;
    session = std::make_unique<MailSession>(&window, "{127.0.0.1}INBOX");
    session->offline_state.assume_offline(false);
    app.queue.push_back(session.get());
  }
  void TearDown() override {
    app.queue.clear();
    session.reset();
    app.outbox_file = nullptr;
  }

  // A session whose SMTP host is host (the application's setting when it was made).
  std::unique_ptr<MailSession> session_for(const std::string& host) {
    app.smtp = host;
    auto s = std::make_unique<MailSession>(&window, "{127.0.0.1}INBOX");
    s->offline_state.assume_offline(false);
    return s;
  }

  bool send_text(const char* to, const char* subject, const char* cc, const char* bcc, const std::string& text,
                 bool queue_only = false, bool* queued = nullptr, SendOptions options = {}) {
    bool q = false;
    bool ok = session->send(to, subject, cc, bcc, text.c_str(), text.size(), nullptr, 0, queue_only, &q, 0, false,
                            options);
    if (queued) *queued = q;
    return ok;
  }

  size_t queued_count() {
    std::vector<OutboxRow> rows;
    EXPECT_EQ(outbox_rows(queue.get(), rows), OutboxWalk::done);
    return rows.size();
  }

  ScopedEnv env{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};
  TempDir home{"mivo-outgoing"};
  SmtpPeer peer;
  OutgoingApp app;
  RecordingSessionWindow window;
  std::unique_ptr<RWMailFileManager> queue;
  std::unique_ptr<MailSession> session;
};

// Python's reading of a received message: one line per item.
//   H name: value        each header field, decoded (display names and words)
//   A field: name <addr>  each address of From, To, Cc, Reply-To
//   P type charset cte filename: payload-hex   each leaf part, decoded bytes
inline const char* python_message_summary = R"(
import sys, email, email.policy
data = sys.stdin.buffer.read()
m = email.message_from_bytes(data, policy=email.policy.default)
out = []
for k, v in m.items():
    out.append("H %s: %s" % (k, str(v)))
for field in ("From", "To", "Cc", "Reply-To", "Bcc"):
    h = m[field]
    if h is None: continue
    for a in h.addresses:
        out.append("A %s: %s <%s>" % (field, a.display_name, a.addr_spec))
out.append("T %s defects=%d" % (m.get_content_type(), len(m.defects)))
for part in m.walk():
    if part.is_multipart():
        out.append("M %s %s defects=%d" % (part.get_content_type(), part.get_boundary(), len(part.defects)))
        continue
    payload = part.get_payload(decode=True) or b""
    out.append("P %s %s %s %s: %s" % (part.get_content_type(), part.get_content_charset(), part.get("Content-Transfer-Encoding", "-").lower(), part.get_filename(), payload.hex()))
sys.stdout.write("\n".join(out) + "\n")
)";

inline std::vector<std::string> message_summary(const std::string& message) {
  std::vector<std::string> lines;
  std::optional<std::string> out = python_filter(python_message_summary, message);
  if (!out) return lines;
  size_t start = 0;
  while (start < out->size()) {
    size_t end = out->find('\n', start);
    if (end == std::string::npos) end = out->size();
    lines.push_back(out->substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// True when every LF of text follows a CR, as SMTP requires on the wire.
inline bool no_bare_lf(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
  return true;
}

inline bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

inline std::string lines_text(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

}  // namespace mivo_test
