/*
 * Runs date expressions through ParseDateTime and compares the result, formatted back as local
 * time, with the expected text. The fixture supplies a fixed now, so the expected dates do not
 * move with the real clock. Failures come in two forms that the tests keep apart: -1 for a moment
 * outside the supported range, and a FatalError for an expression that cannot be read or names a
 * day its month lacks.
 */
#include "cmdline/date_time.h"

#include <gtest/gtest.h>

#include "common/fatal_error.h"
#include "platform/clock.h"
#include "test_support.h"

namespace {

/// Reads expressions with the example's today for "now".
class DateTimeTest : public ::testing::Test {
 protected:
  std::int64_t Parse(const std::string& expression) { return ParseDateTime(expression, now_); }

  // Not const, since a test may set another now before it parses; gtest builds a new fixture for
  // each test, so the change does not carry over.
  LocalTime now_ = ToLocalTime(kExampleToday);
};

std::string Shown(std::int64_t seconds) { return FormatLocalTime(seconds, "%Y-%b-%d %T"); }

struct DateCase {
  const char* expression;
  const char* expected;
};

TEST_F(DateTimeTest, ReadsDatesAndTimes) {
  // Two numbers with one above 12 set only the day: 13-6 and 8-20 stay in November. After "+" the
  // fields count back: +2-15 goes to Sep 20, then 15 days further to Sep 5. Without ";" the time
  // becomes midnight; with it, now's 14:30:15 is the base, so +;15 lands on the previous day.
  const DateCase cases[] = {
      // Nothing given: today at midnight.
      {";", "1996-Nov-20 00:00:00"},
      {"-", "1996-Nov-20 00:00:00"},
      {":", "1996-Nov-20 00:00:00"},
      {"0", "1996-Nov-20 00:00:00"},
      {"-;:", "1996-Nov-20 00:00:00"},
      {"0;0", "1996-Nov-20 00:00:00"},
      {"+", "1996-Nov-20 00:00:00"},
      // Month and day by size and position.
      {"8-12", "1996-Aug-12 00:00:00"},
      {"Aug-12", "1996-Aug-12 00:00:00"},
      {"12-August", "1996-Aug-12 00:00:00"},
      {"8-", "1996-Aug-20 00:00:00"},
      {"-8-", "1996-Aug-20 00:00:00"},
      {"Aug", "1996-Aug-20 00:00:00"},
      {"aUG", "1996-Aug-20 00:00:00"},
      {"12", "1996-Nov-12 00:00:00"},
      {"12;", "1996-Nov-12 00:00:00"},
      {"-12", "1996-Nov-12 00:00:00"},
      {"--12", "1996-Nov-12 00:00:00"},
      {"13-6", "1996-Nov-13 00:00:00"},
      {"8-20", "1996-Nov-20 00:00:00"},
      {"2-30", "1996-Nov-30 00:00:00"},
      // Times of day.
      {"15:", "1996-Nov-20 15:00:00"},
      {";15", "1996-Nov-20 15:00:00"},
      {"15:00", "1996-Nov-20 15:00:00"},
      {"1:2:3", "1996-Nov-20 01:02:03"},
      {"8-12;7:5", "1996-Aug-12 07:05:00"},
      // Years.
      {"95", "1995-Nov-20 00:00:00"},
      {"1995", "1995-Nov-20 00:00:00"},
      {"95-", "1995-Nov-20 00:00:00"},
      {"-95", "1995-Nov-20 00:00:00"},
      {"95-6", "1995-Jun-20 00:00:00"},
      {"6-95", "1995-Jun-20 00:00:00"},
      {"95-8-12", "1995-Aug-12 00:00:00"},
      {"8-12-95", "1995-Aug-12 00:00:00"},
      {"12-Aug-95", "1995-Aug-12 00:00:00"},
      {"2001-8-12", "2001-Aug-12 00:00:00"},
      {"01-12-Aug", "2001-Aug-12 00:00:00"},
      {"101-12-Aug", "2001-Aug-12 00:00:00"},
      {"70-1-1", "1970-Jan-01 00:00:00"},
      // Relative: periods back from now.
      {"+;5", "1996-Nov-20 09:30:15"},
      {"+60", "1996-Sep-21 00:00:00"},
      {"+60;", "1996-Sep-21 14:30:15"},
      {"+2-15", "1996-Sep-05 00:00:00"},
      {"+3--", "1993-Nov-20 00:00:00"},
      // Out-of-range fields are brought into range.
      {"2-30;25", "1996-Dec-01 01:00:00"},
      {"+;15", "1996-Nov-19 23:30:15"},
      // The last representable second.
      {"2106-2-7;6:28:14", "2106-Feb-07 06:28:14"},
  };
  for (const DateCase& c : cases) {
    std::int64_t result = Parse(c.expression);
    // Ends the test at the first -1, which would otherwise be formatted as a time just before
    // 1970.
    ASSERT_NE(result, -1) << c.expression;
    EXPECT_EQ(Shown(result), c.expected) << c.expression;
  }
}

TEST_F(DateTimeTest, GivesMinusOneOutsideTheRange) {
  // In UTC 2106-2-7;6:28:15 is second 4294967295, one past the last accepted. The long digit runs
  // must give -1 too, not wrap round to a plausible date.
  for (const char* expression : {"1969", "2107", "2106-2-7;6:28:15", "+200--", "99999999999999999999",
                                 ";99999999999999", "+99999999999999", "+;0:0:99999999999", "+99999999999-99-99"}) {
    EXPECT_EQ(Parse(expression), -1) << expression;
  }
}

TEST_F(DateTimeTest, RefusesInvalidForms) {
  // 1900-2-29 throws although 1900 is also out of range, so the day check comes first. 31 fails
  // because now is in November.
  for (const char* expression :
       {"+Aug", "1-2-3-4", "8-12:15", "13-14", "40-50", "Aug-Sep", "Xyz", "Au", "1:2:3:4", ";x", "1;2:x", "+8-Aug",
        // Days the month does not have.
        "2025-02-30", "2025-04-31", "2023-2-29", "1900-2-29", "Feb-30", "31"}) {
    try {
      Parse(expression);
      // Returning at all is the failure here, even with -1.
      ADD_FAILURE() << expression << " was accepted";
    } catch (const FatalError& error) {
      EXPECT_EQ(error.code(), ReturnCode::kCommandSwitch) << expression;
      EXPECT_EQ(error.message().value_or("<none>"), "Invalid date/time!") << expression;
    }
  }
}

TEST_F(DateTimeTest, CountsFromTheNowItIsGiven) {
  // 2000-Mar-01 08:00:00: a leap year, so one day back is Feb 29.
  now_ = ToLocalTime(951897600);
  // The date form drops the 08:00; the next one subtracts its hour from it.
  EXPECT_EQ(Shown(Parse("+1")), "2000-Feb-29 00:00:00");
  EXPECT_EQ(Shown(Parse("+;1")), "2000-Mar-01 07:00:00");
  EXPECT_EQ(Shown(Parse("6-1")), "2000-Jun-01 00:00:00");
}

TEST_F(DateTimeTest, TakesTheLastDayOfEachMonth) {
  // Only the day of the month is checked strictly: 48 hours after Feb 28, 2025 carry to Mar 2.
  const DateCase cases[] = {
      {"2024-2-29", "2024-Feb-29 00:00:00"},
      {"2000-Feb-29", "2000-Feb-29 00:00:00"},
      {"2025-4-30", "2025-Apr-30 00:00:00"},
      {"2025-12-31", "2025-Dec-31 00:00:00"},
      {"30", "1996-Nov-30 00:00:00"},
      {"2-30", "1996-Nov-30 00:00:00"},
      // Hours past the day, and periods back, are still carried.
      {"2025-2-28;48:", "2025-Mar-02 00:00:00"},
      {"+0-0-40", "1996-Oct-11 00:00:00"},
  };
  for (const DateCase& c : cases) EXPECT_EQ(Shown(Parse(c.expression)), c.expected) << c.expression;
}

}  // namespace
