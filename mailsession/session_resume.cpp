// Whether a restore goes on with the recording beside the cache file.
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <string>

#include "mailaccess/core/dates.h"
#include "mailsession/session_offline.h"

namespace {

// The start of a recording, from the date line of its header; -1 when unreadable.
time_t recording_start(const std::string& record_path) {
  std::ifstream in(record_path);
  std::string magic, date;
  if (!std::getline(in, magic) || !std::getline(in, date)) return -1;
  if (!date.empty() && date.back() == '\r') date.pop_back();
  // The library's own reader: English names whatever the user's locale.
  MAIL_DATE_FIELDS fields;
  MAIL_DATE_PARTS parts = MAIL_DATE_ONLY;
  if (!mail_parse_date_fields(date.c_str(), &fields, &parts) || parts != MAIL_DATE_TIME_ZONE) return -1;
  struct tm utc = {};
  utc.tm_year = static_cast<int>(fields.year) - 1900;
  utc.tm_mon = static_cast<int>(fields.month) - 1;
  utc.tm_mday = static_cast<int>(fields.day);
  utc.tm_hour = static_cast<int>(fields.hours);
  utc.tm_min = static_cast<int>(fields.minutes);
  utc.tm_sec = static_cast<int>(fields.seconds);
  const long offset = static_cast<long>(fields.zone_hours * 60 + fields.zone_minutes) * 60;
  return timegm(&utc) - (fields.zone_west ? -offset : offset);
}

}  // namespace

bool offline_recording_began_on_cache(const std::string& record_path, const std::string& cache_path) {
  struct stat cache = {};
  if (record_path.empty() || cache_path.empty() || ::stat(cache_path.c_str(), &cache) != 0) return false;
  const time_t start = recording_start(record_path);
  return start >= 0 && start >= cache.st_mtime;
}
