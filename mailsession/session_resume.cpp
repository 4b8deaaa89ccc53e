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
  return static_cast<time_t>(mail_date_fields_seconds(fields));
}

}  // namespace

bool offline_recording_began_on_cache(const std::string& record_path, const std::string& cache_path) {
  struct stat cache = {};
  if (record_path.empty() || cache_path.empty() || ::stat(cache_path.c_str(), &cache) != 0) return false;
  const time_t start = recording_start(record_path);
  return start >= 0 && start >= cache.st_mtime;
}
