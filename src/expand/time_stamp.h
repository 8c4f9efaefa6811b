#pragma once
/// Dates and sizes as the %T and %B macros show them, formatted by hand.

#include <cstdint>
#include <string>
#include <vector>

/// The forms of %T.
enum class TimeStampForm {
  kFull,     ///< "%Y-%b-%d %a %T": 2020-Feb-03 Mon 04:05:06
  kUnix,     ///< "%Y-%b-%d %T": 2020-Feb-03 04:05:06 (the x modifier)
  kDate,     ///< "%Y-%b-%d": 2020-Feb-03 (the m modifier)
  kIsoUnix,  ///< "%Y-%m-%d %T": 2020-02-03 04:05:06 (m and x)
};

/// The strftime format of `form`.
const char* TimeStampFormat(TimeStampForm form);

/// The local-time offsets met so far, each with the stretch of time in
/// which it holds, so that most times need no conversion by the system.
class LocalOffsets {
 public:
  /// The offset of local time at `seconds`; false when the system cannot
  /// convert it.
  bool At(std::int64_t seconds, std::int64_t& offset);

 private:
  struct Span {
    std::int64_t from;   ///< first second of the stretch
    std::int64_t until;  ///< last second of the stretch
    std::int64_t offset;
  };
  std::vector<Span> spans_;
  std::size_t last_ = 0;  ///< the span that answered last
};

/// Appends the local time `seconds` in `form`, exactly as strftime in the
/// POSIX locale writes it.
void AppendTimeStamp(std::string& out, std::int64_t seconds, TimeStampForm form, LocalOffsets& offsets);

/// Appends `value` right-aligned in `width` characters (wider when it needs).
void AppendPadded(std::string& out, std::int64_t value, int width);
