#include "expand/time_stamp.h"

#include <cstring>

#include "common/civil_date.h"
#include "platform/clock.h"

namespace {

constexpr std::int64_t kDay = 86400;
/// How far a stretch is followed each way from a time first met. Zones
/// without changes (UTC) end there; others end at their next change.
constexpr std::int64_t kReach = 400 * kDay;

constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
constexpr char kWeekdays[] = "SunMonTueWedThuFriSat";

char* TwoDigits(char* out, unsigned value) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
  return out + 2;
}

/// Follows the offset `offset` from `start` in steps of `step` (a day,
/// forwards or backwards) up to kReach; gives the last second at which it
/// still holds. Between two probes that agree no change is assumed: no
/// zone changes its offset twice within a day.
std::int64_t Extent(std::int64_t start, std::int64_t offset, std::int64_t step) {
  std::int64_t good = start;
  std::int64_t probe;
  std::int64_t found;
  for (std::int64_t travelled = 0; travelled < kReach; travelled += kDay) {
    probe = good + step;
    if (!LocalOffsetAt(probe, found) || found != offset) {
      // The change lies between good and probe: halve until it is found.
      while (probe - good > 1 || good - probe > 1) {
        std::int64_t middle = good + (probe - good) / 2;
        if (LocalOffsetAt(middle, found) && found == offset)
          good = middle;
        else
          probe = middle;
      }
      return good;
    }
    good = probe;
  }
  return good;
}

}  // namespace

const char* TimeStampFormat(TimeStampForm form) {
  switch (form) {
    case TimeStampForm::kFull:
      return "%Y-%b-%d %a %T";
    case TimeStampForm::kUnix:
      return "%Y-%b-%d %T";
    case TimeStampForm::kDate:
      return "%Y-%b-%d";
    default:
      return "%Y-%m-%d %T";
  }
}

bool LocalOffsets::At(std::int64_t seconds, std::int64_t& offset) {
  if (last_ < spans_.size() && seconds >= spans_[last_].from && seconds <= spans_[last_].until) {
    offset = spans_[last_].offset;
    return true;
  }
  for (std::size_t i = 0; i < spans_.size(); ++i) {
    if (seconds >= spans_[i].from && seconds <= spans_[i].until) {
      last_ = i;
      offset = spans_[i].offset;
      return true;
    }
  }
  if (!LocalOffsetAt(seconds, offset)) return false;
  // Times far out of any file's reach are converted one by one.
  constexpr std::int64_t kFar = std::int64_t{1} << 40;
  if (seconds < -kFar || seconds > kFar) return true;
  Span span{Extent(seconds, offset, -kDay), Extent(seconds, offset, kDay), offset};
  spans_.push_back(span);
  last_ = spans_.size() - 1;
  return true;
}

void AppendTimeStamp(std::string& out, std::int64_t seconds, TimeStampForm form, LocalOffsets& offsets) {
  std::int64_t offset = 0;
  if (offsets.At(seconds, offset)) {
    std::int64_t local = seconds + offset;
    std::int64_t days = local >= 0 ? local / kDay : (local - (kDay - 1)) / kDay;
    auto second = static_cast<unsigned>(local - days * kDay);
    CivilDate date = CivilFromDays(days);
    // Four-digit years; strftime's forms of other years are left to it.
    if (date.year >= 1000 && date.year <= 9999) {
      char text[32];
      char* end = text;
      auto year = static_cast<unsigned>(date.year);
      end = TwoDigits(end, year / 100);
      end = TwoDigits(end, year % 100);
      *end++ = '-';
      if (form == TimeStampForm::kIsoUnix) {
        end = TwoDigits(end, date.month);
      } else {
        std::memcpy(end, kMonths + 3 * (date.month - 1), 3);
        end += 3;
      }
      *end++ = '-';
      end = TwoDigits(end, date.day);
      if (form == TimeStampForm::kFull) {
        *end++ = ' ';
        std::memcpy(end, kWeekdays + 3 * WeekdayFromDays(days), 3);
        end += 3;
      }
      if (form != TimeStampForm::kDate) {
        *end++ = ' ';
        end = TwoDigits(end, second / 3600);
        *end++ = ':';
        end = TwoDigits(end, second / 60 % 60);
        *end++ = ':';
        end = TwoDigits(end, second % 60);
      }
      out.append(text, static_cast<std::size_t>(end - text));
      return;
    }
  }
  out += FormatLocalTime(seconds, TimeStampFormat(form));
}

void AppendPadded(std::string& out, std::int64_t value, int width) {
  char digits[24];
  char* start = digits + sizeof digits;
  // Negative values count down in negative steps, so the smallest one too.
  std::int64_t rest = value;
  do {
    std::int64_t digit = rest % 10;
    *--start = static_cast<char>('0' + (digit < 0 ? -digit : digit));
    rest /= 10;
  } while (rest != 0);
  if (value < 0) *--start = '-';
  auto length = static_cast<int>(digits + sizeof digits - start);
  if (length < width) out.append(static_cast<std::size_t>(width - length), ' ');
  out.append(start, static_cast<std::size_t>(length));
}
