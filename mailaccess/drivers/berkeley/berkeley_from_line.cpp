// The test that tells a message's "From " line from any other line: "From ",
// a sender, then a ctime-like date, optionally with a zone and " remote from".
#include <unistd.h>

#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include "mailaccess/drivers/berkeley/berkeley_format.h"

namespace {

bool is_sign(char c) {
  return c == '+' || c == '-';
}

// The fields of a From line's date, as offsets into the line.
struct FromFields {
  long x = 0;           // end of the date
  long time_start = 0;  // hh:mm or hh:mm:ss
  long time_end = 0;
  long year = 0;  // four digits
  long zone = -1;  // a zone field, or -1
  long zone_length = 0;
  long blank = 0;  // the blank before the time
};

// Works the date out from its end backwards → false when the line is no From line.
bool from_fields(const char* s, std::size_t length, FromFields* f) {
  if (length < 6 || std::memcmp(s, "From ", 5) != 0 || s[length - 1] != '\n') return false;
  long x = long(length) - 1;
  if (x > 0 && s[x - 1] == '\r') --x;
  if (x >= 41) {
    long blank = x - 1;
    while (blank > 0 && s[blank] != ' ') --blank;
    if (blank >= 12 && std::memcmp(s + blank - 12, " remote from", 12) == 0) x = blank - 12;
  }
  if (x < 27) return false;
  long t;
  if (s[x - 5] == ' ') {  // a four-digit year at the end
    f->year = x - 4;
    if (s[x - 8] == ':') {
      t = x - 5;
    } else if (s[x - 9] == ' ') {
      t = x - 9;
      f->zone = x - 8, f->zone_length = 3;
    } else if (s[x - 11] == ' ' && is_sign(s[x - 10])) {
      t = x - 11;
      f->zone = x - 10, f->zone_length = 5;
    } else {
      return false;
    }
  } else if (s[x - 4] == ' ' && s[x - 9] == ' ') {  // a three-letter zone after the year
    t = x - 9;
    f->year = x - 8;
    f->zone = x - 3, f->zone_length = 3;
  } else if (s[x - 6] == ' ' && s[x - 11] == ' ' && is_sign(s[x - 5])) {  // a numeric zone after it
    t = x - 11;
    f->year = x - 10;
    f->zone = x - 5, f->zone_length = 5;
  } else {
    return false;
  }
  if (s[t - 3] != ':') return false;
  long start = s[t - 6] == ':' ? t - 8 : t - 5;  // hh:mm:ss or hh:mm
  long p = start - 1;
  if (p - 11 < 4) return false;
  if (!(s[p] == ' ' && s[p - 3] == ' ' && s[p - 7] == ' ' && s[p - 11] == ' ')) return false;
  f->x = x;
  f->time_start = start;
  f->time_end = t;
  f->blank = p;
  return true;
}

int day_of(const char* s, long blank) {
  int day = 0;
  for (long i = blank - 2; i < blank; ++i)
    if (s[i] >= '0' && s[i] <= '9') day = day * 10 + (s[i] - '0');
  return day;
}

// The local zone's offset in minutes at a local date and time, as mktime sees it.
long mktime_offset(std::tm tm) {
  tm.tm_isdst = -1;
  return std::mktime(&tm) != static_cast<std::time_t>(-1) ? tm.tm_gmtoff / 60 : 0;
}

// The offset of every day seen since the last forget, or -1 (as unsteady)
// for a day whose offset changes: mktime reads the zone's rules anew at
// every call, so it runs twice a day rather than once a message.
std::map<long, long>& day_offsets() {
  static std::map<long, long> days;
  return days;
}
constexpr long kUnsteady = LONG_MIN;

long local_offset_on(const std::tm& when) {
  // The days hold for the zone they were learnt in (TZ, or the machine's when unset).
  static std::string learnt_in;
  const char* tz = std::getenv("TZ");
  std::string zone = tz ? std::string("=") + tz : std::string();
  if (zone != learnt_in) {
    day_offsets().clear();
    learnt_in = zone;
  }
  long key = (long(when.tm_year) * 12 + when.tm_mon) * 32 + when.tm_mday;
  auto found = day_offsets().find(key);
  if (found == day_offsets().end()) {
    std::tm start = when, end = when;
    start.tm_hour = start.tm_min = start.tm_sec = 0;
    end.tm_hour = 23;
    end.tm_min = end.tm_sec = 59;
    long first = mktime_offset(start);
    found = day_offsets().emplace(key, first == mktime_offset(end) ? first : kUnsteady).first;
  }
  return found->second != kUnsteady ? found->second : mktime_offset(when);
}

// "+hhmm" or "-hhmm": the local zone's offset at the given local date and time.
std::string local_zone_of(const char* month, const char* year, const char* time, int day) {
  static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  std::tm tm{};
  tm.tm_mday = day;
  tm.tm_mon = 0;
  for (int m = 0; m < 12; ++m)
    if (strncasecmp(months + 3 * m, month, 3) == 0) tm.tm_mon = m;
  tm.tm_year = std::atoi(std::string(year, 4).c_str()) - 1900;
  tm.tm_hour = std::atoi(std::string(time, 2).c_str());
  tm.tm_min = std::atoi(std::string(time + 3, 2).c_str());
  tm.tm_sec = time[5] == ':' ? std::atoi(std::string(time + 6, 2).c_str()) : 0;
  long offset = local_offset_on(tm);
  char zone[8];
  std::snprintf(zone, sizeof zone, "%c%02ld%02ld", offset < 0 ? '-' : '+', std::labs(offset) / 60, std::labs(offset) % 60);
  return zone;
}

}  // namespace

void berkeley_forget_zone_offsets() { day_offsets().clear(); }

bool berkeley_test_from_text(const char* s, std::size_t length) {
  FromFields fields;
  return from_fields(s, length, &fields);
}

bool berkeley_from_line_date(const char* s, std::size_t length, std::string* date) {
  FromFields f;
  if (!from_fields(s, length, &f)) return false;
  long p = f.blank;
  date->clear();
  for (long i = p - 2; i < p; ++i)
    if (s[i] != ' ') *date += s[i];
  *date += '-';
  date->append(s + p - 6, 3);
  *date += '-';
  date->append(s + f.year, 4);
  *date += ' ';
  date->append(s + f.time_start, std::size_t(f.time_end - f.time_start));
  if (f.zone >= 0) {
    *date += ' ';
    date->append(s + f.zone, std::size_t(f.zone_length));
  } else {
    // A From line without a zone was written in the local time of the machine
    // (as ctime writes it): give the date the local offset of that moment.
    *date += ' ';
    *date += local_zone_of(s + p - 6, s + f.year, s + f.time_start, day_of(s, p));
  }
  return true;
}

int berkeley_test_from_line(int fd, std::string& buffer) {
  buffer.clear();
  char piece[1024];
  std::size_t start = std::string::npos;
  while (true) {
    ssize_t got = ::pread(fd, piece, sizeof piece, off_t(buffer.size()));
    if (got <= 0) return 0;
    buffer.append(piece, std::size_t(got));
    if (start == std::string::npos) {
      std::size_t at = buffer.find_first_not_of(" \t\r\n");
      if (at == std::string::npos) continue;
      start = at;
    }
    std::size_t end = buffer.find('\n', start);
    if (end != std::string::npos) return berkeley_test_from_text(buffer.data() + start, end + 1 - start);
    if (buffer.size() - start > 4096) return 0;  // no date line is that long
  }
}
