// Date words in the field of a date predicate ("TODAY", "YESTERDAY",
// "LASTWEEK", "LASTMONTH", "THISMONTH", the months and the weekdays) and the
// dates they stand for. Days are calendar days of the local zone, so a
// daylight-saving change never moves a word onto another day.
#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

struct DateMacro {
  const char* name;  // with its double quotes, e.g. "\"TODAY\""
  // The date text in double quotes for the clock's now.
  std::string (*function)(std::time_t now);
};
// "TODAY", "YESTERDAY", "LASTWEEK", "LASTMONTH", "THISMONTH", "JANUARY" ...
// "DECEMBER", "SUNDAY" ... "SATURDAY", in that order.
extern const DateMacro date_macros[24];

// The row whose name equals field without regard to case, or null.
const DateMacro* find_date_macro(const char* field);

// The local calendar day `days` days from now's day (negative: back), at noon.
std::tm local_day(std::time_t now, int days);
// The first day of the month `months` months from now's month, at noon.
std::tm local_month_start(std::time_t now, int months);

// "DD-Mon-YYYY" in double quotes (two-digit day).
std::string quoted_date(const std::tm& day);

// The packed date key ((year - 1969) << 9) + (month << 5) + day, or 0 when the
// date does not fit (a year before 1969 or after 2096, a day or month out of range).
uint16_t packed_date(int year, int month, int day);
