#pragma once
/// Date/time expressions of +T and -T.

#include <cstdint>
#include <string>

#include "platform/clock.h"

/// Seconds since 1970 of `expression`, with `now` (local time) for the
/// relative forms and the defaults, or -1 when the time cannot be
/// represented in 32 unsigned bits. Invalid forms end the run with code 1
/// "Invalid date/time!".
std::int64_t ParseDateTime(const std::string& expression, const LocalTime& now);
