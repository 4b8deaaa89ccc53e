/*
 * Parses date texts such as "Sat, 1 Mar 1997 12:00:00 -0500" or " 1-Mar-1997 00:00:00 +0000" into
 * MAIL_DATE_FIELDS, moves those fields to and from a cache element's packed date fields, and
 * writes them back as internal-date or ctime text. mail_parse_date_fields uppercases a copy, skips
 * an optional weekday, then runs the day-month-year, time and zone readers in that order, each
 * advancing one shared cursor. It writes the caller's fields only when every step succeeds.
 * mail_read_date chains unpacking, parsing and repacking, so a date given without a zone keeps the
 * element's zone. The range checks follow the element's field widths so that no stored value
 * wraps.
 */
#include "mailaccess/core/dates.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "mailaccess/core/mail.h"

namespace {

const char* const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const weekday_names[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads at least one digit after optional blanks (the internal form pads the day with one); the
// value saturates so that absurd numbers stay absurd.
bool read_number(const char*& s, uint32_t& value) {
  while (*s == ' ' || *s == '\t') ++s;
  if (!is_digit(*s)) return false;
  uint64_t v = 0;
  while (is_digit(*s)) {
    // Stops growing once past the 32-bit maximum, so a long digit run cannot overflow v. The clamp
    // below then yields 0xFFFFFFFF: 99999999999 reads as 4294967295, which later fails the range
    // checks.
    if (v < 0xFFFFFFFFull) v = v * 10 + uint64_t(*s - '0');
    ++s;
  }
  value = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v);
  return true;
}

int month_from_name(const char* s) {
  for (int i = 0; i < 12; ++i) {
    const char* name = month_names[i];
    // Expects upper-case input, which mail_parse_date_fields supplies, and shifts the table name's
    // second and third letters to upper case before comparing. It reads exactly three characters,
    // so callers check the length first.
    if (s[0] == name[0] && s[1] == name[1] - 'a' + 'A' && s[2] == name[2] - 'a' + 'A') return i + 1;
  }
  return 0;
}

struct ZoneName {
  const char* name;
  int offset_hours;  // east positive
};

// Offsets in whole hours east; names of up to three letters that are not listed fall back to the
// local offset in parse_zone_name.
const ZoneName zone_names[] = {
    {"UT", 0},   {"GMT", 0},  {"Z", 0},    {"A", 1},     {"B", 2},     {"C", 3},     {"D", 4},    {"E", 5},
    {"F", 6},    {"G", 7},    {"H", 8},    {"I", 9},     {"K", 10},    {"L", 11},    {"M", 12},   {"N", -1},
    {"O", -2},   {"P", -3},   {"Q", -4},   {"R", -5},    {"S", -6},    {"T", -7},    {"U", -8},   {"V", -9},
    {"W", -10},  {"X", -11},  {"Y", -12},  {"MET", 1},   {"EET", 2},   {"JST", 9},   {"ADT", -3}, {"AST", -4},
    {"EDT", -4}, {"EST", -5}, {"CDT", -5}, {"CST", -6},  {"MDT", -6},  {"MST", -7},  {"PDT", -7}, {"PST", -8},
    {"YDT", -8}, {"YST", -9}, {"HDT", -9}, {"HST", -10}, {"BDT", -10}, {"BST", -11},
};

// Local time minus UTC now, in minutes, with the day-of-year correction across midnight.
int local_offset_minutes() {
  time_t now = time(nullptr);
  struct tm utc {};
  struct tm local {};
  gmtime_r(&now, &utc);
  localtime_r(&now, &local);
  // Example: local 00:30 on 1 January against UTC 23:30 on 31 December of a 365-day year. offset
  // starts at 30 - 1410 = -1380, and days is 0 - 364 = -364, which is not ±1, so 1440 is added,
  // giving +60.
  int offset = (local.tm_hour * 60 + local.tm_min) - (utc.tm_hour * 60 + utc.tm_min);
  int days = local.tm_yday - utc.tm_yday;
  if (days != 0) {
    // A difference of ±1 is an ordinary midnight crossing. Any larger magnitude means the two
    // dates straddle a year end, where the sign of days is reversed.
    bool one = days == 1 || days == -1;
    if ((one && days > 0) || (!one && days < 0))
      offset += 1440;
    else
      offset -= 1440;
  }
  return offset;
}

void set_zone_hours(MAIL_DATE_FIELDS& f, int offset_hours) {
  // Whole-hour offsets only; zone_minutes is always cleared.
  f.zone_west = offset_hours < 0;
  f.zone_hours = uint32_t(offset_hours < 0 ? -offset_hours : offset_hours);
  f.zone_minutes = 0;
}

// The day, month and year; s is left after the year.
bool parse_day_month_year(const char*& s, MAIL_DATE_FIELDS& f) {
  uint32_t first = 0;
  // A leading 0, whether day or month, is refused.
  if (!read_number(s, first) || first == 0) return false;
  char sep = *s;
  // Space or hyphen form, "1 MAR 1997" or "1-MAR-1997". The same separator must appear on both
  // sides of the month name, and the year must end the text or be followed by a blank.
  if (sep == ' ' || sep == '-') {
    ++s;
    // Guards month_from_name, which reads three characters.
    if (std::strlen(s) < 3) return false;
    int month = month_from_name(s);
    if (month == 0) return false;
    s += 3;
    if (*s++ != sep) return false;
    uint32_t year = 0;
    if (!read_number(s, year)) return false;
    if (*s != '\0' && *s != ' ') return false;
    f.day = first;
    f.month = uint32_t(month);
    f.year = year;
  } else if (sep == '/') {
    ++s;
    uint32_t day = 0;
    uint32_t year = 0;
    if (!read_number(s, day) || day == 0 || *s++ != '/') return false;
    if (!read_number(s, year) || year == 0 || *s != '\0') return false;
    f.month = first;
    f.day = day;
    f.year = year;
  } else {
    return false;
  }
  // Only upper bounds are needed here: on both paths day and month are already at least 1.
  if (f.day > 31 || f.month > 12) return false;
  // Two-digit years: 0-68 become 2000-2068 and 69-99 become 1969-1999, so 97 gives 1997 and 5
  // gives 2005.
  if (f.year < 100) f.year += f.year < 69 ? 2000 : 1900;
  // The element keeps year - 1969 in seven bits; other years would wrap to another date.
  return f.year >= MAIL_DATE_FIRST_YEAR && f.year <= MAIL_DATE_LAST_YEAR;
}

// hours:minutes[:seconds]
bool parse_time(const char*& s, MAIL_DATE_FIELDS& f) {
  uint32_t h = 0, m = 0, sec = 0;
  // Each read_number skips blanks first, so "12: 5" is read as 12:05.
  if (!read_number(s, h) || *s++ != ':' || !read_number(s, m)) return false;
  if (*s == ':') {
    ++s;
    if (!read_number(s, sec)) return false;
  }
  if (h > 23 || m > 59 || sec > 59) return false;
  f.hours = h;
  f.minutes = m;
  f.seconds = sec;
  return true;
}

// [+|-]hhmm, then the end or a blank.
bool parse_numeric_zone(const char* s, MAIL_DATE_FIELDS& f) {
  bool west = false;
  // No sign counts as east, like '+'.
  if (*s == '+' || *s == '-') west = *s++ == '-';
  for (int i = 0; i < 4; ++i)
    if (!is_digit(s[i])) return false;
  if (s[4] != '\0' && s[4] != ' ') return false;
  // Example: "-0530" gives west, 5 hours, 30 minutes.
  uint32_t hours = uint32_t((s[0] - '0') * 10 + (s[1] - '0'));
  uint32_t minutes = uint32_t((s[2] - '0') * 10 + (s[3] - '0'));
  // The zone fields hold 4 and 6 bits: larger values would spill into the flag bits.
  if (hours > 15 || minutes > 59) return false;
  f.zone_west = west;
  f.zone_hours = hours;
  f.zone_minutes = minutes;
  return true;
}

// One to three letters ending the text.
bool parse_zone_name(const char* s, MAIL_DATE_FIELDS& f) {
  size_t n = 0;
  while (is_letter(s[n])) ++n;
  // Letters only and ending the text: "EST" is taken, "EST (comment)" or a four-letter name is
  // refused.
  if (n == 0 || n > 3 || s[n] != '\0') return false;
  for (const ZoneName& z : zone_names) {
    if (std::strcmp(z.name, s) == 0) {
      set_zone_hours(f, z.offset_hours);
      return true;
    }
  }
  // An unknown name is still accepted, as local time truncated toward zero to whole hours; e.g.
  // -330 minutes gives 5 hours west.
  set_zone_hours(f, local_offset_minutes() / 60);
  return true;
}

}  // namespace

