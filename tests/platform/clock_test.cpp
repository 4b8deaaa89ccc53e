/*
 * Checks the clock and random helpers: broken-down UTC and local time under a POSIX TZ string, and
 * zone names with and without daylight saving. It also checks a fixed time for tests, which
 * time_set_fixed(0) switches off, and a seeded generator that repeats its sequence. TearDown
 * clears the fixed time, so a test that stops early does not leave it set for later tests.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/random.h"
#include "tests/support/scoped_env.h"

namespace {

class Clock : public ::testing::Test {
 protected:
  void TearDown() override { time_set_fixed(0); }
  mivo_test::ScopedEnv env{"TZ"};
};

TEST_F(Clock, LocalAndUtcBrokenDownTime) {
  // "CET-1" is one hour east of UTC with no daylight rule, so the UTC hour 8 reads as hour 9
  // local, and time_ctime formats the local time.
  setenv("TZ", "CET-1", 1);
  const int64_t when = 882086703;  // Sun 14 Dec 1997 08:05:03 UTC
  std::tm utc = time_utc(when);
  std::tm local = time_local(when);
  EXPECT_EQ(utc.tm_hour, 8);
  EXPECT_EQ(local.tm_hour, 9);
  EXPECT_EQ(local.tm_wday, 0);
  EXPECT_EQ(local.tm_year, 97);
  EXPECT_EQ(time_zone_name(when), "CET");
  EXPECT_EQ(time_ctime(when), "Sun Dec 14 09:05:03 1997");
}

TEST_F(Clock, DaylightNameWhenInForce) {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  EXPECT_EQ(time_zone_name(1057053600), "CEST");  // 1 July 2003
  EXPECT_EQ(time_zone_name(1041415200), "CET");   // 1 January 2003
}

TEST_F(Clock, FixedTimeForTests) {
  time_set_fixed(1000);
  EXPECT_EQ(time_now(), 1000);
  // time_now_ms follows the fixed seconds: 1000 s gives 1000000 ms.
  EXPECT_EQ(time_now_ms(), 1000000);
  time_set_fixed(0);
  // Once the fixed time is cleared, time_now returns the real clock again, which is far past 1000.
  EXPECT_GT(time_now(), 1000000000);
  EXPECT_GE(time_since_start_ms(), 0);
}

TEST(Random, SameSeedSameSequence) {
  random_seed(42);
  int32_t a = random_next(), b = random_next();
  random_seed(42);
  EXPECT_EQ(random_next(), a);
  EXPECT_EQ(random_next(), b);
  EXPECT_GE(a, 0);
}

}  // namespace
