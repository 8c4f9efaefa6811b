#include "cmdline/date_time.h"

#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "common/fatal_error.h"
#include "common/text.h"

namespace {

/// English month names, whatever the locale; matched on three letters.
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

/// Largest number taken from an expression field. Any field this large
/// already lies outside the representable range, in the direction it pushes,
/// so the cap changes no result but keeps every sum far from overflow.
constexpr std::int64_t kFieldCap = 1000000000000;

/// Largest day offset handed to the conversion: some 27000 years, out of
/// range either way.
constexpr std::int64_t kDayCap = 10000000;

/// Latest representable time: the unsigned 32-bit seconds count whose bits
/// are not all set, since that value stands for "cannot be represented".
constexpr std::int64_t kLatestTime = 0xFFFFFFFE;

[[noreturn]] void Invalid() { ErrorExit(ReturnCode::kCommandSwitch, "Invalid date/time!"); }

/// The decimal number at the start of `text` (0 when it has no digits).
std::int64_t LeadingNumber(std::string_view text) {
  std::int64_t value = 0;
  for (char c : text) {
    if (!IsDigit(c)) break;
    value = value * 10 + (c - '0');
    if (value > kFieldCap) return kFieldCap;
  }
  return value;
}

/// The month (1..12) named by the first three letters of `word`, or 0.
int MonthNumber(std::string_view word) {
  if (word.size() < 3) return 0;
  for (int month = 0; month < 12; ++month) {
    const char* name = kMonthNames[month];
    if (AsciiLower(word[0]) == AsciiLower(name[0]) && AsciiLower(word[1]) == AsciiLower(name[1]) &&
        AsciiLower(word[2]) == AsciiLower(name[2]))
      return month + 1;
  }
  return 0;
}

/// `text` split at every `separator`.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

/// What the date parts of an expression name; 0 where nothing was given.
struct DateValues {
  std::int64_t year = 0;
  std::int64_t month = 0;
  std::int64_t day = 0;
  bool yearSet = false;
  bool monthSet = false;
  bool daySet = false;
};

/// Assigns the date parts to year, month and day: month names and numbers
/// that can only be a year or a day first, then the small numbers by
/// position.
DateValues ReadDateParts(const std::vector<std::string_view>& parts, bool relative) {
  DateValues date;
  std::vector<std::int64_t> undecided;
  for (std::string_view part : parts) {
    if (!part.empty() && IsAsciiLetter(part.front())) {
      if (relative || date.monthSet) Invalid();
      date.month = MonthNumber(part);
      if (date.month == 0) Invalid();
      date.monthSet = true;
    } else if (!part.empty() && !IsDigit(part.front())) {
      Invalid();
    } else if (relative) {
      undecided.push_back(LeadingNumber(part));
    } else {
      std::int64_t value = LeadingNumber(part);
      if (value > 31) {
        if (date.yearSet) Invalid();
        date.year = value;
        date.yearSet = true;
      } else if (value >= 13) {
        if (date.daySet) Invalid();
        date.day = value;
        date.daySet = true;
      } else {
        undecided.push_back(value);
      }
    }
  }
  const std::size_t undecidedCount = undecided.size();
  for (std::int64_t value : undecided) {
    if (parts.size() == 3 && !date.yearSet) {
      date.year = value;
      date.yearSet = true;
    } else if (!date.monthSet && (undecidedCount > 1 || date.yearSet)) {
      date.month = value;
      date.monthSet = true;
    } else if (!date.daySet) {
      date.day = value;
      date.daySet = true;
    }
  }
  return date;
}

/// Years since 1900 for an absolute year value.
std::int64_t AbsoluteYear(std::int64_t value, const LocalTime& now) {
  std::int64_t year = value >= 1970 ? value - 1900 : value == 0 ? now.year : value;
  if (year <= 69) year += 100;
  return year;
}

/// The number of days of `month` (0..11) in the year `yearsSince1900`.
std::int64_t DaysInMonth(std::int64_t month, std::int64_t yearsSince1900) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month != 1) return kDays[month];
  std::int64_t year = yearsSince1900 + 1900;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return leap ? 29 : 28;
}

}  // namespace

std::int64_t ParseDateTime(const std::string& expression, const LocalTime& now) {
  std::string_view text = expression;
  bool relative = !text.empty() && text.front() == '+';
  if (relative) text.remove_prefix(1);

  std::optional<std::string_view> datePart = text;
  std::optional<std::string_view> timePart;
  int dashes = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '-') {
      if (++dashes > 2) Invalid();
    } else if (text[i] == ';') {
      datePart = text.substr(0, i);
      timePart = text.substr(i + 1);
      break;
    } else if (text[i] == ':') {
      if (dashes > 0) Invalid();
      datePart.reset();
      timePart = text;
      break;
    }
  }

  DateValues date;
  if (datePart) date = ReadDateParts(Split(*datePart, '-'), relative);

  std::int64_t hours = 0, minutes = 0, seconds = 0;
  if (timePart) {
    std::vector<std::string_view> fields = Split(*timePart, ':');
    if (fields.size() > 3) Invalid();
    std::int64_t values[3] = {0, 0, 0};
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!fields[i].empty() && !IsDigit(fields[i].front())) Invalid();
      values[i] = LeadingNumber(fields[i]);
    }
    if (relative) {
      hours = now.hour - values[0];
      minutes = now.minute - values[1];
      seconds = now.second - values[2];
    } else {
      hours = values[0];
      minutes = values[1];
      seconds = values[2];
    }
  }

  std::int64_t year, month, day;
  if (relative) {
    year = now.year - date.year;
    month = now.month - date.month;
    day = now.day - date.day;
  } else {
    year = AbsoluteYear(date.year, now);
    month = date.month != 0 ? date.month - 1 : now.month;
    day = date.day != 0 ? date.day : now.day;
    // A day the month does not have names no date; the conversion would
    // carry it into the next month.
    if (date.day != 0 && month >= 0 && month < 12 && day > DaysInMonth(month, year)) Invalid();
  }

  // Whole days of the time of day are carried into the day here, so that the
  // conversion's int fields never overflow; it normalises the rest.
  std::int64_t timeOfDay = hours * 3600 + minutes * 60 + seconds;
  day += timeOfDay / 86400;
  timeOfDay %= 86400;
  auto capped = [](std::int64_t value) {
    return static_cast<int>(value > kDayCap ? kDayCap : value < -kDayCap ? -kDayCap : value);
  };

  LocalTime broken;
  broken.year = capped(year);
  broken.month = capped(month);
  broken.day = capped(day);
  broken.hour = static_cast<int>(timeOfDay / 3600);
  broken.minute = static_cast<int>(timeOfDay % 3600 / 60);
  broken.second = static_cast<int>(timeOfDay % 60);
  std::int64_t result = MakeLocalTime(broken);
  if (result < 0 || result > kLatestTime) result = -1;

  return result;
}