int mail_parse_date_fields(const char* text, MAIL_DATE_FIELDS* fields, MAIL_DATE_PARTS* parts) {
  // Null, empty or over-long text is refused before any copy is made.
  if (!text || !*text || std::strlen(text) >= MAIL_DATE_TEXT_LIMIT) return 0;
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  const char* s = upper.c_str();
  // Skips a leading weekday such as "SAT, " without checking it against the date.
  if (is_letter(s[0]) && is_letter(s[1]) && is_letter(s[2]) && s[3] == ',' && s[4] == ' ') s += 5;

  // Works on a copy seeded from *fields, so a failure leaves the caller's fields untouched and a
  // time without a zone keeps their zone.
  MAIL_DATE_FIELDS f = *fields;
  if (!parse_day_month_year(s, f)) return 0;
  if (*s == '\0') {
    f.hours = f.minutes = f.seconds = 0;
    set_zone_hours(f, 0);
    *fields = f;
    if (parts) *parts = MAIL_DATE_ONLY;
    return 1;
  }
  ++s;  // the blank after the year
  if (!parse_time(s, f)) return 0;
  // The character after the time picks the branch. The end gives MAIL_DATE_TIME. A blank before a
  // non-letter means a numeric zone. A blank before a letter, or a hyphen, means a zone name. So "
  // -0500" is numeric, while " EST" and "-EST" are names.
  MAIL_DATE_PARTS found = MAIL_DATE_TIME_ZONE;
  if (*s == '\0') {
    found = MAIL_DATE_TIME;
  } else if (*s == ' ' && !is_letter(s[1])) {
    if (!parse_numeric_zone(s + 1, f)) return 0;
  } else if (*s == ' ' || *s == '-') {
    if (!parse_zone_name(s + 1, f)) return 0;
  } else {
    return 0;
  }
  *fields = f;
  if (parts) *parts = found;
  return 1;
}

