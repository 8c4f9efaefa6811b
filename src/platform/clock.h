#pragma once
/// Local time conversion and formatting in the POSIX locale.

#include <cstdint>
#include <string>

/// Broken-down local time, as struct tm holds it.
struct LocalTime {
  int second = 0;
  int minute = 0;
  int hour = 0;
  int day = 0;      ///< day of the month, 1..31
  int month = 0;    ///< 0..11
  int year = 0;     ///< years since 1900
  int weekday = 0;  ///< 0 = Sunday
};

/// Reads the time zone (TZ) for the local-time conversions; once, at start-up.
void InitTimeZone();

/// Seconds since 1970 now.
std::int64_t CurrentTime();

/// The local broken-down time of `seconds`.
LocalTime ToLocalTime(std::int64_t seconds);

/// mktime: normalises `time` in place and gives seconds since 1970, or -1
/// when the time cannot be represented.
std::int64_t MakeLocalTime(LocalTime& time);

/// strftime of `seconds` as local time with `format`, in the POSIX locale
/// (English month and weekday names).
std::string FormatLocalTime(std::int64_t seconds, const char* format);

/// How far local time is ahead of UTC at `seconds` (negative west of
/// Greenwich), in seconds; false when the time cannot be converted.
bool LocalOffsetAt(std::int64_t seconds, std::int64_t& offset);
