// Milliseconds of a clock that never jumps, for bounded waits in test helpers.
#pragma once
#include <chrono>

namespace mivo_test {

inline long long monotonic_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace mivo_test
