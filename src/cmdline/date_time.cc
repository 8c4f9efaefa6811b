#include "cmdline/date_time.h"

#include "driver/error_exit.h"

// Placeholder until the date grammar lands.
std::int64_t ParseDateTime(const std::string&) { ErrorExit(1, "Invalid date/time!"); }
void SetDateTimeToday(std::int64_t) {}
