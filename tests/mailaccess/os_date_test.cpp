/*
 * Checks the mail date line: a moment in seconds, written in the local zone that TZ names, as day,
 * month name, year, time and signed offset, with the weekday and the zone name in parentheses when
 * asked for. Each case sets TZ and calls tzset so the C library rereads it before formatting.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "mailaccess/os/os.h"
#include "platform/clock.h"
#include "tests/support/scoped_env.h"

namespace {

// Turns UTC calendar fields into seconds since the epoch with timegm, so the moment does not
// depend on TZ; tm_year counts from 1900 and tm_mon from 0.
int64_t utc_moment(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<int64_t>(timegm(&t));
}

class OsDate : public ::testing::Test {
 protected:
  void TearDown() override { time_set_fixed(0); }
  mivo_test::ScopedEnv env{"TZ"};
};

struct DateCase {
  const char* tz;
  int64_t when;
  const char* expected;
};

TEST_F(OsDate, ZoneIsWrittenAsSignAndMagnitude) {
  // POSIX TZ offsets count west as positive, so CET-1 is one hour east and prints +0100, 08:05:03
  // UTC becoming 09:05:03. WHT0:30 has zero hours yet prints -0030, so the sign must come from the
  // whole offset, not from the hour.
  const DateCase cases[] = {
      {"CET-1", utc_moment(1997, 12, 14, 8, 5, 3), "Sun, 14 Dec 1997 09:05:03 +0100 (CET)"},
      {"UTC0", utc_moment(1997, 12, 14, 8, 5, 3), "Sun, 14 Dec 1997 08:05:03 +0000 (UTC)"},
      {"WHT0:30", utc_moment(2001, 3, 4, 12, 0, 0), "Sun, 4 Mar 2001 11:30:00 -0030 (WHT)"},
      {"IST-5:30", utc_moment(2001, 3, 4, 12, 0, 0), "Sun, 4 Mar 2001 17:30:00 +0530 (IST)"},
      {"EST5", utc_moment(2001, 3, 4, 12, 0, 0), "Sun, 4 Mar 2001 07:00:00 -0500 (EST)"},
      // Local and UTC on different days, and across the turn of the year.
      {"CET-1", utc_moment(1997, 12, 31, 23, 30, 0), "Thu, 1 Jan 1998 00:30:00 +0100 (CET)"},
      {"EST5", utc_moment(1998, 1, 1, 0, 10, 0), "Wed, 31 Dec 1997 19:10:00 -0500 (EST)"},
      {"EST5", utc_moment(1998, 3, 5, 2, 0, 0), "Wed, 4 Mar 1998 21:00:00 -0500 (EST)"},
      {"JST-9", utc_moment(1998, 3, 4, 20, 0, 0), "Thu, 5 Mar 1998 05:00:00 +0900 (JST)"},
      // Daylight time in force gives the daylight name.
      {"CET-1CEST,M3.5.0,M10.5.0/3", utc_moment(2003, 7, 1, 10, 0, 0),
       "Tue, 1 Jul 2003 12:00:00 +0200 (CEST)"},
  };
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(os_format_date_at(c.when, "%s, ", true), c.expected) << c.tz;
  }
}

TEST_F(OsDate, WeekdayAndZoneNameAreOptional) {
  setenv("TZ", "CET-1", 1);
  EXPECT_EQ(os_format_date_at(utc_moment(1997, 12, 14, 8, 5, 3), nullptr, false),
            "14 Dec 1997 09:05:03 +0100");
}

TEST_F(OsDate, DateOfNowUsesTheClock) {
  setenv("TZ", "UTC0", 1);
  time_set_fixed(utc_moment(2024, 2, 29, 23, 59, 59));
  EXPECT_EQ(os_rfc822_date(), "Thu, 29 Feb 2024 23:59:59 +0000 (UTC)");
  // The buffer form keeps what fits along with its NUL: 12 bytes hold 11 characters.
  char small[12];
  os_rfc822_date(small, sizeof small);
  EXPECT_STREQ(small, "Thu, 29 Feb");
}

}  // namespace
