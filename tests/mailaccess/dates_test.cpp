/*
 * Tests the date routines that work on a cache element's packed date fields. mail_read_date is run
 * over a table of texts; each accepted text must set every date and zone field, and each refused
 * one must leave both packed words as they were. The internal and ctime formats are checked for
 * exact text, and the internal format must read back into the same words. mail_weekday is checked
 * against timegm. The LocalZone fixture changes TZ for one test and puts it back afterwards.
 */
#include "mailaccess/core/dates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "mailaccess/core/mail.h"

namespace {

// ok is the return value mail_read_date must give. year is the full year, compared after
// ELT_BASE_YEAR is added to the field. The rows show that two-digit years 69 and up become 19xx,
// and 68 and below become 20xx.
struct DateCase {
  const char* text;
  int ok;
  uint32_t day = 0, month = 0, year = 0, hours = 0, minutes = 0, seconds = 0;
  bool west = false;
  uint32_t zone_hours = 0, zone_minutes = 0;
};

// Every successful row starts from an element whose zone is 3 hours 30 west, so a time without
// a zone shows that the zone is kept.
const DateCase date_cases[] = {
    {"14 Dec 1997 09:05:03 -0500", 1, 14, 12, 1997, 9, 5, 3, true, 5, 0},
    {"Sun, 14-Dec-97", 1, 14, 12, 1997, 0, 0, 0, false, 0, 0},
    {"12/14/97", 1, 14, 12, 1997, 0, 0, 0, false, 0, 0},
    {" 1-Mar-1997 00:00:00 +0000", 1, 1, 3, 1997, 0, 0, 0, false, 0, 0},
    {"14 Dec 05", 1, 14, 12, 2005, 0, 0, 0, false, 0, 0},
    {"14 Dec 68", 1, 14, 12, 2068, 0, 0, 0, false, 0, 0},
    {"14 Dec 69", 1, 14, 12, 1969, 0, 0, 0, false, 0, 0},
    {"14 dec 1997 09:05:03 edt", 1, 14, 12, 1997, 9, 5, 3, true, 4, 0},
    {"14-Dec-1997 09:05:03 +0100", 1, 14, 12, 1997, 9, 5, 3, false, 1, 0},
    {"14 Dec 1997 09:05 +1545", 1, 14, 12, 1997, 9, 5, 0, false, 15, 45},
    {"14 Dec 1997 09:05:03", 1, 14, 12, 1997, 9, 5, 3, true, 3, 30},
    {"14 Dec 1997 09:05:03 -0500 (EST)", 1, 14, 12, 1997, 9, 5, 3, true, 5, 0},
    {"14 Dec 1997 09:05:03-PST", 1, 14, 12, 1997, 9, 5, 3, true, 8, 0},
    {"1 Jan 1970 00:00:00 JST", 1, 1, 1, 1970, 0, 0, 0, false, 9, 0},
    {"1 Jan 1970 00:00:00 GMT", 1, 1, 1, 1970, 0, 0, 0, false, 0, 0},
    {"1 Jan 1970 00:00:00 Z", 1, 1, 1, 1970, 0, 0, 0, false, 0, 0},
    {"1 Jan 1970 00:00:00 A", 1, 1, 1, 1970, 0, 0, 0, false, 1, 0},
    {"1 Jan 1970 00:00:00 M", 1, 1, 1, 1970, 0, 0, 0, false, 12, 0},
    {"1 Jan 1970 00:00:00 N", 1, 1, 1, 1970, 0, 0, 0, true, 1, 0},
    {"1 Jan 1970 00:00:00 Y", 1, 1, 1, 1970, 0, 0, 0, true, 12, 0},
    {"1 Jan 1970 00:00:00 BST", 1, 1, 1, 1970, 0, 0, 0, true, 11, 0},
    {"31 Dec 2096 23:59:59 +0000", 1, 31, 12, 2096, 23, 59, 59, false, 0, 0},
    // refused: every field of the element stays as it was
    {"14 Dec 1997 25:00:00", 0},
    {"14 Dec 1997 09:60", 0},
    {"14 Dec 1997 09:05:60", 0},
    {"14 Dec 1997 09:05:03 +0099", 0},  // zone minutes would reach \Seen
    {"14 Dec 1997 09:05:03 +1600", 0},  // zone hours wider than their field
    {"14 Dec 1997 09:05:03 -9900", 0},
    {"14 Dec 1997 09:05:03 -05000", 0},
    {"14 Dec 1997 09:05:03 -050", 0},
    {"14 Dec 1997 09:05:03 ESTX", 0},
    {"14 Dec 1997 09:05:03 EST (x)", 0},
    {"14 Dec 1997 09:05:03+0100", 0},
    {"14 Dec 1900", 0},  // the year field holds 1969 to 2096
    {"14 Dec 1968", 0},
    {"14 Dec 2097", 0},
    {"14 Dec 197", 0},
    {"14 Dec 99999999999999", 0},
    {"32 Dec 1997", 0},
    {"0 Dec 1997", 0},
    {"99999999999 Dec 1997", 0},
    {"14 Foo 1997", 0},
    {"14 December 1997", 0},
    {"14 Dec-1997", 0},
    {"14 Dec 1997x", 0},
    {"14 Dec ", 0},
    {"14 Dec 1997 ", 0},
    {"13/14/97", 0},
    {"12/32/97", 0},
    {"12/0/97", 0},
    {"12/14/0", 0},
    {"12/14/97 10:00", 0},
    {"14.Dec.1997", 0},
    {"Sun,14 Dec 1997", 0},
    {"", 0},
};

// Besides the zone, the element has day, month, year, hours, \Seen and \Draft set. So a refused
// parse that wrote any field, even partly, would change time_flags or state_date.
CACHE_ELEMENT element_with_zone_west_3_30() {
  CACHE_ELEMENT elt{};
  elt_set(&elt, ELT_ZONE_WEST, 1);
  elt_set(&elt, ELT_ZONE_HOURS, 3);
  elt_set(&elt, ELT_ZONE_MINUTES, 30);
  elt_set(&elt, ELT_DAY, 2);
  elt_set(&elt, ELT_MONTH, 3);
  elt_set(&elt, ELT_YEAR, 4);
  elt_set(&elt, ELT_HOURS, 5);
  elt_set(&elt, ELT_SEEN, 1);
  elt_set(&elt, ELT_DRAFT, 1);
  return elt;
}

TEST(MailReadDate, ParsesIntoTheElementOrLeavesItAsItWas) {
  for (const DateCase& c : date_cases) {
    SCOPED_TRACE(c.text);
    CACHE_ELEMENT elt = element_with_zone_west_3_30();
    const CACHE_ELEMENT before = elt;
    ASSERT_EQ(mail_read_date(&elt, c.text), c.ok);
    if (!c.ok) {
      // Whole words are compared, so any stray bit written by a refused parse is caught.
      EXPECT_EQ(elt.time_flags, before.time_flags);
      EXPECT_EQ(elt.state_date, before.state_date);
      continue;
    }
    EXPECT_EQ(elt_get(&elt, ELT_DAY), c.day);
    EXPECT_EQ(elt_get(&elt, ELT_MONTH), c.month);
    EXPECT_EQ(elt_get(&elt, ELT_YEAR) + ELT_BASE_YEAR, c.year);
    EXPECT_EQ(elt_get(&elt, ELT_HOURS), c.hours);
    EXPECT_EQ(elt_get(&elt, ELT_MINUTES), c.minutes);
    EXPECT_EQ(elt_get(&elt, ELT_SECONDS), c.seconds);
    EXPECT_EQ(elt_get(&elt, ELT_ZONE_WEST) != 0, c.west);
    EXPECT_EQ(elt_get(&elt, ELT_ZONE_HOURS), c.zone_hours);
    EXPECT_EQ(elt_get(&elt, ELT_ZONE_MINUTES), c.zone_minutes);
    // The flags sharing the date words are never touched.
    EXPECT_EQ(elt_get(&elt, ELT_SEEN), 1u);
    EXPECT_EQ(elt_get(&elt, ELT_DELETED), 0u);
    EXPECT_EQ(elt_get(&elt, ELT_DRAFT), 1u);
  }
}

TEST(MailReadDate, RefusesAbsentAndOverlongTexts) {
  CACHE_ELEMENT elt{};
  EXPECT_EQ(mail_read_date(&elt, nullptr), 0);
  std::string text = "14 Dec 1997 09:05:03 +0000";
  // Blanks pad the text to one character under MAIL_DATE_TEXT_LIMIT, which is still accepted; one
  // more blank makes it too long.
  text.resize(MAIL_DATE_TEXT_LIMIT - 1, ' ');  // what follows the zone after a blank is not read
  EXPECT_EQ(mail_read_date(&elt, text.c_str()), 1);
  text += ' ';
  EXPECT_EQ(mail_read_date(&elt, text.c_str()), 0);
}

// Unknown zone names take the local offset in whole hours.
class LocalZone : public ::testing::Test {
 protected:
  void use_zone(const char* tz) {
    // tzset must follow, so that the C library rereads TZ before the next local-time lookup.
    setenv("TZ", tz, 1);
    tzset();
  }
  ~LocalZone() override {
    // Puts back the TZ found at construction, or removes TZ if there was none.
    if (saved_)
      setenv("TZ", saved_value_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  // saved_ must be declared before saved_value_, so it is set first. The text is copied at once
  // because a later setenv may overwrite the string getenv returned.
  const char* saved_ = getenv("TZ");
  std::string saved_value_ = saved_ ? saved_ : "";
};

TEST_F(LocalZone, UnknownZoneNameTakesTheLocalOffset) {
  CACHE_ELEMENT elt{};
  // In a POSIX TZ the sign is reversed, so -3 means three hours east of UTC.
  use_zone("XXX-3");  // three hours east of UTC
  ASSERT_EQ(mail_read_date(&elt, "14 Dec 1997 09:05:03 QQQ"), 1);
  EXPECT_EQ(elt_get(&elt, ELT_ZONE_WEST), 0u);
  EXPECT_EQ(elt_get(&elt, ELT_ZONE_HOURS), 3u);
  // The local offset of 5:30 west is stored as 5 hours and 0 minutes. J is used here as an unknown
  // zone name.
  use_zone("XXX+5:30");  // five and a half hours west: whole hours only
  ASSERT_EQ(mail_read_date(&elt, "14 Dec 1997 09:05:03 J"), 1);
  EXPECT_EQ(elt_get(&elt, ELT_ZONE_WEST), 1u);
  EXPECT_EQ(elt_get(&elt, ELT_ZONE_HOURS), 5u);
  EXPECT_EQ(elt_get(&elt, ELT_ZONE_MINUTES), 0u);
}

CACHE_ELEMENT element_of(const char* date) {
  CACHE_ELEMENT elt{};
  // A failed parse is reported with its text, but the element is still returned.
  EXPECT_EQ(mail_read_date(&elt, date), 1) << date;
  return elt;
}

CACHE_ELEMENT all_bits_set() {
  CACHE_ELEMENT elt{};
  // With both packed words all ones, every date field holds its largest value; the formatters must
  // still stay inside their buffers.
  elt.time_flags = elt.state_date = 0xFFFFFFFFu;
  return elt;
}

TEST(MailFormatDate, InternalForm) {
  char buffer[MAIL_INTERNAL_DATE_SIZE];
  CACHE_ELEMENT elt = element_of("1 Mar 1997 00:00:00 +0000");
  EXPECT_STREQ(mail_format_internal_date(buffer, &elt), " 1-Mar-1997 00:00:00 +0000");
  elt = element_of("14 Dec 1997 09:05:03 -0530");
  EXPECT_STREQ(mail_format_internal_date(buffer, &elt), "14-Dec-1997 09:05:03 -0530");
  elt = element_of("31 Dec 2096 23:59:59 +1545");
  EXPECT_STREQ(mail_format_internal_date(buffer, &elt), "31-Dec-2096 23:59:59 +1545");
  CACHE_ELEMENT blank{};
  // A zeroed element formats as day 0, an unknown month and year 1969, since the year field 0 plus
  // the base year gives 1969. The escaped question marks avoid a trigraph.
  EXPECT_STREQ(mail_format_internal_date(buffer, &blank), " 0-\?\?\?-1969 00:00:00 +0000");
  // Whatever the fields hold, the text fits the buffer.
  CACHE_ELEMENT full = all_bits_set();
  EXPECT_LT(std::string(mail_format_internal_date(buffer, &full)).size(), size_t(MAIL_INTERNAL_DATE_SIZE));
}

TEST(MailFormatDate, InternalFormReadsBack) {
  // The cases include the first year the field holds and a zone of 15 hours west. Both packed
  // words must come back unchanged.
  for (const char* date : {"1 Mar 1997 00:00:00 +0000", "14 Dec 1997 09:05:03 -0530", "31 Dec 2096 23:59:59 +1545",
                           "1 Jan 1969 01:02:03 -1500"}) {
    CACHE_ELEMENT elt = element_of(date);
    char buffer[MAIL_INTERNAL_DATE_SIZE];
    CACHE_ELEMENT again{};
    ASSERT_EQ(mail_read_date(&again, mail_format_internal_date(buffer, &elt)), 1) << buffer;
    EXPECT_EQ(again.time_flags, elt.time_flags) << buffer;
    EXPECT_EQ(again.state_date, elt.state_date) << buffer;
  }
}

TEST(MailFormatDate, CtimeForm) {
  char buffer[MAIL_CTIME_DATE_SIZE];
  CACHE_ELEMENT elt = element_of("1 Mar 1997 00:00:00 +0000");
  // In the ctime form, a one-digit day is padded with a blank and the text ends with a newline.
  EXPECT_STREQ(mail_format_ctime_date(buffer, &elt), "Sat Mar  1 00:00:00 1997\n");
  elt = element_of("14 Dec 1997 09:05:03 -0500");
  EXPECT_STREQ(mail_format_ctime_date(buffer, &elt), "Sun Dec 14 09:05:03 1997\n");
  elt = element_of("29 Feb 2000");
  EXPECT_STREQ(mail_format_ctime_date(buffer, &elt), "Tue Feb 29 00:00:00 2000\n");
  CACHE_ELEMENT full = all_bits_set();
  EXPECT_LT(std::string(mail_format_ctime_date(buffer, &full)).size(), size_t(MAIL_CTIME_DATE_SIZE));
}

TEST(MailWeekday, AgreesWithTheCalendarAcrossYearAndMonthEnds) {
  struct {
    int day, month, year, weekday;
  } cases[] = {
      {1, 1, 1970, 4},  {31, 12, 1969, 3}, {28, 2, 2000, 1}, {29, 2, 2000, 2},  {1, 3, 2000, 3},
      {31, 1, 1999, 0}, {1, 2, 1999, 1},   {1, 1, 2096, 0},  {31, 12, 2096, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mail_weekday(c.day, c.month, c.year), c.weekday) << c.day << "/" << c.month << "/" << c.year;
    struct tm t {};
    t.tm_mday = c.day;
    t.tm_mon = c.month - 1;
    t.tm_year = c.year - 1900;
    t.tm_hour = 12;
    // timegm is called only because it fills in tm_wday from the day, month and year. Setting the
    // hour to noon keeps the time well away from midnight.
    timegm(&t);
    EXPECT_EQ(t.tm_wday, c.weekday);
  }
  // Out-of-range fields still give a weekday the name table has.
  for (int month = 0; month <= 15; ++month) {
    int w = mail_weekday(0, month, 1969);
    EXPECT_GE(w, 0);
    EXPECT_LT(w, 7);
  }
}

}  // namespace
