// Delivering the outbox: 1,000 queued messages sent from the outbox queue file
// to the private SMTP server (aiosmtpd on loopback) by the Outbox window's
// delivery walk, compared with a minimal raw SMTP client that sends the same
// message texts over one connection in the same run. Each round checks that
// every message arrived exactly once. Prints the best of three rounds and the
// ratio (goal: within 1.5).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/bench_imap.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/rfc822/header.h"
#include "mailaccess/rfc822/mime.h"
#include "mailsession/delivery.h"
#include "mailsession/mail_session.h"
#include "mailsession/outbox_file.h"
#include "mailsession/outgoing_message.h"
#include "mailsession/session_app.h"

namespace {

constexpr int kMessages = 1000;
constexpr int kRounds = 3;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string peers_script() {
  return (std::filesystem::path(__FILE__).parent_path().parent_path() / "tests/peers/smtp-test.sh").string();
}

// The private SMTP server in a directory of its own.
struct SmtpServer {
  std::string dir;
  int port = 0;
  bool start() {
    char pattern[] = "/tmp/mivo-outbox-bench-XXXXXX";
    if (!mkdtemp(pattern)) return false;
    dir = pattern;
    std::string command = peers_script() + " start " + dir;
    FILE* out = popen(command.c_str(), "r");
    if (!out) return false;
    long pid = 0;
    const int got = std::fscanf(out, "%ld %d", &pid, &port);
    pclose(out);
    return got == 2 && port > 0;
  }
  ~SmtpServer() {
    if (dir.empty()) return;
    std::system((peers_script() + " stop " + dir + " >/dev/null 2>&1").c_str());
    std::filesystem::remove_all(dir);
  }
  // How many stored messages carry each subject that begins with prefix.
  std::map<std::string, int> subjects(const std::string& prefix) const {
    std::map<std::string, int> seen;
    for (const auto& entry : std::filesystem::directory_iterator(dir + "/mail")) {
      if (entry.path().extension() != ".eml") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::string line;
      while (std::getline(in, line)) {
        if (line == "\r" || line.empty()) break;
        if (line.rfind("Subject: ", 0) != 0) continue;
        std::string subject = line.substr(9);
        if (!subject.empty() && subject.back() == '\r') subject.pop_back();
        if (subject.rfind(prefix, 0) == 0) ++seen[subject];
      }
    }
    return seen;
  }
};

// What the session asks of the application: connected, with a queue file.
class BenchApp : public SessionApp {
 public:
  std::string smtp, host = "bench.example.org";
  RWMailFileManager* queue = nullptr;
  std::string smtp_server() override { return smtp; }
  std::string mail_host() override { return host; }
  std::string user_name() override { return "bench"; }
  std::string full_name() override { return "Bench Sender"; }
  bool connected() override { return true; }
  RWMailFileManager* outbox() override { return queue; }
  void error_box(const char* text) override { std::fprintf(stderr, "box: %s\n", text); }
};

std::string body_text(int n) {
  std::string text;
  for (int line = 0; line < 40; ++line)
    text += "Line " + std::to_string(line) + " of queued message " + std::to_string(n) +
            ": the quick brown fox jumps over the lazy dog.\n";
  return text;
}

// A minimal client: one connection, HELO once, then per message the commands
// the library's client sends (RSET, MAIL, RCPT, DATA, the dot-stuffed text),
// each waiting for its reply.
class RawSmtp {
 public:
  explicit RawSmtp(int port) {
    fd_ = bench::connect_loopback(port);  // TCP_NODELAY, as the library's client has it
    ok_ = fd_ >= 0 && reply() == 220 && command("HELO localhost") == 250;
  }
  ~RawSmtp() {
    if (ok_) command("QUIT");
    if (fd_ >= 0) close(fd_);
  }
  bool send(const std::string& from, const std::string& to, const std::string& stuffed_text) {
    return ok_ && command("RSET") == 250 && command("MAIL FROM:<" + from + ">") == 250 && command("RCPT TO:<" + to + ">") == 250 &&
           command("DATA") == 354 && write_all(stuffed_text + ".\r\n") && reply() == 250;
  }
  bool ok() const { return ok_; }

