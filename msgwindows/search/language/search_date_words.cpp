// The date words and the dates they stand for, counted in local calendar days.
#include "msgwindows/search/language/search_date_words.h"

#include <strings.h>

#include <cstdio>

namespace {

// The mixed-case names go into quoted_date and the month-start words. The capitals are used only
// by the month words.
const char* const month_abbreviations[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const month_capitals[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                       "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

std::tm local_time(std::time_t now) {
  std::tm t{};
  localtime_r(&now, &t);
  return t;
}

// Normalises a calendar date at noon, so that no zone change can move it.
std::tm normalised(std::tm t) {
  // Noon with tm_isdst -1 lets mktime decide daylight saving and carry an overflowed day. For
  // example, tm_mday 0 becomes the last day of the previous month.
  t.tm_hour = 12;
  t.tm_min = 0;
  t.tm_sec = 0;
  t.tm_isdst = -1;
  std::time_t when = std::mktime(&t);
  return local_time(when);
}

// Keeps the month index within 0 to 11.
int month_of(const std::tm& t) { return t.tm_mon >= 0 && t.tm_mon < 12 ? t.tm_mon : 0; }

// For March 2024 this gives "01-Mar-2024" with two_digit_day and "1-Mar-2024" without, each in
// double quotes.
std::string first_of_month(const std::tm& t, const char* const* names, bool two_digit_day) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, two_digit_day ? "\"01-%s-%04d\"" : "\"1-%s-%04d\"", names[month_of(t)],
                t.tm_year + 1900);
  return buffer;
}

std::string today(std::time_t now) { return quoted_date(local_day(now, 0)); }
std::string yesterday(std::time_t now) { return quoted_date(local_day(now, -1)); }
std::string last_week(std::time_t now) {
  const std::tm t = local_time(now);
  // On a Wednesday (tm_wday 3) the offset is -10 days, which lands on the Sunday of the previous
  // week.
  return quoted_date(local_day(now, -t.tm_wday - 7));
}
std::string last_month(std::time_t now) {
  return first_of_month(local_month_start(now, -1), month_abbreviations, true);
}
std::string this_month(std::time_t now) {
  return first_of_month(local_month_start(now, 0), month_abbreviations, false);
}

// The year stays the current one, so in March DECEMBER names December of this year.
template <int Month>
std::string month(std::time_t now) {
  std::tm t = local_time(now);
  t.tm_mon = Month;
  return first_of_month(t, month_capitals, false);
}

// The weekday of the current Sunday-based week. On a Wednesday, MONDAY is 2 days back and FRIDAY
// is 2 days ahead.
template <int Weekday>
std::string weekday(std::time_t now) {
  const std::tm t = local_time(now);
  return quoted_date(local_day(now, Weekday - t.tm_wday));
}

}  // namespace

const DateMacro date_macros[24] = {
    {"\"TODAY\"", today},           {"\"YESTERDAY\"", yesterday},   {"\"LASTWEEK\"", last_week},
    {"\"LASTMONTH\"", last_month},  {"\"THISMONTH\"", this_month},  {"\"JANUARY\"", month<0>},
    {"\"FEBRUARY\"", month<1>},     {"\"MARCH\"", month<2>},        {"\"APRIL\"", month<3>},
    {"\"MAY\"", month<4>},          {"\"JUNE\"", month<5>},         {"\"JULY\"", month<6>},
    {"\"AUGUST\"", month<7>},       {"\"SEPTEMBER\"", month<8>},    {"\"OCTOBER\"", month<9>},
    {"\"NOVEMBER\"", month<10>},    {"\"DECEMBER\"", month<11>},    {"\"SUNDAY\"", weekday<0>},
    {"\"MONDAY\"", weekday<1>},     {"\"TUESDAY\"", weekday<2>},    {"\"WEDNESDAY\"", weekday<3>},
    {"\"THURSDAY\"", weekday<4>},   {"\"FRIDAY\"", weekday<5>},     {"\"SATURDAY\"", weekday<6>},
};

// The table's names carry their double quotes, so field must carry them as well.
const DateMacro* find_date_macro(const char* field) {
  if (!field) return nullptr;
  for (const DateMacro& row : date_macros)
    if (strcasecmp(row.name, field) == 0) return &row;
  return nullptr;
}

std::tm local_day(std::time_t now, int days) {
  std::tm t = local_time(now);
  // tm_mday may leave its range here; normalised carries it into the month and year.
  t.tm_mday += days;
  return normalised(t);
}

std::tm local_month_start(std::time_t now, int months) {
  std::tm t = local_time(now);
  t.tm_mday = 1;
  t.tm_mon += months;
  return normalised(t);
}

std::string quoted_date(const std::tm& day) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "\"%02d-%s-%04d\"", day.tm_mday, month_abbreviations[month_of(day)],
                day.tm_year + 1900);
  return buffer;
}

uint16_t packed_date(int year, int month, int day) {
  // The year offset takes 7 bits (0–127), the month 4 and the day 5. For example, 5 March 2024
  // gives (55 << 9) + (3 << 5) + 5 = 28261.
  if (year < 1969 || year > 1969 + 127 || month < 1 || month > 12 || day < 1 || day > 31) return 0;
  return static_cast<uint16_t>(((year - 1969) << 9) + (month << 5) + day);
}
