// The clock: seconds and milliseconds, broken-down local and UTC time, and the
// local zone's names. Tests may set the current time.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

// Seconds since the epoch.
int64_t time_now();
// Milliseconds since the epoch.
int64_t time_now_ms();
// Milliseconds since the program started (monotonic).
int64_t time_since_start_ms();

// Broken-down time of when, in the current TZ and in UTC.
std::tm time_local(int64_t when);
std::tm time_utc(int64_t when);

// The zone name in force locally at when: the daylight name when daylight
// time is known for the zone and in force, else the standard name.
std::string time_zone_name(int64_t when);

// when in the runtime's ctime form, "Sun Dec 14 09:05:03 1997" (no line end).
std::string time_ctime(int64_t when);

// Makes time_now and time_now_ms answer when (seconds) from now on; 0
// returns to the real clock. For tests.
void time_set_fixed(int64_t when);