int64_t mail_date_fields_seconds(const MAIL_DATE_FIELDS& f) {
  struct tm utc {};
  utc.tm_year = static_cast<int>(f.year) - 1900;
  utc.tm_mon = static_cast<int>(f.month) - 1;
  utc.tm_mday = static_cast<int>(f.day);
  utc.tm_hour = static_cast<int>(f.hours);
  utc.tm_min = static_cast<int>(f.minutes);
  utc.tm_sec = static_cast<int>(f.seconds);
  // timegm reads the fields as UTC rather than local time.
  const time_t when = timegm(&utc);
  if (when == static_cast<time_t>(-1)) return -1;
  // Example: 12:00:00 -0500 gives zone 18000 with zone_west set, so 18000 seconds are added and
  // the moment is 17:00 UTC.
  const int64_t zone = static_cast<int64_t>(f.zone_hours * 60 + f.zone_minutes) * 60;
  return static_cast<int64_t>(when) - (f.zone_west ? -zone : zone);
}

MAIL_DATE_FIELDS mail_element_date(const CACHE_ELEMENT* elt) {
  MAIL_DATE_FIELDS f;
  f.day = elt_get(elt, ELT_DAY);
  f.month = elt_get(elt, ELT_MONTH);
  // The element stores the year as an offset from ELT_BASE_YEAR; mail_element_set_date subtracts
  // it again.
  f.year = elt_get(elt, ELT_YEAR) + ELT_BASE_YEAR;
  f.hours = elt_get(elt, ELT_HOURS);
  f.minutes = elt_get(elt, ELT_MINUTES);
  f.seconds = elt_get(elt, ELT_SECONDS);
  f.zone_west = elt_get(elt, ELT_ZONE_WEST) != 0;
  f.zone_hours = elt_get(elt, ELT_ZONE_HOURS);
  f.zone_minutes = elt_get(elt, ELT_ZONE_MINUTES);
  return f;
}

