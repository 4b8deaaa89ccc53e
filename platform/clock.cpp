/*
 * Wraps the system and steady clocks and the C time conversions. A nonzero fixed time overrides
 * the two wall-clock readers, while time_since_start_ms always reads the steady clock.
 */
#include "platform/clock.h"

#include <chrono>

namespace {

int64_t fixed_now = 0;
// Set when this file's statics are initialized; the monotonic count is measured from here.
const auto program_start = std::chrono::steady_clock::now();

}  // namespace

int64_t time_now() {
  if (fixed_now) return fixed_now;
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t time_now_ms() {
  // A fixed time has whole seconds only: 1700 gives 1700000 ms.
  if (fixed_now) return fixed_now * 1000;
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t time_since_start_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               program_start)
      .count();
}

std::tm time_local(int64_t when) {
  // Called each time so a changed TZ takes effect, and so tzname and daylight are current for
  // time_zone_name.
  tzset();
  std::time_t t = static_cast<std::time_t>(when);
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

std::tm time_utc(int64_t when) {
  std::time_t t = static_cast<std::time_t>(when);
  std::tm out{};
  gmtime_r(&t, &out);
  return out;
}

std::string time_zone_name(int64_t when) {
  std::tm local = time_local(when);
  return (daylight && local.tm_isdst > 0) ? tzname[1] : tzname[0];
}

std::string time_ctime(int64_t when) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm t = time_local(when);
  char out[64];
  // The modulo keeps both table indexes in range whatever the tm fields hold.
  std::snprintf(out, sizeof out, "%s %s %2d %02d:%02d:%02d %d", days[t.tm_wday % 7], months[t.tm_mon % 12],
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
  return out;
}

void time_set_fixed(int64_t when) {
  fixed_now = when;
}
