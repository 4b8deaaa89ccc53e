// What the IMAP benchmarks share: a private Dovecot on 127.0.0.1 over a
// generated mailbox, and a minimal raw client that is the floor each workload
// is compared with (one command at a time, every answer read to its tag,
// literals skipped by their counts).
#pragma once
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
#include <string>

namespace bench {

inline const char* const user = "testuser";
inline const char* const password = "testpass";

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline std::string dovecot_script() {
  return (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "tests/peers/dovecot-test.sh")
      .string();
}

// count small messages in Berkeley format, numbered from 1 (sender n, subject n), then the
// messages of appended (Berkeley format too).
inline void write_generated_mbox(const std::string& path, int count, const std::string& appended = "") {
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
  out += appended;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return;
  std::fwrite(out.data(), 1, out.size(), file);
  std::fclose(file);
}

// A private server in a fresh directory with a generated INBOX, stopped on destruction.
// With tls_dir (certificates of tests/peers/make-certs.sh) it requires TLS:
// STARTTLS on port, TLS from the first byte on tls_port.
struct Dovecot {
  std::string dir;
  int port = 0;
  int tls_port = 0;
  explicit Dovecot(int messages, const std::string& appended = "", const std::string& tls_dir = "") {
    char tmpl[] = "/tmp/mivo-imap-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    write_generated_mbox(dir + "/home/" + user + "/mail/inbox", messages, appended);
    std::string command = "bash '" + dovecot_script() + "' start '" + dir + "'";
    if (!tls_dir.empty()) command = "DOVECOT_TEST_TLS_DIR='" + tls_dir + "' " + command;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return;
    long pid = 0;
    if (std::fscanf(pipe, "%ld %d", &pid, &port) != 2) port = 0;
    pclose(pipe);
    if (!tls_dir.empty() && port) {
      FILE* file = std::fopen((dir + "/tls_port").c_str(), "r");
      if (file) {
        if (std::fscanf(file, "%d", &tls_port) != 1) tls_port = 0;
        std::fclose(file);
      }
    }
  }
  ~Dovecot() {
    if (dir.empty()) return;
    std::string command = "bash '" + dovecot_script() + "' stop '" + dir + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "stopping the server in %s failed\n", dir.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  Dovecot(const Dovecot&) = delete;
  Dovecot& operator=(const Dovecot&) = delete;
  std::string name() const { return "{127.0.0.1:" + std::to_string(port) + "}INBOX"; }
};

inline int connect_loopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class RawClient {
 public:
  explicit RawClient(int port) : fd_(connect_loopback(port)) {
    std::string greeting;
    ok_ = fd_ >= 0 && next_response(greeting);
  }
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  bool ok() const { return ok_; }
  // The tagged answer to the last command, without its tag ("OK ...", "NO ...", "BAD ...").
  const std::string& status() const { return status_; }

  // Sends command with a tag of our own and reads to its tagged answer.
  bool run(const std::string& command) {
    std::string tag = "R";
    tag += std::to_string(++counter_);
    return send_command(tag + " " + command + "\r\n", tag);
  }

  // Sends a command exactly as another client sent it (its tag, its CR LF, and
  // synchronising literals after the server's "+"), and reads to its tagged answer.
  bool replay(const std::string& command) {
    size_t blank = command.find(' ');
    if (blank == std::string::npos) return ok_ = false;
    return send_command(command, command.substr(0, blank));
  }

 private:
  bool send_all(const char* data, size_t size) {
    while (size > 0) {
      ssize_t sent = send(fd_, data, size, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data += sent;
      size -= size_t(sent);
    }
    return true;
  }
  // Literal count at the end of the line bytes[from, end) ("{n}" or "{n+}"), -1 when none.
  static long literal_count(const std::string& bytes, size_t from, size_t end, bool& synchronising) {
    if (end < from + 5 || bytes[end - 3] != '}') return -1;
    size_t close = end - 3, digits_end = close;
    synchronising = bytes[close - 1] != '+';
    if (!synchronising) --digits_end;
    size_t open = bytes.rfind('{', digits_end);
    if (open == std::string::npos || open < from || open + 1 == digits_end) return -1;
    for (size_t i = open + 1; i < digits_end; ++i)
      if (bytes[i] < '0' || bytes[i] > '9') return -1;
    return std::strtol(bytes.c_str() + open + 1, nullptr, 10);
  }
  // Sends bytes line by line; where more of the command follows a line, the
  // server's "+" comes first (a synchronising literal, or the next step of an
  // AUTHENTICATE exchange).
  bool send_command(const std::string& bytes, const std::string& tag) {
    if (!ok_) return false;
    size_t pos = 0;
    while (pos < bytes.size()) {
      size_t end = bytes.find("\r\n", pos);
      end = end == std::string::npos ? bytes.size() : end + 2;
      if (!send_all(bytes.data() + pos, end - pos)) return ok_ = false;
      bool synchronising = true;
      long count = literal_count(bytes, pos, end, synchronising);
      pos = end;
      if (pos >= bytes.size()) break;
      if (synchronising) {
        std::string line;
        if (!physical_line(line) || line.empty() || line[0] != '+') return ok_ = false;
      }
      if (count > 0) {
        size_t n = std::min(size_t(count), bytes.size() - pos);
        if (!send_all(bytes.data() + pos, n)) return ok_ = false;
        pos += n;
      }
    }
    std::string first;
    while (next_response(first))
      if (first.compare(0, tag.size() + 1, tag + " ") == 0) {
        status_ = first.substr(tag.size() + 1);
        return true;
      }
    return ok_ = false;
  }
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
  std::string status_;
  std::string buffer_;
  size_t pos_ = 0;
};

}  // namespace bench
