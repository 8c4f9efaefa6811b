#pragma once
/// Date/time expressions of +T and -T.

#include <cstdint>
#include <string>

/// Seconds since 1970 of `expression`, or -1 when the time cannot be
/// represented in 32 unsigned bits. Invalid forms end the run with code 1
/// "Invalid date/time!". Echoes the date when quietLevel is not 0.
std::int64_t ParseDateTime(const std::string& expression);

/// Sets "today" for the relative forms and the defaults (for tests); by
/// default it is read on the first call.
void SetDateTimeToday(std::int64_t seconds);
