// A plain blocking TCP client for tests that talk to a peer by hand: every
// wait is bounded, so a silent peer fails the test instead of hanging it.
#pragma once
#include <optional>
#include <string>

namespace mivo_test {

class LineClient {
 public:
  LineClient() = default;
  ~LineClient();
  LineClient(const LineClient&) = delete;
  LineClient& operator=(const LineClient&) = delete;

  bool connect(int port, int timeout_ms = 5000);  // to 127.0.0.1
  bool send(const std::string& bytes);
  bool send_line(const std::string& line) { return send(line + "\r\n"); }
  // The next line without its CR LF; nullopt at end of stream, on error or time-out.
  std::optional<std::string> read_line(int timeout_ms = 5000);
  // Exactly n bytes; nullopt when they do not all arrive in time.
  std::optional<std::string> read_bytes(size_t n, int timeout_ms = 5000);
  // True when the peer closes the connection within the time (data before that is dropped).
  bool wait_closed(int timeout_ms = 5000);
  void close();
  bool connected() const { return fd_ >= 0; }

 private:
  // Reads more into buffer_; false at end of stream, on error or at the deadline.
  bool fill(long long deadline_ms);

  int fd_ = -1;
  std::string buffer_;
};

}  // namespace mivo_test
