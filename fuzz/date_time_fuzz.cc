// Fuzzes ParseDateTime: every expression gives either a time in the range
// of an unsigned 32-bit seconds count (0 .. 0xFFFFFFFE), or -1 when the time
// cannot be represented, or the one refusal "Invalid date/time!" with code 1.
// The same expression always gives the same answer.
//
// Input: one byte choosing "today" from kTodays, then the expression. The
// zone is fixed (a central European rule, so that daylight saving is tried),
// set before anything reads it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cmdline/date_time.h"
#include "common/fatal_error.h"
#include "platform/clock.h"

namespace {

constexpr std::int64_t kLatestTime = 0xFFFFFFFE;

constexpr std::int64_t kTodays[] = {
    848500215,    // 1996-11-20 14:30:15 UTC, the tests' today
    0,            // the first second of the range
    kLatestTime,  // the last one
    951825600,    // 2000-02-29 12:00:00 UTC
    1711846800,   // 2024-03-31 01:00:00 UTC, the hour daylight saving begins
    1729990799,   // 2024-10-27 00:59:59 UTC, the last second before it ends
    4294944000,   // 2106-02-07 00:00:00 UTC
    86399,        // 1970-01-01 23:59:59 UTC
};

[[noreturn]] void Fail(const char* what, const std::string& expression, std::int64_t today, std::int64_t result) {
  std::fprintf(stderr, "date_time_fuzz: %s: expression \"%s\" today %lld: %lld\n", what, expression.c_str(),
               static_cast<long long>(today), static_cast<long long>(result));
  std::abort();
}

// The answer for one expression: the result, or -2 for the refusal.
std::int64_t Answer(const std::string& expression, std::int64_t today) {
  try {
    return ParseDateTime(expression, ToLocalTime(today));
  } catch (const FatalError& refusal) {
    if (refusal.code() != ReturnCode::kCommandSwitch || refusal.message() != "Invalid date/time!")
      Fail(
          ("other refusal: " + std::to_string(StatusOf(refusal.code())) + " " + refusal.message().value_or("")).c_str(),
          expression, today, 0);
    return -2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  InitTimeZone();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::int64_t today = kTodays[data[0] % (sizeof kTodays / sizeof kTodays[0])];
  const std::string expression(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::int64_t result = Answer(expression, today);
  if (result != -2 && result != -1 && (result < 0 || result > kLatestTime))
    Fail("result out of range", expression, today, result);
  const std::int64_t again = Answer(expression, today);
  if (again != result) Fail("second answer differs", expression, today, again);
  return 0;
}
