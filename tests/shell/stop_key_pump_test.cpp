// The pace of the Stop key's event passes during a network wait: on the wait's
// own clock, at most one each stop_pump_interval_ms.
#include <gtest/gtest.h>

#include "mailaccess/tcp/tcp_hooks.h"
#include "shell/mainwin/stop_key_pump.h"

namespace {

struct SetClock {
  static inline uint64_t now = 0;
  TCP_HOOKS hooks = tcp_default_hooks();
  const TCP_HOOKS* previous;
  explicit SetClock(uint64_t start) {
    now = start;
    hooks.now_ms = [] { return now; };
    previous = tcp_install_hooks(&hooks);
  }
  ~SetClock() { tcp_install_hooks(previous); }
};

TEST(StopKeyPump, APassIsDueOnceAnIntervalOfTheWaitsClock) {
  SetClock clock(5000000);
  EXPECT_TRUE(stop_pump_due());
  EXPECT_FALSE(stop_pump_due());  // at the same moment
  SetClock::now += stop_pump_interval_ms - 1;
  EXPECT_FALSE(stop_pump_due());
  SetClock::now += 1;
  EXPECT_TRUE(stop_pump_due());
  EXPECT_FALSE(stop_pump_due());
  // A long silence: due at once, and the next interval counts from then.
  SetClock::now += 10 * stop_pump_interval_ms + 7;
  EXPECT_TRUE(stop_pump_due());
  SetClock::now += stop_pump_interval_ms / 2;
  EXPECT_FALSE(stop_pump_due());
}

TEST(StopKeyPump, AClockThatWentBackIsDueAtOnce) {
  {
    SetClock later(9000000);
    stop_pump_due();
  }
  // Another clock (a test's, or a new wait's) behind the last pass.
  SetClock earlier(1000);
  EXPECT_TRUE(stop_pump_due());
  EXPECT_FALSE(stop_pump_due());
}

}  // namespace
