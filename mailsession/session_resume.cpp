// Whether a restore goes on with the recording beside the cache file.
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <string>

#include "mailsession/session_offline.h"

namespace {

// The start of a recording, from the date line of its header; -1 when unreadable.
time_t recording_start(const std::string& record_path) {
  std::ifstream in(record_path);
  std::string magic, date;
  if (!std::getline(in, magic) || !std::getline(in, date)) return -1;
  if (!date.empty() && date.back() == '\r') date.pop_back();
  struct tm fields = {};
  const char* end = strptime(date.c_str(), "%a, %d %b %Y %H:%M:%S %z", &fields);
  if (!end) return -1;
  const long offset = fields.tm_gmtoff;
  return timegm(&fields) - offset;
}

}  // namespace

bool offline_recording_began_on_cache(const std::string& record_path, const std::string& cache_path) {
  struct stat cache = {};
  if (record_path.empty() || cache_path.empty() || ::stat(cache_path.c_str(), &cache) != 0) return false;
  const time_t start = recording_start(record_path);
  return start >= 0 && start >= cache.st_mtime;
}