 private:
  bool write_all(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  int command(const std::string& line) { return write_all(line + "\r\n") ? reply() : -1; }
  // Reads reply lines until the last one ("250 ..." rather than "250-...").
  int reply() {
    for (;;) {
      size_t nl;
      while ((nl = buffer_.find("\r\n")) == std::string::npos) {
        char chunk[4096];
        ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return -1;
        buffer_.append(chunk, static_cast<size_t>(n));
      }
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 2);
      if (line.size() >= 4 && line[3] == '-') continue;
      return std::atoi(line.c_str());
    }
  }
  int fd_ = -1;
  bool ok_ = false;
  std::string buffer_;
};

int collect(void* context, const char* text) {
  static_cast<std::string*>(context)->append(text);
  return 1;
}

// The text of one message as the library writes it, dot-stuffed, ending in CR LF.
std::string wire_text(MailSession& session, const std::string& subject, const std::string& body) {
  ENVELOPE* env = mail_envelope_create();
  BODY* b = mail_body_create();
  session.build_envelope(env, "bench.example.org", "rcpt@example.org", subject.c_str(), "", "");
  env->date = text_copy("Tue, 15 Dec 2026 12:00:00 +0000");
  b->type = TYPE_TEXT;
  b->subtype = text_copy("PLAIN");
  std::string crlf;
  for (char c : body) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  b->contents.text = text_copy(crlf.c_str());
  b->bytes = static_cast<uint32_t>(crlf.size());
  rfc822_encode_body_7bit(env, b);
  std::string work, text;
  rfc822_write_message(work, env, b, collect, &text, false);
  mail_envelope_release(&env);
  mail_body_release(&b);
  std::string stuffed;
  bool line_start = true;
  for (size_t i = 0; i < text.size(); ++i) {
    if (line_start && text[i] == '.') stuffed += '.';
    stuffed += text[i];
    line_start = text[i] == '\n';
  }
  if (stuffed.size() < 2 || stuffed.compare(stuffed.size() - 2, 2, "\r\n") != 0) stuffed += "\r\n";
  return stuffed;
}

bool exactly_once(const SmtpServer& server, const std::string& prefix) {
  const std::map<std::string, int> seen = server.subjects(prefix);
  int once = 0;
  for (const auto& [subject, count] : seen) {
    if (count != 1) {
      std::fprintf(stderr, "%s arrived %d times\n", subject.c_str(), count);
      return false;
    }
    ++once;
  }
  if (once != kMessages) std::fprintf(stderr, "%s: %d of %d messages arrived\n", prefix.c_str(), once, kMessages);
  return once == kMessages;
}

}  // namespace

int main() {
  SmtpServer server;
  if (!server.start()) {
    std::fprintf(stderr, "the SMTP server did not start\n");
    return 1;
  }
  BenchApp app;
  app.smtp = "127.0.0.1:" + std::to_string(server.port);
  session_install_app(&app);
  const std::string queue_path = server.dir + "/mivopend.usr";
  auto queue = std::make_unique<RWMailFileManager>(queue_path);
  app.queue = queue.get();
  MailSession session(nullptr, "{127.0.0.1}INBOX");
  session.offline_state.assume_offline(false);

  double best_ours = 1e9, best_raw = 1e9;
  bool ok = true;
  for (int round = 1; round <= kRounds && ok; ++round) {
    // The raw client's messages: rendered before the clock starts.
    std::vector<std::string> texts;
    const std::string raw_prefix = "raw " + std::to_string(round) + " #";
    for (int n = 0; n < kMessages; ++n) texts.push_back(wire_text(session, raw_prefix + std::to_string(n), body_text(n)));
    auto start = std::chrono::steady_clock::now();
    {
      RawSmtp raw(server.port);
      for (const std::string& t : texts) ok = ok && raw.send("bench@bench.example.org", "rcpt@example.org", t);
      ok = ok && raw.ok();
    }
    const double raw_seconds = seconds_since(start);
    ok = ok && exactly_once(server, raw_prefix);

    // The same number of messages queued in the outbox (not timed), then delivered.
    const std::string ours_prefix = "outbox " + std::to_string(round) + " #";
    for (int n = 0; n < kMessages && ok; ++n) {
      const std::string subject = ours_prefix + std::to_string(n);
      const std::string text = body_text(n);
      bool queued = false;
      ok = session.send("rcpt@example.org", subject.c_str(), "", "", text.c_str(), text.size(), nullptr, 0, true,
                        &queued, 0, false, SendOptions{}) &&
           queued;
    }
    start = std::chrono::steady_clock::now();
    const OutboxDelivery delivered = ok ? outbox_deliver(queue.get(), &session, "", nullptr) : OutboxDelivery{};
    const double ours_seconds = seconds_since(start);
    ok = ok && delivered.walk == OutboxWalk::done && delivered.sent == kMessages && queue->has_entries() == 0;
    ok = ok && exactly_once(server, ours_prefix);
    if (!ok) break;
    queue->reset();
    best_raw = std::min(best_raw, raw_seconds);
    best_ours = std::min(best_ours, ours_seconds);
    std::printf("round %d: outbox %.3f s, raw client %.3f s, ratio %.2f\n", round, ours_seconds, raw_seconds,
                ours_seconds / raw_seconds);
  }
  session_install_app(nullptr);
  if (!ok) {
    std::fprintf(stderr, "a round failed\n");
    return 1;
  }
  std::printf("%d messages: outbox delivery %.3f s, raw SMTP client %.3f s, ratio %.2f (goal 1.5); each arrived once\n",
              kMessages, best_ours, best_raw, best_ours / best_raw);
  return 0;
}
