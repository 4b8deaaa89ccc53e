// The clock and socket calls under the transport, replaceable so that tests
// can run the 20 s and 70 s limits in no time and see how sends are cut.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/socket.h"

struct TCP_HOOKS {
  uint64_t (*now_ms)();
  SockWait (*wait_readable)(int fd, int timeout_ms);
  SockWait (*wait_writable)(int fd, int timeout_ms);
  long (*recv)(int fd, char* buffer, std::size_t n);
  long (*send)(int fd, const char* data, std::size_t n);
};

// The platform's calls.
const TCP_HOOKS& tcp_default_hooks();
// Installs hooks (null: the platform's) and answers the previous ones.
const TCP_HOOKS* tcp_install_hooks(const TCP_HOOKS* hooks);
const TCP_HOOKS& tcp_hooks();

// How long a connect may take before it fails as "Timed out".
constexpr int TCP_CONNECT_LIMIT_MS = 20000;
// From then on the connect's wait reports the seconds left.
constexpr int TCP_CONNECT_WARN_MS = 1000;
// Longest line tcp_read_line accepts before it gives the connection up.
constexpr std::size_t TCP_LINE_LIMIT = 16u << 20;
