// The imap4 driver against a private Dovecot with 10,000 and 100,000
// generated messages: (a) open INBOX and fetch the list-line data of the
// newest 50, (b) the list-line data of all, (c) a FROM search over all. Each
// is compared with a minimal raw-socket client that sends the very commands
// the driver sent (taken from its protocol trace) and reads every byte of
// the answers. Prints the best of three runs of each and the ratios.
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
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/core/search.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"

namespace {

const char* const kUser = "testuser";
const char* const kPassword = "testpass";
const char* const kSearch = "FROM sender7";

std::string script() {
  return (std::filesystem::path(__FILE__).parent_path().parent_path() / "tests/peers/dovecot-test.sh").string();
}

// Answers the login and, while capturing, keeps the command lines the driver
// sends: the first traced line of each of its tags.
class BenchCallbacks : public MailCallbacks {
 public:
  bool capturing = false;
  std::vector<std::string> commands;
  std::set<std::string> tags;

  void getlogin(MAIL_STREAM*, NETWORK_NAME*, std::string& user, std::string& password, long) override {
    user = kUser;
    password = kPassword;
  }
  void trace(MAIL_STREAM*, const char* text) override {
    if (!capturing || text[0] != 'A') return;
    const char* blank = std::strchr(text, ' ');
    if (!blank || !tags.insert(std::string(text, blank)).second) return;
    std::string command = blank + 1;
    // The trace leaves the password out; the raw client sends it.
    if (command.rfind("LOGIN ", 0) == 0) command = std::string("LOGIN ") + kUser + " " + kPassword;
    commands.push_back(command);
  }
};

BenchCallbacks callbacks;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void generate_mbox(const std::string& path, int count) {
  std::string out;
  out.reserve(size_t(count) * 400);
  for (int n = 1; n <= count; ++n) {
    std::string s = std::to_string(n);
    out += "From sender" + s + "@example.org Sun Dec 14 09:05:03 1997\n";
    out += "From: Sender " + s + " <sender" + s + "@example.org>\nTo: you@example.org\n";
    out += "Subject: generated message " + s + "\nDate: Sun, 14 Dec 1997 09:05:03 +0100\n";
    out += "Message-ID: <" + s + "@example.org>\n\n";
    out += "Body line one of message " + s + ".\nBody line two.\n\n";
  }
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return;
  std::fwrite(out.data(), 1, out.size(), file);
  std::fclose(file);
}

// A private server in a fresh directory, stopped on destruction.
struct Server {
  std::string dir;
  int port = 0;
  explicit Server(int messages) {
    char tmpl[] = "/tmp/mivo-imap-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    generate_mbox(dir + "/home/" + kUser + "/mail/inbox", messages);
    std::string command = "bash '" + script() + "' start '" + dir + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return;
    long pid = 0;
    if (std::fscanf(pipe, "%ld %d", &pid, &port) != 2) port = 0;
    pclose(pipe);
  }
  ~Server() {
    if (dir.empty()) return;
    std::string command = "bash '" + script() + "' stop '" + dir + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "stopping the server in %s failed\n", dir.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::string name() const { return "{127.0.0.1:" + std::to_string(port) + "}INBOX"; }
};

// The raw client: one command line at a time, every answer read to its tag,
// literals skipped by their counts.
class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ok_ = false;
    std::string greeting;
    if (ok_) ok_ = next_response(greeting);
  }
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }

  bool run(const std::string& command) {
    std::string tag = "R" + std::to_string(++counter_);
    std::string line = tag + " " + command + "\r\n";
    if (send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return ok_ = false;
    std::string first;
    while (next_response(first))
      if (first.compare(0, tag.size() + 1, tag + " ") == 0) return true;
    return ok_ = false;
  }

 private:
  bool fill() {
    if (pos_ > (1u << 20)) {
      buffer_.erase(0, pos_);
      pos_ = 0;
    }
    char chunk[65536];
    ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(got));
    return true;
  }
  bool physical_line(std::string& line) {
    size_t end;
    while ((end = buffer_.find("\r\n", pos_)) == std::string::npos)
      if (!fill()) return false;
    line.assign(buffer_, pos_, end - pos_);
    pos_ = end + 2;
    return true;
  }
  // One whole response; its first line in first.
  bool next_response(std::string& first) {
    std::string line;
    if (!physical_line(first)) return false;
    line = first;
    for (;;) {
      size_t open = line.rfind('{');
      if (line.empty() || line.back() != '}' || open == std::string::npos) return true;
      size_t count = std::strtoul(line.c_str() + open + 1, nullptr, 10);
      while (buffer_.size() - pos_ < count)
        if (!fill()) return false;
      pos_ += count;
      if (!physical_line(line)) return false;
    }
  }

  int fd_ = -1;
  bool ok_ = true;
  int counter_ = 0;
  std::string buffer_;
  size_t pos_ = 0;
};

