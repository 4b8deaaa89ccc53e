/*
 * Loopback TCP proxies that sit between a client under test and a server on upstream_port, and
 * break the link at a chosen moment. CuttingProxy passes traffic through; once, it drops the
 * server's tagged answer to the first client line containing command_text, then ends that relay.
 * ByteCutProxy counts bytes after a trigger line, or from a connection's first bytes, then closes,
 * resets, stalls or runs a callback. It can also answer a command with NO or BAD, turn its tagged
 * answer into a BYE, or pause the server. Each proxy runs one acceptor thread and one relay thread
 * per connection, all polling in short slices and joined after stop_ is set.
 */
#include "tests/support/cutting_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>

namespace mivo_test {

namespace {

// Poll timeout, so every loop notices stop_ within about 100 ms.
constexpr int kSliceMs = 100;
// Line buffers over 1 MiB are dropped, so a large literal cannot make them grow without limit.
constexpr size_t kMaxLine = 1 << 20;

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

// Takes the whole lines (with their LF) off the front of buffer.
std::vector<std::string> whole_lines(std::string& buffer) {
  std::vector<std::string> lines;
  size_t start = 0;
  // For example, "a\nb\nc" gives "a\n" and "b\n", and leaves "c" in buffer.
  for (size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(buffer.substr(start, end + 1 - start));
  buffer.erase(0, start);
  return lines;
}

}  // namespace

CuttingProxy::CuttingProxy(int upstream_port, std::string command_text)
    : upstream_port_(upstream_port), command_text_(std::move(command_text)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // On failure, port_ is left unset and no acceptor starts.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return;
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

CuttingProxy::~CuttingProxy() {
  // Each thread sees stop_ within one poll slice, so the joins finish.
  stop_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread& t : relays_)
    if (t.joinable()) t.join();
  if (listener_ >= 0) ::close(listener_);
}

std::string CuttingProxy::cut_line() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cut_line_;
}

void CuttingProxy::accept_loop() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, kSliceMs) <= 0) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    relays_.emplace_back([this, client] { relay(client); });
  }
}

void CuttingProxy::relay(int client) {
  int server = connect_to(upstream_port_);
  std::string from_client, from_server;
  std::string awaited_tag;  // of the command whose answer is swallowed
  char chunk[16384];
  while (server >= 0 && !stop_) {
    pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (::poll(p, 2, kSliceMs) <= 0) continue;
    if (p[0].revents) {
      ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
      if (n <= 0 || !send_all(server, chunk, size_t(n))) break;
      from_client.append(chunk, size_t(n));
      for (const std::string& line : whole_lines(from_client)) {
        // armed_.exchange(false) lets just one line win across all connections, and a relay that
        // is already waiting for a tag ignores later matches.
        if (!awaited_tag.empty() || line.find(command_text_) == std::string::npos || !armed_.exchange(false))
          continue;
        // The tag is the text up to the first space, plus the space. For "A12 UID FETCH ...",
        // lines starting with "A12 " are swallowed.
        awaited_tag = line.substr(0, line.find(' ')) + " ";
        std::lock_guard<std::mutex> lock(mutex_);
        cut_line_ = line.substr(0, line.find_last_not_of("\r\n") + 1);
      }
      if (from_client.size() > kMaxLine) from_client.clear();  // a literal's bytes
    }
    if (p[1].revents) {
      ssize_t n = ::recv(server, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      from_server.append(chunk, size_t(n));
      bool swallowed = false;
      for (const std::string& line : whole_lines(from_server)) {
        // Server lines before the tagged answer still reach the client. The tagged line and
        // everything after it in this read are dropped.
        if (!awaited_tag.empty() && line.compare(0, awaited_tag.size(), awaited_tag) == 0) {
          swallowed = true;
          break;
        }
        if (!send_all(client, line.data(), line.size())) break;
      }
      if (swallowed) {
        // Breaking out closes both sockets, so the client loses the link without ever seeing its
        // answer.
        cut_ = true;
        break;
      }
    }
  }
  if (server >= 0) ::close(server);
  ::close(client);
}

}  // namespace mivo_test

