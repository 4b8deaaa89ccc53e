/*
 * A client for tests that works with whole lines over a nonblocking loopback TCP socket. connect
 * waits up to a timeout; send loops over partial writes. read_line and read_bytes pull more into
 * buffer_ only until a CRLF line or the wanted count is there, or a deadline passes. Bytes read
 * past what was asked for stay in buffer_ for the next read; close or a new connect drops them.
 */
#include "tests/support/line_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/monotonic.h"

namespace mivo_test {

namespace {

// read_line gives up once more than 1 MiB is buffered with no CRLF in it.
constexpr size_t kMaxLine = 1 << 20;

}  // namespace

LineClient::~LineClient() { close(); }

void LineClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffer_.clear();
}

bool LineClient::connect(int port, int timeout_ms) {
  close();
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On a nonblocking socket the connect usually reports EINPROGRESS; the outcome is learned by
  // waiting for writability and then reading SO_ERROR.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) {
      close();
      return false;
    }
    pollfd p{fd_, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    if (poll(&p, 1, timeout_ms) != 1 || getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      close();
      return false;
    }
  }
  return true;
}

bool LineClient::send(const std::string& bytes) {
  size_t done = 0;
  long long deadline = monotonic_ms() + 5000;
  while (fd_ >= 0 && done < bytes.size()) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising SIGPIPE.
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      pollfd p{fd_, POLLOUT, 0};
      // The 5-second deadline is checked only while the socket will not take more, so steady
      // progress is never cut off.
      if (monotonic_ms() > deadline) return false;
      poll(&p, 1, 100);
    } else {
      return false;
    }
  }
  return fd_ >= 0;
}

// Returns true after one recv that gave bytes; false at the deadline, at the peer's close (n == 0)
// or on a hard error. Polls in slices of at most 100 ms.
bool LineClient::fill(long long deadline_ms) {
  while (fd_ >= 0) {
    long long left = deadline_ms - monotonic_ms();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left < 100 ? left : 100));
    if (ready <= 0) continue;
    char buf[4096];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
      buffer_.append(buf, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    return false;
  }
  return false;
}

std::optional<std::string> LineClient::read_line(int timeout_ms) {
  long long deadline = monotonic_ms() + timeout_ms;
  for (;;) {
    size_t end = buffer_.find("\r\n");
    if (end != std::string::npos) {
      // The line end is dropped: a buffer "a\r\nb" answers "a" and keeps "b".
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      return line;
    }
    if (buffer_.size() > kMaxLine || !fill(deadline)) return std::nullopt;
  }
}

std::optional<std::string> LineClient::read_bytes(size_t n, int timeout_ms) {
  long long deadline = monotonic_ms() + timeout_ms;
  while (buffer_.size() < n) {
    if (!fill(deadline)) return std::nullopt;
  }
  std::string out = buffer_.substr(0, n);
  buffer_.erase(0, n);
  return out;
}

// Reads and discards anything that arrives until the peer closes or an error ends the socket;
// false only when the deadline passes, true too when there is no socket.
bool LineClient::wait_closed(int timeout_ms) {
  long long deadline = monotonic_ms() + timeout_ms;
  while (fd_ >= 0) {
    long long left = deadline - monotonic_ms();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left < 100 ? left : 100)) <= 0) continue;
    char buf[4096];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return true;
  }
  return true;
}

}  // namespace mivo_test
