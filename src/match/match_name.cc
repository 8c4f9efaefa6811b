#include "match/match_name.h"

#include "common/letter_case.h"

// Both styles match `*` greedily and, on a mismatch, let only the most recent
// `*` take one more character. Every other pattern element moves the name
// position forward by a fixed rule that never overtakes (a later start never
// ends earlier), so the earliest fit of each piece between two stars is
// always the best one and earlier stars never need another try. That gives
// the same answers as trying every run length of every star, in time
// pattern length x name length instead of exponential time.

namespace {

constexpr std::size_t NONE = std::string_view::npos;

unsigned char FoldCase(unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// A character of one or more bytes (as CharLength measures it) folded by
// Unicode's simple upper-case mapping; a byte of no UTF-8 sequence is no
// letter and stands for itself, apart from every code point.
char32_t FoldedUnicode(std::string_view c) {
  constexpr char32_t kNotACodePoint = 0x110000;
  if (c.size() > 1) return UnicodeUpper(DecodeUtf8(c));
  const auto byte = static_cast<unsigned char>(c[0]);
  return byte < 0x80 ? UnicodeUpper(byte) : kNotACodePoint + byte;
}

// Two characters (as byte runs of CharLength) are the same character. Two
// single bytes, the case of every ASCII name, never decode anything.
bool SameChar(std::string_view a, std::string_view b, bool ignoreCase) {
  if (a.size() == 1 && b.size() == 1) {
    if (ignoreCase) return FoldCase(static_cast<unsigned char>(a[0])) == FoldCase(static_cast<unsigned char>(b[0]));
    return a[0] == b[0];
  }
  if (a.empty() || b.empty()) return a.size() == b.size();
  // A multibyte character: only in a UTF-8 locale, where case folds by Unicode.
  if (ignoreCase) return FoldedUnicode(a) == FoldedUnicode(b);
  return a == b;
}

// The character of `text` at `at`, or an empty view at the end.
std::string_view CharAt(std::string_view text, std::size_t at, bool utf8) {
  return at < text.size() ? text.substr(at, CharLength(text, at, utf8)) : std::string_view();
}

// Steps `p` and `n` over the characters at which they stand when those are
// the same character.
bool TakeSameChar(std::string_view pattern, std::size_t& p, std::string_view name, std::size_t& n, bool ignoreCase,
                  bool utf8) {
  std::string_view want = CharAt(pattern, p, utf8);
  std::string_view have = CharAt(name, n, utf8);
  if (!SameChar(want, have, ignoreCase)) return false;
  p += want.size();
  n += have.size();
  return true;
}

bool IsOs2Separator(char c, bool slashOnly) { return c == '/' || (c == '\\' && !slashOnly); }

std::size_t FindOs2Separator(std::string_view text, std::size_t from, bool slashOnly) {
  while (from < text.size() && !IsOs2Separator(text[from], slashOnly)) ++from;
  return from;
}

// One OS/2-style component of the pattern (no separators in it) against one
// component of the name: true when the pattern takes up the whole component.
bool MatchOs2Component(std::string_view pattern, std::string_view name, bool ignoreCase, bool utf8) {
  const bool nameHasDot = name.find('.') != NONE;
  std::size_t p = 0, n = 0;
  std::size_t starP = NONE, starN = 0;
  for (;;) {
    if (p == pattern.size()) {
      if (n == name.size()) return true;
    } else if (pattern[p] == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      starP = p;
      starN = n;
      continue;
    } else if (pattern[p] == '?') {
      // One character, but nothing at a dot or at the end of the component.
      if (n < name.size() && name[n] != '.') n += CharLength(name, n, utf8);
      ++p;
      continue;
    } else if (pattern[p] == '.') {
      if (n < name.size() && name[n] == '.') {
        ++p;
        ++n;
        continue;
      }
      // A name without a dot has an empty extension: "abc" fits "abc.*".
      if (n == name.size() && !nameHasDot) {
        ++p;
        continue;
      }
    } else {
      if (TakeSameChar(pattern, p, name, n, ignoreCase, utf8)) continue;
    }
    // Mismatch: the last star takes one more character of the component.
    if (starP == NONE || starN == name.size()) return false;
    starN += CharLength(name, starN, utf8);
    p = starP;
    n = starN;
  }
}

int MatchOs2(std::string_view pattern, std::string_view name, unsigned flags) {
  const bool prefix = flags & MATCH_PATHPREFIX;
  const bool ignoreCase = flags & MATCH_IGNORECASE;
  const bool slashOnly = flags & MATCH_SLASH_ONLY;
  const bool utf8 = flags & MATCH_UTF8;
  auto separator = [slashOnly](char c) { return IsOs2Separator(c, slashOnly); };
  std::size_t p = 0, n = 0;
  if (name.size() >= 2 && separator(name[0]) && separator(name[1])) {
    if (pattern.size() < 2 || !separator(pattern[0]) || !separator(pattern[1])) return 1;
    p = n = 2;
  }
  // A star never crosses a separator, so each component stands on its own.
  while (p < pattern.size()) {
    const std::size_t patternEnd = FindOs2Separator(pattern, p, slashOnly);
    const std::size_t nameEnd = FindOs2Separator(name, n, slashOnly);
    if (!MatchOs2Component(pattern.substr(p, patternEnd - p), name.substr(n, nameEnd - n), ignoreCase, utf8)) return 1;
    const bool nameAtSeparator = nameEnd < name.size();
    if (patternEnd < pattern.size()) {
      // "dir/" as a prefix also names the directory "dir" itself.
      if (!nameAtSeparator && !(prefix && patternEnd + 1 == pattern.size())) return 1;
    } else if (nameAtSeparator && !prefix) {
      return 1;
    }
    p = patternEnd < pattern.size() ? patternEnd + 1 : patternEnd;
    n = nameAtSeparator ? nameEnd + 1 : nameEnd;
  }
  return n == name.size() || prefix ? 0 : 1;
}

// A bracket expression of a POSIX-style pattern, parsed.
struct Bracket {
  bool closed = false;      // a closing ']' was found; else '[' is ordinary
  bool negated = false;     // "[!...]" or "[^...]"
  bool multibyte = false;   // a member is a multibyte character
  std::size_t members = 0;  // first member
  std::size_t close = 0;    // the closing ']'
};

// Reads one member character at `at` (a '\' makes the next one plain).
// Returns false when the pattern ends first.
bool ReadMember(std::string_view pattern, std::size_t& at, std::string_view& member, bool utf8) {
  if (pattern[at] == '\\') ++at;
  if (at >= pattern.size()) return false;
  member = CharAt(pattern, at, utf8);
  at += member.size();
  return true;
}

// Walks the members of the bracket expression that opens at `open`, calling
// `visit(low, high)` for each character or range.
template <typename Visit>
Bracket WalkBracket(std::string_view pattern, std::size_t open, bool utf8, Visit visit) {
  Bracket bracket;
  std::size_t at = open + 1;
  if (at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^')) {
    bracket.negated = true;
    ++at;
  }
  bracket.members = at;
  for (bool first = true;; first = false) {
    if (at >= pattern.size()) return bracket;
    if (pattern[at] == ']' && !first) break;
    std::string_view low, high;
    if (!ReadMember(pattern, at, low, utf8)) return bracket;
    high = low;
    // A '-' right before the closing ']' is a plain member.
    if (at + 1 < pattern.size() && pattern[at] == '-' && pattern[at + 1] != ']') {
      ++at;
      if (!ReadMember(pattern, at, high, utf8)) return bracket;
    }
    if (low.size() > 1 || high.size() > 1) bracket.multibyte = true;
    visit(low, high);
  }
  bracket.closed = true;
  bracket.close = at;
  return bracket;
}

int MatchPosix(std::string_view pattern, std::string_view name, unsigned flags) {
  const bool pathname = flags & MATCH_PATHNAME;
  const bool period = flags & MATCH_PERIOD;
  const bool prefix = flags & MATCH_PATHPREFIX;
  const bool ignoreCase = flags & MATCH_IGNORECASE;
  const bool utf8 = flags & MATCH_UTF8;

  // "//name" keeps its two leading slashes: the pattern must spell them out.
  if (name.size() >= 2 && name[0] == '/' && name[1] == '/') {
    std::size_t p = 0;
    for (int slash = 0; slash < 2; ++slash) {
      if (p < pattern.size() && pattern[p] == '/')
        p += 1;
      else if (p + 1 < pattern.size() && pattern[p] == '\\' && pattern[p + 1] == '/')
        p += 2;
      else
        return 1;
    }
    pattern.remove_prefix(p);
    name.remove_prefix(2);
  }

  // Under MATCH_PATHNAME no wildcard takes a '/', so every '/' of the name is
  // one that a pattern '/' matched and starts a new component.
  auto leadingDot = [&](std::size_t at) {
    return period && at < name.size() && name[at] == '.' && (at == 0 || (pathname && name[at - 1] == '/'));
  };
  auto wildcardMayTake = [&](std::size_t at) {
    return at < name.size() && !(pathname && name[at] == '/') && !leadingDot(at);
  };

  std::size_t p = 0, n = 0;
  std::size_t starP = NONE, starN = 0;
  for (;;) {
    if (p == pattern.size()) {
      if (n == name.size() || (prefix && name[n] == '/')) return 0;
    } else if (pattern[p] == '*') {
      if (!leadingDot(n)) {
        while (p < pattern.size() && pattern[p] == '*') ++p;
        starP = p;
        starN = n;
        continue;
      }
    } else if (pattern[p] == '?') {
      if (wildcardMayTake(n)) {
        ++p;
        n += CharLength(name, n, utf8);
#ifdef CMDALL_FUZZ_PLANT
        if (n < name.size()) n += CharLength(name, n, utf8);  // the fuzz self-test's known fault
#endif
        continue;
      }
    } else if (pattern[p] == '[') {
      std::string_view have = CharAt(name, n, utf8);
      bool member = false;
      const Bracket bracket = WalkBracket(pattern, p, utf8, [&](std::string_view low, std::string_view high) {
        if (have.size() == 1 && low.size() == 1 && high.size() == 1) {
          const unsigned char c = have[0];
          member |= static_cast<unsigned char>(low[0]) <= c && c <= static_cast<unsigned char>(high[0]);
        }
      });
      if (!bracket.closed) {
        // No closing ']': the '[' stands for itself.
        if (n < name.size() && name[n] == '[') {
          ++p;
          ++n;
          continue;
        }
      } else if (bracket.multibyte) {
        return 2;
      } else if (wildcardMayTake(n) && member != bracket.negated) {
        p = bracket.close + 1;
        n += have.size();
        continue;
      }
    } else if (pattern[p] == '\\') {
      if (p + 1 < pattern.size() && (pattern[p + 1] == '*' || pattern[p + 1] == '?')) {
        if (n < name.size() && name[n] == pattern[p + 1]) {
          p += 2;
          ++n;
          continue;
        }
      } else {
        ++p;  // dropped: the next character is read as usual
        continue;
      }
    } else if (pattern[p] == '/') {
      if (n < name.size() && name[n] == '/') {
        ++p;
        ++n;
        // No star may take this '/', so earlier stars are settled.
        if (pathname) starP = NONE;
        continue;
      }
      if (prefix && n == name.size() && p + 1 == pattern.size()) {
        ++p;
        continue;
      }
    } else {
      if (TakeSameChar(pattern, p, name, n, ignoreCase, utf8)) continue;
    }
    // Mismatch: the last star takes one more character.
    if (starP == NONE || starN == name.size() || (pathname && name[starN] == '/')) return 1;
    starN += CharLength(name, starN, utf8);
    p = starP;
    n = starN;
  }
}

}  // namespace

std::size_t CharLength(std::string_view text, std::size_t at, bool utf8) {
  // One test of the high bit keeps ASCII names on the byte-wise path.
  if (!utf8 || static_cast<unsigned char>(text[at]) < 0x80) return 1;
  return Utf8SequenceLength(text, at);
}

int MatchName(std::string_view pattern, std::string_view name, unsigned flags) {
  switch (flags & MATCH_STYLE_MASK) {
    case MATCH_STYLE_POSIX:
      return MatchPosix(pattern, name, flags);
    case MATCH_STYLE_OS2:
      return MatchOs2(pattern, name, flags);
    default:
      return 2;
  }
}

NameMatchers MatchersFor(bool posixStyle, bool posixIgnoreCase, bool utf8) {
  const unsigned characters = utf8 ? MATCH_UTF8 : 0;
  const unsigned posixCase = posixIgnoreCase ? MATCH_IGNORECASE : 0;
  NameMatchers matchers;
  matchers.mask.flags =
      MATCH_STYLE_OS2 | MATCH_PATHNAME | MATCH_PERIOD | MATCH_IGNORECASE | MATCH_SLASH_ONLY | characters;
  matchers.pattern.flags = MATCH_STYLE_POSIX | MATCH_PATHNAME | MATCH_PERIOD | posixCase | characters;
  matchers.exclude.flags =
      posixStyle ? MATCH_STYLE_POSIX | MATCH_PATHNAME | MATCH_PERIOD | MATCH_PATHPREFIX | posixCase | characters
                 : MATCH_STYLE_OS2 | MATCH_PATHNAME | MATCH_PERIOD | MATCH_IGNORECASE | MATCH_PATHPREFIX | characters;
  matchers.excludeOnDisk.flags = matchers.exclude.flags | MATCH_SLASH_ONLY;
  matchers.prune.flags = posixStyle ? MATCH_STYLE_POSIX | MATCH_PATHNAME | MATCH_PERIOD | MATCH_SLASH_ONLY | posixCase | characters
                                    : MATCH_STYLE_OS2 | MATCH_PATHNAME | MATCH_PERIOD | MATCH_IGNORECASE | MATCH_SLASH_ONLY | characters;
  matchers.capture.flags =
      (posixStyle ? MATCH_STYLE_POSIX : MATCH_STYLE_OS2) | MATCH_PATHNAME | MATCH_PERIOD | MATCH_IGNORECASE | characters;
  matchers.attribute.flags = MATCH_STYLE_POSIX | MATCH_IGNORECASE | characters;
  return matchers;
}