namespace mivo_test {

// Binds a port the kernel chooses, without listening, so the port stays reserved. SO_REUSEPORT
// lets a ByteCutProxy bind the same port.
PortHold::PortHold() {
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(socket_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port_ = ntohs(address.sin_port);
}

PortHold::~PortHold() {
  if (socket_ >= 0) ::close(socket_);
}

ByteCutProxy::ByteCutProxy(int upstream_port, int listen_port) : upstream_port_(upstream_port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Beside the PortHold that keeps the port between lives.
  if (listen_port != 0) ::setsockopt(listener_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(listen_port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // A port asked for again (the next life's) may be a passing connection's own port for a moment.
  bool bound = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  // Retries only for an explicit port, up to 50 times at 100 ms each, about 5 seconds.
  for (int tries = 0; !bound && listen_port != 0 && errno == EADDRINUSE && tries < 50; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    bound = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  if (!bound || ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return;
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

ByteCutProxy::~ByteCutProxy() {
  stop_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread& t : relays_)
    if (t.joinable()) t.join();
  if (listener_ >= 0) ::close(listener_);
}

void ByteCutProxy::arm(const std::string& trigger, Direction direction, size_t offset, Fault fault) {
  arm_from(From::trigger, trigger, direction, offset, fault);
}

void ByteCutProxy::arm_next_connection(Direction direction, size_t offset, Fault fault) {
  arm_from(From::next_connection, "", direction, offset, fault);
}

void ByteCutProxy::arm_open_connection(Direction direction, size_t offset, Fault fault) {
  arm_from(From::open_connection, "", direction, offset, fault);
}

void ByteCutProxy::arm_from(From from, const std::string& trigger, Direction direction, size_t offset, Fault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  trigger_ = trigger;
  direction_ = direction;
  offset_ = offset;
  fault_ = fault;
  cut_ = false;
  cut_on_ = 0;
  after_cut_ = 0;
  counted_[0] = counted_[1] = 0;
  from_ = from;
  // Records the connection count at arming time, so next_connection picks only connections opened
  // after this call.
  armed_after_ = connections_.load();
  pending_ = true;
  armed_ = true;
}

void ByteCutProxy::disarm() {
  armed_ = false;
  // Clearing pending_ also makes a relay that is counting stop without cutting.
  pending_ = false;
  answer_armed_ = false;
}

void ByteCutProxy::answer_next(const std::string& trigger, Answer answer, int pause_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  answer_trigger_ = trigger;
  answer_ = answer;
  pause_ms_ = pause_ms;
  answered_line_.clear();
  answered_ = false;
  // The BYE is recorded as a cut, so the cut bookkeeping starts fresh here.
  if (answer == Answer::bye) {
    cut_ = false;
    cut_on_ = 0;
    after_cut_ = 0;
  }
  answer_armed_ = true;
}

std::string ByteCutProxy::answered_line() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return answered_line_;
}

void ByteCutProxy::set_cut_call(std::function<void()> call) {
  std::lock_guard<std::mutex> lock(mutex_);
  cut_call_ = std::move(call);
}

size_t ByteCutProxy::counted(Direction direction) const {
  return counted_[direction == Direction::to_server ? 0 : 1];
}

void ByteCutProxy::accept_loop() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, kSliceMs) <= 0) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // after_cut_ counts the connections accepted after a cut, such as the client's reconnect.
    if (cut_) ++after_cut_;
    // Ids start at 1 and increase, which is what the id > armed_after_ comparison relies on.
    const int id = ++connections_;
    relays_.emplace_back([this, client, id] { relay(client, id); });
  }
}

void ByteCutProxy::relay(int client, int id) {
  int server = connect_to(upstream_port_);
  std::string lines;  // the client's text until the trigger is seen
  bool watching = false;  // this connection saw the trigger: its bytes are counted
  bool counting = false, stalled = false;
  size_t left = 0;
  Direction direction = Direction::to_client;
  Fault fault = Fault::close;
  char chunk[16384];
  // A call instead of the cut: made, and the bytes go on.
  auto called_instead = [&]() -> bool {
    std::function<void()> call;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      call = cut_call_;
    }
    if (!call) return false;
    counting = false;
    call();
    return true;
  };
  // A stall keeps the relay alive but stops reading the server and drops the client's bytes. A
  // reset sets SO_LINGER to zero so that close sends an RST.
  auto cut_here = [&]() -> bool {  // true: the relay ends now
    cut_on_ = id;
    cut_ = true;
    counting = false;
    if (fault == Fault::stall) {
      stalled = true;
      return false;
    }
    if (fault == Fault::reset) {
      linger hard{1, 0};
      ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    return true;
  };
  // Bytes are counted only on a connection that has started watching.
  auto sent = [&](int to, const char* data, size_t n, Direction way) -> bool {
    if (!send_all(to, data, n)) return false;
    if (watching) counted_[way == Direction::to_server ? 0 : 1] += n;
    return true;
  };
  // Passes n bytes of data on to to, counting them when they go the counted way → false to end.
  auto pass = [&](int to, const char* data, size_t n, Direction way) -> bool {
    // Example: offset 10, direction to_client, a 25-byte read. Ten bytes pass and left becomes 0.
    // Then either the call runs and the other 15 bytes pass, or the cut ends the relay with those
    // 15 never sent.
    if (counting && way == direction) {
      const size_t now = std::min(n, left);
      if (now && !sent(to, data, now, way)) return false;
      left -= now;
      if (left == 0 && now <= n) {
        if (called_instead()) return now == n || sent(to, data + now, n - now, way);
        return !cut_here();
      }
      return true;
    }
    return sent(to, data, n, way);
  };
  // A cut armed without a trigger is taken with the client's first bytes: a connection
  // opened and closed without a word (a probe) leaves it to the next.
  auto take_untriggered = [&] {
    const From from = from_;
    if (counting || cut_ || from == From::trigger || !armed_) return;
    // next_connection takes any connection newer than the arming. open_connection takes only the
    // newest connection at the moment its first bytes arrive.
    const bool mine = from == From::next_connection ? id > armed_after_ : id == connections_;
    if (!mine || !armed_.exchange(false)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    counting = watching = true;
    left = offset_;
    direction = direction_;
    fault = fault_;
  };
  // The server's faults: the client's lines are taken whole while an answer is armed.
  std::string held;           // the client's line begun, not passed on yet
  std::string bye_tag;        // the command whose tagged answer becomes a BYE
  std::string from_server;    // the server's lines while that answer is awaited
  std::string reply;          // the tagged NO or BAD, sent once the server's last line is whole
  bool at_line_start = true;  // the last byte the client had from the server ended a line
  auto hold_until = std::chrono::steady_clock::time_point::min();
  // A client line → false to end the relay.
  auto client_line = [&](const std::string& line) -> bool {
    if (answer_armed_) {
      std::unique_lock<std::mutex> lock(mutex_);
      // Matching is done per whole client line. The exchange makes the answer fire once across all
      // connections.
      if (line.find(answer_trigger_) != std::string::npos && answer_armed_.exchange(false)) {
        const std::string tag = line.substr(0, line.find(' '));
        answered_line_ = line.substr(0, line.find_last_not_of("\r\n") + 1);
        const Answer answer = answer_;
        const int pause_ms = pause_ms_;
        lock.unlock();
        answered_ = true;
        if (answer == Answer::no || answer == Answer::bad) {
          // The reply waits in reply until the server's output to the client ends a line, so it
          // never splits an untagged line.
          reply = tag + (answer == Answer::no ? " NO [UNAVAILABLE] Refused by the server" : " BAD Command refused") +
                  "\r\n";
          return true;  // the server never sees it
        }
        if (answer == Answer::bye) bye_tag = tag + " ";
        if (answer == Answer::pause)
          hold_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(pause_ms);
      }
    }
    return send_all(server, line.data(), line.size());
  };
  auto send_reply = [&]() -> bool {
    if (reply.empty() || !at_line_start) return true;
    const bool sent_reply = send_all(client, reply.data(), reply.size());
    reply.clear();
    return sent_reply;
  };
  while (server >= 0 && !stop_) {
    if (counting && !pending_) counting = false;  // disarmed before the cut
    const bool holding = std::chrono::steady_clock::now() < hold_until;
    pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (::poll(p, stalled || holding ? 1 : 2, kSliceMs) <= 0) continue;
    // While an answer is armed, or part of a line is held, client bytes go through the line branch
    // instead of the counting branch.
    if (p[0].revents && (answer_armed_ || !held.empty())) {
      ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      held.append(chunk, size_t(n));
      bool ok = true;
      for (const std::string& line : whole_lines(held)) ok = ok && client_line(line);
      // A line longer than any command (a literal's bytes), or the rest once the answer went.
      if (ok && (!answer_armed_ || held.size() > kMaxLine)) {
        ok = send_all(server, held.data(), held.size());
        held.clear();
      }
      if (!ok || !send_reply()) break;
      continue;
    }
    if (!holding && p[1].revents && !bye_tag.empty()) {
      ssize_t n = ::recv(server, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      from_server.append(chunk, size_t(n));
      bool bye = false, ok = true;
      for (const std::string& line : whole_lines(from_server)) {
        // The tagged answer and everything after it in this read are replaced by the BYE below.
        if (line.compare(0, bye_tag.size(), bye_tag) == 0) {
          bye = true;
          break;
        }
        ok = ok && send_all(client, line.data(), line.size());
      }
      if (bye) {
        // Marked cut before the client can read the BYE, which is what a test waits on.
        if (cut_) ++after_cut_;
        cut_on_ = id;
        cut_ = true;
        static const char kBye[] = "* BYE Server shutting down\r\n";
        send_all(client, kBye, sizeof kBye - 1);
        break;
      }
      if (!ok) break;
      continue;
    }
    if (p[0].revents) {
      ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      take_untriggered();
      if (stalled) continue;  // swallowed: the link is silent
      size_t from = 0;
      // The search runs over all accumulated text, so a trigger split across two reads is still
      // found. Counting starts only after that line's LF.
      if (!counting && armed_ && !cut_ && from_ == From::trigger) {
        lines.append(chunk, size_t(n));
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t at = lines.find(trigger_);
        const size_t end = at == std::string::npos ? at : lines.find('\n', at);
        if (end != std::string::npos && armed_.exchange(false)) {
          counting = watching = true;
          left = offset_;
          direction = direction_;
          fault = fault_;
          // The bytes after the trigger's line are counted already.
          const size_t before = lines.size() - size_t(n);
          // Example: 40 bytes were held before this 30-byte chunk and the trigger line's LF is at
          // index 49. Then from is 10: those 10 bytes pass uncounted and the other 20 are counted.
          from = end + 1 > before ? end + 1 - before : 0;
        }
        if (lines.size() > kMaxLine) lines.clear();
      }
      if (!send_all(server, chunk, from)) break;
      // With zero bytes left to count, the cut happens before this read is sent on at all.
      if (counting && left == 0 && direction == Direction::to_server && !called_instead()) {
        if (cut_here()) break;
        continue;
      }
      if (!pass(server, chunk + from, size_t(n) - from, Direction::to_server)) break;
    }
    if (!stalled && !holding && p[1].revents) {
      ssize_t n = ::recv(server, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      if (counting && left == 0 && direction == Direction::to_client && !called_instead()) {
        if (cut_here()) break;
        continue;
      }
      if (!pass(client, chunk, size_t(n), Direction::to_client)) break;
      // n is positive here, so chunk[n - 1] is the last byte the client received from the server.
      at_line_start = chunk[n - 1] == '\n';
      if (!send_reply()) break;
    }
  }
  if (server >= 0) ::close(server);
  ::close(client);
}

}  // namespace mivo_test
