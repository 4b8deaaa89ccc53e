// The RFC 822 date of now, with the zone offset worked out from the local and
// UTC readings of the same moment.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mailaccess/os/os.h"
#include "platform/clock.h"

namespace {

const char* const weekday_names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Minutes east of UTC.
int zone_offset(const std::tm& local, const std::tm& utc) {
  // Example: local 01:30 on day 5 against UTC 23:00 on day 4 gives 90 - 1380 = -1290, then +1440
  // because local is a day ahead, so 150, printed as +0230.
  int offset = (local.tm_hour * 60 + local.tm_min) - (utc.tm_hour * 60 + utc.tm_min);
  if (local.tm_yday != utc.tm_yday) {
    int days = local.tm_yday - utc.tm_yday;
    // A difference other than one day is the wrap between 31 December and 1 January.
    bool ahead = (std::abs(days) == 1) ? days > 0 : days < 0;
    offset += ahead ? 1440 : -1440;
  }
  return offset;
}

}  // namespace

std::string os_format_date_at(int64_t when, const char* weekday_format, bool with_zone_name) {
  std::tm local = time_local(when);
  std::tm utc = time_utc(when);
  int offset = zone_offset(local, utc);
  // Sign and magnitude are kept apart, so an offset of -330 prints as -0530 rather than with a
  // negative hour.
  int magnitude = std::abs(offset);
  char text[160];
  int used = 0;
  if (weekday_format)
    used = std::snprintf(text, sizeof text, weekday_format, weekday_names[local.tm_wday % 7]);
  // A failed snprintf answers a negative count; resetting it to 0 makes the date start at the
  // beginning of the buffer.
  if (used < 0) used = 0;
  used += std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used),
                        "%d %s %d %02d:%02d:%02d %c%02d%02d", local.tm_mday, month_names[local.tm_mon % 12],
                        local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                        offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  std::string out(text);
  if (with_zone_name) out += " (" + time_zone_name(when) + ")";
  return out;
}

std::string os_format_date(const char* weekday_format, bool with_zone_name) {
  return os_format_date_at(time_now(), weekday_format, with_zone_name);
}

std::string os_rfc822_date() {
  return os_format_date("%s, ", true);
}

void os_rfc822_date(char* buffer, std::size_t size) {
  if (!size) return;
  std::string date = os_rfc822_date();
  // At most size - 1 bytes are copied, so the NUL always fits; a longer date is cut short.
  std::size_t n = date.size() < size - 1 ? date.size() : size - 1;
  std::memcpy(buffer, date.data(), n);
  buffer[n] = '\0';
}