struct Phase {
  const char* title;
  bool open_timed;                                // the open belongs to the work
  std::function<void(MAIL_STREAM*)> work;         // the driver's side, on an open stream
  std::vector<std::string> setup, commands;       // the raw side: to SELECT, and after it
};

MAIL_STREAM* open_stream(const Server& server, long options) {
  return mail_open(nullptr, server.name().c_str(), options | OP_SILENT, nullptr);
}

double time_ours(const Server& server, Phase& phase) {
  auto start = std::chrono::steady_clock::now();
  MAIL_STREAM* stream = open_stream(server, 0);
  if (!stream) return -1;
  if (!phase.open_timed) start = std::chrono::steady_clock::now();
  phase.work(stream);
  double seconds = seconds_since(start);
  mail_close_stream(stream, 0);
  return seconds;
}

double time_raw(const Server& server, const Phase& phase) {
  auto start = std::chrono::steady_clock::now();
  RawClient client(server.port);
  bool ok = client.ok();
  for (const std::string& c : phase.setup) ok = ok && client.run(c);
  if (!phase.open_timed) start = std::chrono::steady_clock::now();
  for (const std::string& c : phase.commands) ok = ok && client.run(c);
  double seconds = seconds_since(start);
  client.run("LOGOUT");
  return ok ? seconds : -1;
}

// Runs the driver once with its trace on and splits the commands it sent.
bool capture(const Server& server, Phase& phase) {
  callbacks.commands.clear();
  callbacks.tags.clear();
  callbacks.capturing = true;
  MAIL_STREAM* stream = open_stream(server, OP_DEBUG);
  if (stream) phase.work(stream);
  callbacks.capturing = false;
  if (stream) mail_close_stream(stream, 0);
  auto select = std::find_if(callbacks.commands.begin(), callbacks.commands.end(),
                             [](const std::string& c) { return c.rfind("SELECT ", 0) == 0; });
  if (!stream || select == callbacks.commands.end()) return false;
  phase.setup.assign(callbacks.commands.begin(), select + 1);
  phase.commands.assign(select + 1, callbacks.commands.end());
  // The close is not part of the work.
  while (!phase.commands.empty() && phase.commands.back() == "LOGOUT") phase.commands.pop_back();
  return true;
}

void list_lines(MAIL_STREAM* stream, uint32_t first) {
  SHORT_INFO info;
  for (uint32_t n = first; n <= stream->nmsgs; ++n) mail_fetchshort(stream, n, &info, 0);
}

bool measure(int messages) {
  Server server(messages);
  if (!server.port) {
    std::fprintf(stderr, "Dovecot did not start (%s)\n", script().c_str());
    return false;
  }
  std::vector<Phase> phases;
  phases.push_back({"(a) open, list lines of newest 50", true,
                    [](MAIL_STREAM* s) { list_lines(s, s->nmsgs > 50 ? s->nmsgs - 49 : 1); }, {}, {}});
  phases.push_back({"(b) list lines of all", false, [](MAIL_STREAM* s) { list_lines(s, 1); }, {}, {}});
  phases.push_back({"(c) search FROM over all", false,
                    [](MAIL_STREAM* s) { mail_search_by_criteria(s, kSearch, nullptr, 0); }, {}, {}});
  std::printf("%d messages\n", messages);
  for (Phase& phase : phases) {
    if (!capture(server, phase)) {
      std::fprintf(stderr, "%s: the driver's run failed\n", phase.title);
      return false;
    }
    double ours = 1e9, raw = 1e9;
    for (int round = 0; round < 3; ++round) {
      double r = time_raw(server, phase), o = time_ours(server, phase);
      if (r < 0 || o < 0) {
        std::fprintf(stderr, "%s: a timed run failed\n", phase.title);
        return false;
      }
      raw = std::min(raw, r);
      ours = std::min(ours, o);
    }
    std::printf("  %-36s driver %8.3f s   raw client %8.3f s   ratio %5.2f   (%zu commands)\n", phase.title, ours,
                raw, ours / raw, phase.setup.size() * phase.open_timed + phase.commands.size());
  }
  return true;
}

}  // namespace

int main() {
  mm_install_callbacks(&callbacks);
  mail_register_driver(&imap4_driver);
  bool ok = true;
  for (int messages : {10000, 100000}) ok = measure(messages) && ok;
  mm_install_callbacks(nullptr);
  return ok ? 0 : 1;
}
