// Date words against a fixed clock in a zone with daylight-saving changes, the
// date reader, and the Today view's criteria.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "msgwindows/search/language/search_date_words.h"
#include "msgwindows/search/language/search_filter.h"
#include "tests/support/scoped_env.h"

namespace {

// The fixture fixes TZ to a zone with daylight-saving changes for every test, so mktime and the
// date words agree on local days.
class DateWords : public ::testing::Test {
 protected:
  DateWords() {
    env_.emplace(std::initializer_list<const char*>{"TZ"});
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  // The clock is removed first so later tests use the real time. TZ is restored before tzset, so
  // the library reloads the original zone rather than Berlin.
  ~DateWords() override {
    install_search_clock(nullptr);
    env_.reset();
    tzset();
  }

  // The local time y-m-d h:mm in Berlin.
  static std::time_t at(int y, int m, int d, int h, int min) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = min;
    // -1 lets mktime decide whether daylight saving applies; a fixed 0 would shift summer times by
    // an hour.
    t.tm_isdst = -1;
    return std::mktime(&t);
  }
  static std::string word(const char* name, std::time_t now) {
    const DateMacro* macro = find_date_macro(name);
    return macro ? macro->function(now) : "<none>";
  }

 private:
  std::optional<mivo_test::ScopedEnv> env_;
};

TEST_F(DateWords, EveryWordOnAFriday) {
  // From Friday the 18th, the Sunday-to-Saturday week runs from the 13th to the 19th, so weekday
  // words can lie ahead (SATURDAY is the 19th). LASTWEEK is the Sunday before the 13th, the 6th.
  // TODAY, YESTERDAY and LASTWEEK use two-digit days, THISMONTH a single digit, and month names an
  // upper-case month in the current year.
  const std::time_t friday = at(2026, 12, 18, 10, 0);
  const struct {
    const char* name;
    const char* text;
  } rows[] = {
      {"\"TODAY\"", "\"18-Dec-2026\""},     {"\"YESTERDAY\"", "\"17-Dec-2026\""},
      {"\"LASTWEEK\"", "\"06-Dec-2026\""},  {"\"LASTMONTH\"", "\"01-Nov-2026\""},
      {"\"THISMONTH\"", "\"1-Dec-2026\""},  {"\"JANUARY\"", "\"1-JAN-2026\""},
      {"\"june\"", "\"1-JUN-2026\""},       {"\"DECEMBER\"", "\"1-DEC-2026\""},
      {"\"SUNDAY\"", "\"13-Dec-2026\""},    {"\"Wednesday\"", "\"16-Dec-2026\""},
      {"\"SATURDAY\"", "\"19-Dec-2026\""},
  };
  for (const auto& row : rows) EXPECT_EQ(word(row.name, friday), row.text) << row.name;
  EXPECT_EQ(find_date_macro("TODAY"), nullptr);  // the quotes are part of the name
  EXPECT_EQ(find_date_macro("\"TOMORROW\""), nullptr);
  int n = 0;
  // Every entry of date_macros is visited and only those with a name are counted, so rows with no
  // name are left out of the 24.
  for (const DateMacro& m : date_macros) n += m.name != nullptr;
  EXPECT_EQ(n, 24);
}

TEST_F(DateWords, LastWeekStartsOnTheSundayBeforeThisWeeks) {
  // A Sunday starts its own week, so the 13th counts back to the 6th. The Saturday at 23:59 is
  // still in that week, and 2 January's week starts on 27 December, which gives the 20th across
  // the year end.
  EXPECT_EQ(word("\"LASTWEEK\"", at(2026, 12, 13, 9, 0)), "\"06-Dec-2026\"");   // a Sunday
  EXPECT_EQ(word("\"LASTWEEK\"", at(2026, 12, 19, 23, 59)), "\"06-Dec-2026\"");  // a Saturday
  EXPECT_EQ(word("\"LASTWEEK\"", at(2027, 1, 2, 12, 0)), "\"20-Dec-2026\"");
}

TEST_F(DateWords, LastMonthAcrossYearsAndLeapYears) {
  EXPECT_EQ(word("\"LASTMONTH\"", at(2026, 1, 15, 8, 0)), "\"01-Dec-2025\"");
  EXPECT_EQ(word("\"LASTMONTH\"", at(2026, 2, 10, 8, 0)), "\"01-Jan-2026\"");
  // The day of the month is not carried over: 31 October gives 1 September, and 31 March gives 1
  // February.
  EXPECT_EQ(word("\"LASTMONTH\"", at(2026, 10, 31, 8, 0)), "\"01-Sep-2026\"");
  EXPECT_EQ(word("\"LASTMONTH\"", at(2028, 3, 1, 0, 30)), "\"01-Feb-2028\"");
  EXPECT_EQ(word("\"LASTMONTH\"", at(2026, 3, 31, 23, 30)), "\"01-Feb-2026\"");
}

TEST_F(DateWords, YesterdayIsTheCalendarDayBeforeAcrossDaylightSavingChanges) {
  // 29 March 2026 has 23 hours in Berlin, 25 October 2026 has 25.
  EXPECT_EQ(word("\"YESTERDAY\"", at(2026, 3, 30, 0, 30)), "\"29-Mar-2026\"");
  EXPECT_EQ(word("\"YESTERDAY\"", at(2026, 3, 29, 23, 30)), "\"28-Mar-2026\"");
  EXPECT_EQ(word("\"YESTERDAY\"", at(2026, 10, 25, 23, 30)), "\"24-Oct-2026\"");
  EXPECT_EQ(word("\"YESTERDAY\"", at(2026, 10, 26, 0, 10)), "\"25-Oct-2026\"");
  // The Sunday of the short day's week, seen from its Monday just after midnight.
  EXPECT_EQ(word("\"SUNDAY\"", at(2026, 3, 30, 0, 30)), "\"29-Mar-2026\"");
  // Seven times 24 hours back from 00:30 on 5 April would land at 23:30 on 28 March, so the week
  // start has to be found by calendar days.
  EXPECT_EQ(word("\"LASTWEEK\"", at(2026, 4, 5, 0, 30)), "\"29-Mar-2026\"");
}

TEST_F(DateWords, TheTodayViewAndDateTermsFollowTheInstalledClock) {
  SearchFilter filter(nullptr, nullptr);
  bool today = false;
  install_search_clock([] { return at(1997, 12, 5, 14, 0); });
  // The view name matches in any case and gives an unquoted ON date with a single-digit day, and
  // the flag reports that the Today view was chosen.
  EXPECT_EQ(filter.named_criteria("Today", &today), "ON 5-Dec-1997");
  EXPECT_TRUE(today);
  install_search_clock([] { return at(2001, 12, 5, 0, 5); });
  EXPECT_EQ(filter.named_criteria("TODAY", &today), "ON 5-Dec-2001");
  // Any other name is returned unchanged and clears the flag.
  EXPECT_EQ(filter.named_criteria("Unseen", &today), "Unseen");
  EXPECT_FALSE(today);

  // Date words are read in any case, with or without quotes. An explicit date needs no expansion
  // and returns nullopt, and so does FROM, which is not a date keyword even when its value is a
  // date word.
  filter.set_expression("SINCE today OR BEFORE \"lastmonth\" OR ON 1-Dec-2001 OR FROM today");
  ASSERT_TRUE(filter.parse());
  const FilterTerm* t = filter.terms();
  EXPECT_EQ(filter.expand_date_macro(*t), "SINCE \"05-Dec-2001\"");
  EXPECT_EQ(filter.expand_date_macro(*t->next), "BEFORE \"01-Nov-2001\"");
  EXPECT_EQ(filter.expand_date_macro(*t->next->next), std::nullopt);
  EXPECT_EQ(filter.expand_date_macro(*t->next->next->next), std::nullopt);  // not a date term
}

TEST(DateReader, ReadsDayMonthYearIntoThePackedDate) {
  const struct {
    const char* text;
    uint16_t key;
  } rows[] = {
      {"5-Dec-1997", packed_date(1997, 12, 5)},   {"05-dec-97", packed_date(1997, 12, 5)},
      {"\"18-Dec-2026\"", packed_date(2026, 12, 18)}, {"1-JAN-68", packed_date(2068, 1, 1)},
      {"1-Jan-69", packed_date(1969, 1, 1)},        {"31-Dec-2096", packed_date(2096, 12, 31)},
      {"1-Jan-1969 SEEN", packed_date(1969, 1, 1)},
      // refused
      {"32-Jan-1997", 0}, {"0-Jan-2000", 0}, {"1-Foo-1997", 0}, {"1/1/97", 0}, {"", 0},
      {"1-Jan-1968", 0},  {"1-Jan-2097", 0}, {"1-Jan-12345", 0}, {"1-Jan-", 0}, {"123-Jan-2000", 0},
      {"\"1-Jan-2000", 0}, {"1-Jan-2000x", 0},
  };
  for (const auto& row : rows) {
    uint16_t key = 0;
    const char* position = row.text;
    // On failure the position must stay where it was, which the loop checks below.
    const bool ok = SearchFilter::parse_criteria_date(&key, &position);
    EXPECT_EQ(ok, row.key != 0) << row.text;
    EXPECT_EQ(ok ? key : 0, row.key) << row.text;
    if (!ok) {
      EXPECT_EQ(position, row.text) << row.text;
    }
  }
  // The year since 1969 sits above bit 9, the month in bits 5 to 8 and the day in the low 5 bits.
  // This gives 7 bits of year, so 1969 + 127 = 2096 is the last year and 2097 is refused. The
  // smallest key, 1 January 1969, is 33, so 0 can mark a refusal. Two-digit years 69 to 99 fall in
  // the 1900s and 68 and below in the 2000s.
  EXPECT_EQ(packed_date(1997, 12, 5), ((1997 - 1969) << 9) + (12 << 5) + 5);
}

}  // namespace