void mail_element_set_date(CACHE_ELEMENT* elt, const MAIL_DATE_FIELDS& f) {
  elt_set(elt, ELT_DAY, f.day);
  elt_set(elt, ELT_MONTH, f.month);
  elt_set(elt, ELT_YEAR, f.year - ELT_BASE_YEAR);
  elt_set(elt, ELT_HOURS, f.hours);
  elt_set(elt, ELT_MINUTES, f.minutes);
  elt_set(elt, ELT_SECONDS, f.seconds);
  elt_set(elt, ELT_ZONE_WEST, f.zone_west ? 1 : 0);
  elt_set(elt, ELT_ZONE_HOURS, f.zone_hours);
  elt_set(elt, ELT_ZONE_MINUTES, f.zone_minutes);
}

int mail_read_date(CACHE_ELEMENT* elt, const char* text) {
  // Seeds from the element's current fields, so a parsed time without a zone keeps the element's
  // zone.
  MAIL_DATE_FIELDS fields = mail_element_date(elt);
  if (!mail_parse_date_fields(text, &fields, nullptr)) return 0;
  mail_element_set_date(elt, fields);
  return 1;
}

int mail_weekday(int day, int month, int year) {
  // Counts months from March, so January and February belong to the previous year and a leap day
  // falls last in the shifted year.
  int mm = month <= 2 ? month + 9 : month - 3;
  int y = month <= 2 ? year - 1 : year;
  // Floor division keeps the result in range for any input, even a month of 0.
  auto floor_div = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
  // Example: 1 March 1997 gives mm 0 and y 1997, so w = 1 + 0 + 499 - 19 + 4 + 1997 + 2 = 2484,
  // and 2484 mod 7 = 6, Saturday.
  int w = day + floor_div(31 * mm + 7, 12) + floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400) + y + 2;
  // Adding 7 before the second modulo turns a negative remainder into 0-6.
  return ((w % 7) + 7) % 7;
}

namespace {
const char* month_text(uint32_t month) {
  return month >= 1 && month <= 12 ? month_names[month - 1] : "???";
}
}  // namespace

char* mail_format_internal_date(char* buffer, const CACHE_ELEMENT* elt) {
  MAIL_DATE_FIELDS f = mail_element_date(elt);
  // %2u pads a one-digit day with a blank, as in " 1-Mar-1997"; snprintf cuts the text at
  // MAIL_INTERNAL_DATE_SIZE bytes.
  std::snprintf(buffer, MAIL_INTERNAL_DATE_SIZE, "%2u-%s-%u %02u:%02u:%02u %c%02u%02u", f.day,
                month_text(f.month), f.year, f.hours, f.minutes, f.seconds, f.zone_west ? '-' : '+',
                f.zone_hours, f.zone_minutes);
  return buffer;
}

char* mail_format_ctime_date(char* buffer, const CACHE_ELEMENT* elt) {
  MAIL_DATE_FIELDS f = mail_element_date(elt);
  // mail_weekday always returns 0-6, so weekday_names is indexed in range even for an element
  // whose date fields are out of range.
  int weekday = mail_weekday(int(f.day), int(f.month), int(f.year));
  std::snprintf(buffer, MAIL_CTIME_DATE_SIZE, "%s %s %2u %02u:%02u:%02u %4u\n", weekday_names[weekday],
                month_text(f.month), f.day, f.hours, f.minutes, f.seconds, f.year);
  return buffer;
}
