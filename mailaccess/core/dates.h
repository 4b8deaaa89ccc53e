// Dates of messages: the parser that fills a cache element's date fields, and the two writers
// (internal-date form and ctime form) that read them back.
#pragma once
#include <cstdint>

struct CACHE_ELEMENT;

// The date fields of an element, unpacked. year is the full year (1969-2096 fit the element).
struct MAIL_DATE_FIELDS {
  uint32_t day = 0;
  uint32_t month = 0;
  uint32_t year = 0;
  uint32_t hours = 0;
  uint32_t minutes = 0;
  uint32_t seconds = 0;
  bool zone_west = false;
  uint32_t zone_hours = 0;
  uint32_t zone_minutes = 0;
};

// What a successful parse found beyond the date itself.
enum MAIL_DATE_PARTS { MAIL_DATE_ONLY = 0, MAIL_DATE_TIME = 1, MAIL_DATE_TIME_ZONE = 2 };

// Texts of this length or longer are refused.
constexpr uint32_t MAIL_DATE_TEXT_LIMIT = 1024;
// Years the element's 7-bit year field (year - 1969) can hold.
constexpr uint32_t MAIL_DATE_FIRST_YEAR = 1969;
constexpr uint32_t MAIL_DATE_LAST_YEAR = 1969 + 127;

// Room a caller gives each writer (with the NUL).
constexpr int MAIL_INTERNAL_DATE_SIZE = 32;
constexpr int MAIL_CTIME_DATE_SIZE = 32;

// Parses text into fields; on failure (0) fields is left as it was. On success *parts says
// whether a time and a zone were given: without a time the time and zone are 0, with a time
// but no zone the zone fields keep what fields held.
int mail_parse_date_fields(const char* text, MAIL_DATE_FIELDS* fields, MAIL_DATE_PARTS* parts);

// The moment fields name, in seconds since the epoch (their zone applied); -1 when none.
int64_t mail_date_fields_seconds(const MAIL_DATE_FIELDS& fields);

// The date fields of an element as fields, and back.
MAIL_DATE_FIELDS mail_element_date(const CACHE_ELEMENT* elt);
void mail_element_set_date(CACHE_ELEMENT* elt, const MAIL_DATE_FIELDS& fields);

// Parses a date into the element's date fields → 1; 0 leaves the element unchanged.
int mail_read_date(CACHE_ELEMENT* elt, const char* text);

// " 1-Mar-1997 00:00:00 +0000" into buffer (MAIL_INTERNAL_DATE_SIZE bytes) → buffer.
char* mail_format_internal_date(char* buffer, const CACHE_ELEMENT* elt);
// "Sat Mar  1 00:00:00 1997\n" into buffer (MAIL_CTIME_DATE_SIZE bytes) → buffer.
char* mail_format_ctime_date(char* buffer, const CACHE_ELEMENT* elt);

// 0 = Sunday, for a day of month, month 1-12 and full year.
int mail_weekday(int day, int month, int year);
