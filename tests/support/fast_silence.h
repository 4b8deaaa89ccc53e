// A clock under the transport that moves by a whole slice whenever a short
// real wait (to read, to send or to connect) finds nothing, so minutes of a
// server's silence pass in moments.
// After an hour of such silence the wait fails, so no test can hang on it.
// on_silent_slice, when set, runs after each such slice.
#pragma once
#include <cstdint>
#include <functional>

#include "mailaccess/tcp/tcp_hooks.h"

namespace mivo_test {

struct FastSilence {
  static inline uint64_t clock = 0;
  static constexpr uint64_t start = 1000000;
  static inline std::function<void()> on_silent_slice;
  TCP_HOOKS hooks = tcp_default_hooks();
  const TCP_HOOKS* previous;

  FastSilence() {
    clock = start;
    hooks.now_ms = [] { return clock; };
    hooks.wait_readable = [](int fd, int ms) { return slice(tcp_default_hooks().wait_readable(fd, 1), ms); };
    hooks.wait_writable = [](int fd, int ms) { return slice(tcp_default_hooks().wait_writable(fd, 1), ms); };
    previous = tcp_install_hooks(&hooks);
  }
  ~FastSilence() {
    tcp_install_hooks(previous);
    on_silent_slice = nullptr;
  }
  static SockWait slice(SockWait w, int ms) {
    if (w != SockWait::timeout) return w;
    clock += static_cast<uint64_t>(ms);
    if (on_silent_slice) on_silent_slice();
    return clock > start + 3600000 ? SockWait::error : SockWait::timeout;
  }
  // Milliseconds of silence that passed.
  static uint64_t elapsed() { return clock - start; }
};

}  // namespace mivo_test
