/*
 * Converts between seconds since 1970 and broken-down local time by the C library's zone rules.
 * InitTimeZone comes first, since localtime_r need not read TZ by itself. Two conversions pass
 * through the struct tm helpers, while formatting and the offset use struct tm directly.
 */
#include "platform/clock.h"

#include <time.h>

#include "common/civil_date.h"

namespace {

tm ToTm(const LocalTime& time) {
  tm value{};
  value.tm_sec = time.second;
  value.tm_min = time.minute;
  value.tm_hour = time.hour;
  value.tm_mday = time.day;
  value.tm_mon = time.month;
  value.tm_year = time.year;
  value.tm_wday = time.weekday;
  // Negative lets mktime work out whether daylight saving applies, as LocalTime carries no such
  // flag.
  value.tm_isdst = -1;
  return value;
}

LocalTime FromTm(const tm& value) {
  return LocalTime{value.tm_sec, value.tm_min,  value.tm_hour, value.tm_mday,
                   value.tm_mon, value.tm_year, value.tm_wday};
}

}  // namespace

void InitTimeZone() { tzset(); }

std::int64_t CurrentTime() { return static_cast<std::int64_t>(::time(nullptr)); }

LocalTime ToLocalTime(std::int64_t seconds) {
  time_t value = static_cast<time_t>(seconds);
  tm broken{};
  if (!localtime_r(&value, &broken)) return LocalTime{};
  return FromTm(broken);
}

std::int64_t MakeLocalTime(LocalTime& time) {
  tm value = ToTm(time);
  time_t result = mktime(&value);
  if (result == static_cast<time_t>(-1)) return -1;
  // Written back only on success, so a failed call leaves the caller's fields alone; day 32 of
  // month 0 comes back as day 1 of month 1.
  time = FromTm(value);
  return static_cast<std::int64_t>(result);
}

std::string FormatLocalTime(std::int64_t seconds, const char* format) {
  time_t value = static_cast<time_t>(seconds);
  tm broken{};
  if (!localtime_r(&value, &broken)) return std::string();
  // The program never calls setlocale, so strftime runs in the POSIX locale.
  char buffer[128];
  // A result that does not fit in 128 bytes with its NUL gives length 0, hence an empty string.
  std::size_t length = strftime(buffer, sizeof buffer, format, &broken);
  return std::string(buffer, length);
}

bool LocalOffsetAt(std::int64_t seconds, std::int64_t& offset) {
  time_t value = static_cast<time_t>(seconds);
  tm broken{};
  if (!localtime_r(&value, &broken)) return false;
  // From the broken-down time itself, so that the offset is what strftime
  // would show, whatever the zone's rules.
  std::int64_t days = DaysFromCivil(static_cast<std::int64_t>(broken.tm_year) + 1900,
                                    static_cast<unsigned>(broken.tm_mon + 1), static_cast<unsigned>(broken.tm_mday));
  // Five hours west of UTC, second 0 reads 1969-12-31 19:00:00, so -86400 + 68400 - 0 = -18000.
  offset = days * 86400 + broken.tm_hour * 3600 + broken.tm_min * 60 + broken.tm_sec - seconds;
  return true;
}
