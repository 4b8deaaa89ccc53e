/*
 * Wraps POSIX IPv4 stream sockets: resolution, non-blocking connect, poll-based waits, and receive
 * and send that retry interrupted calls. A connect runs as sock_connect_start, waits for
 * writability, then sock_connect_error reads the outcome; sock_connect does all three in timed
 * slices. Times come from the monotonic clock.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

SockWait wait_for(int fd, short events, int timeout_ms) {
  pollfd p{};
  p.fd = fd;
  p.events = events;
  int r = ::poll(&p, 1, timeout_ms);
  if (r == 0) return SockWait::timeout;
  // An interrupted poll is reported apart from real errors so callers can treat it as a short
  // slice.
  if (r < 0) return errno == EINTR ? SockWait::interrupted : SockWait::error;
  // A hang-up or error still counts as ready: the following receive or send
  // sees it and reports it.
  return SockWait::ready;
}

std::string dotted(const sockaddr_in& sin) {
  char text[INET_ADDRSTRLEN] = {};
  if (!::inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text)) return {};
  return text;
}

}  // namespace

int sock_resolve(const std::string& host, uint32_t* address, std::string* canonical) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) return rc;
  // Only the first result is used; with AF_INET hints it holds a sockaddr_in.
  if (!found) return EAI_NONAME;
  const auto* sin = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  if (address) *address = sin->sin_addr.s_addr;
  // Falls back to the name given when the resolver supplies no canonical name.
  if (canonical) *canonical = found->ai_canonname ? found->ai_canonname : host;
  ::freeaddrinfo(found);
  return 0;
}

bool sock_parse_dotted(const std::string& text, uint32_t* address) {
  in_addr a{};
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  if (address) *address = a.s_addr;
  return true;
}

int sock_create_stream() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  return fd;
}

int sock_connect_start(int fd, uint32_t address, uint16_t port) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr.s_addr = address;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) == 0) return 0;
  // An interrupted non-blocking connect still goes on in the background, so it is reported as in
  // progress.
  if (errno == EINTR) return EINPROGRESS;
  return errno;
}

int sock_connect_error(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

int sock_connect(int fd, uint32_t address, uint16_t port, int timeout_ms, int slice_ms,
                 const std::function<void()>& on_slice) {
  int rc = sock_connect_start(fd, address, port);
  if (rc != EINPROGRESS) return rc;
  const uint64_t start = sock_now_ms();
  for (;;) {
    SockWait w = sock_wait_writable(fd, slice_ms);
    // Writability only ends the wait; the connect's own result is then read from SO_ERROR.
    if (w == SockWait::ready) return sock_connect_error(fd);
    if (w == SockWait::error) return errno;
    // Timeouts and interruptions both fall through here, so on_slice runs and the deadline is
    // checked; e.g. 10000 ms in 250 ms slices gives about 40 calls.
    if (on_slice) on_slice();
    if (sock_now_ms() - start >= static_cast<uint64_t>(timeout_ms)) return ETIMEDOUT;
  }
}

SockWait sock_wait_readable(int fd, int timeout_ms) { return wait_for(fd, POLLIN, timeout_ms); }

SockWait sock_wait_writable(int fd, int timeout_ms) { return wait_for(fd, POLLOUT, timeout_ms); }

long sock_recv(int fd, char* buffer, std::size_t n) {
  for (;;) {
    ssize_t r = ::recv(fd, buffer, n, 0);
    if (r >= 0) return static_cast<long>(r);
    if (errno != EINTR) return -1;
  }
}

long sock_send(int fd, const char* data, std::size_t n) {
  for (;;) {
    ssize_t r = ::send(fd, data, n, MSG_NOSIGNAL);
    if (r >= 0) return static_cast<long>(r);
    // A full send buffer answers 0 so the caller waits for writability instead of failing.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (errno != EINTR) return -1;
  }
}

void sock_close(int fd) {
  if (fd >= 0) ::close(fd);
}

int sock_last_error() { return errno; }

std::string sock_host_name() {
  char name[1024] = {};
  // One byte is held back and the buffer starts zeroed, so the name stays terminated even if
  // truncated.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string sock_canonical_name(const std::string& host) {
  std::string canonical;
  if (host.empty() || sock_resolve(host, nullptr, &canonical) != 0) return {};
  return canonical;
}

std::string sock_local_address(int fd) {
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len) != 0 || sin.sin_family != AF_INET)
    return {};
  return dotted(sin);
}

std::string sock_datagram_local_address() {
  // An unconnected, unbound datagram socket, used only to read the address getsockname reports for
  // it.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  std::string text = sock_local_address(fd);
  ::close(fd);
  return text;
}

uint64_t sock_now_ms() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
