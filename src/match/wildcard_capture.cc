#include "match/wildcard_capture.h"

#include "match/match_name.h"

namespace {

// Under -p a '[' with at least one character after it and a ']' from the
// second character on is one wildcard ("[]a]", "[!]"); gives the ']'.
bool FindBracketEnd(std::string_view pattern, std::size_t open, std::size_t& close) {
  if (open + 1 >= pattern.size()) return false;
  close = pattern.find(']', open + 2);
  return close != std::string_view::npos;
}

}  // namespace

Captures CaptureWildcards(std::string_view pattern, std::string_view name, bool posix, bool utf8) {
  Captures captures;
  // Letter case never matters here, -i or not.
  const NameMatcher matcher = MatchersFor(posix, true, utf8).capture;

  std::size_t p = 0, s = 0;
  int wildcards = 0;
  while (p < pattern.size()) {
    std::size_t captureStart = s;
    std::size_t bracketClose = 0;
    if (pattern[p] == '?' || (posix && pattern[p] == '[' && FindBracketEnd(pattern, p, bracketClose))) {
      // One character, but never the dot: that belongs to the next pattern
      // character, as in OS/2-style matching.
      if (s < name.size() && name[s] != '.') s += CharLength(name, s, utf8);
      p = pattern[p] == '?' ? p + 1 : bracketClose + 1;
    } else if (pattern[p] == '*') {
      ++p;
      // The shortest text after which the rest of the pattern still fits.
      const std::string_view rest = pattern.substr(p);
      while (s < name.size() && !matcher.Matches(rest, name.substr(s))) s += CharLength(name, s, utf8);
    } else {
      // The target is known to match: an ordinary character stands for one
      // character of the name.
      p += CharLength(pattern, p, utf8);
      if (s < name.size()) s += CharLength(name, s, utf8);
      continue;
    }
    if (wildcards < MAX_CAPTURES) captures.slots[wildcards] = std::string(name.substr(captureStart, s - captureStart));
    ++wildcards;
  }
  captures.count = wildcards > 0 ? wildcards : -1;
  return captures;
}
