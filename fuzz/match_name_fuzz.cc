// Fuzzes MatchName in both styles and under every flag, and checks each
// answer against a small reference matcher kept here: a plain recursive
// matcher that tries every run length of every star, with no cleverness, so
// that it is easy to see it follows the rules. In a UTF-8 locale it folds
// case by decoding each character with utf8proc and comparing the code
// points' upper-case mappings, straight from the library. Any difference
// aborts.
//
// Input: one byte of flags, then the pattern, a NUL, and the name.
//   bit 0  OS/2 style (else POSIX)     bit 4  MATCH_PATHPREFIX
//   bit 1  MATCH_PATHNAME              bit 5  MATCH_SLASH_ONLY
//   bit 2  MATCH_PERIOD                bit 6  UTF-8 locale (else every byte
//   bit 3  MATCH_IGNORECASE                   is a character)
//   bit 7  unused
// Without a NUL the whole rest is the pattern and the name is empty.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <utf8proc.h>

#include "match/match_name.h"

namespace {

// The reference matcher tries every split, which is exponential in the
// number of stars; longer texts are only run through the real matcher, and a
// search that takes more than kStepBudget calls is dropped unjudged.
constexpr std::size_t kMaxReferenceLength = 64;
constexpr long kStepBudget = 20000;

// Result of the reference: the real matcher's 0 and 1, or "not judged".
enum class Verdict { kMatch, kNoMatch, kCannot, kUnjudged };

// Length of the well-formed UTF-8 sequence at `at` (Unicode table 3-7), or 1.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t at) {
  struct Row {
    unsigned char leadLow, leadHigh, secondLow, secondHigh;
    std::size_t length;
  };
  static constexpr Row kRows[] = {
      {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
      {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
      {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
  };
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  for (const Row& row : kRows) {
    if (byte(at) < row.leadLow || byte(at) > row.leadHigh) continue;
    if (at + row.length > s.size()) return 1;
    if (byte(at + 1) < row.secondLow || byte(at + 1) > row.secondHigh) return 1;
    for (std::size_t k = 2; k < row.length; ++k)
      if (byte(at + k) < 0x80 || byte(at + k) > 0xBF) return 1;
    return row.length;
  }
  return 1;
}

class ReferenceMatcher {
 public:
  ReferenceMatcher(std::string_view pattern, std::string_view name, unsigned flags, bool utf8)
      : pattern_(pattern),
        name_(name),
        utf8_(utf8),
        pathname_(flags & MATCH_PATHNAME),
        period_(flags & MATCH_PERIOD),
        ignoreCase_(flags & MATCH_IGNORECASE),
        prefix_(flags & MATCH_PATHPREFIX),
        slashOnly_(flags & MATCH_SLASH_ONLY),
        os2_((flags & MATCH_STYLE_MASK) == MATCH_STYLE_OS2) {}

  Verdict Run() {
    const int result = os2_ ? Os2() : Posix();
    if (steps_ > kStepBudget) return Verdict::kUnjudged;
    return result == 0 ? Verdict::kMatch : result == 1 ? Verdict::kNoMatch : Verdict::kCannot;
  }

 private:
  // One character of `s` at `at`: its length in bytes.
  std::size_t Unit(std::string_view s, std::size_t at) const { return utf8_ ? Utf8SequenceLength(s, at) : 1; }

  static char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

  // The character of `s` at `at` folded by Unicode's simple upper-case
  // mapping; a byte of no UTF-8 sequence is no letter and no code point.
  static long FoldedUnit(std::string_view s, std::size_t at, std::size_t length) {
    const auto lead = static_cast<unsigned char>(s[at]);
    if (length == 1 && lead >= 0x80) return -1 - static_cast<long>(lead);
    utf8proc_int32_t code = 0;
    if (utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + at),
                         static_cast<utf8proc_ssize_t>(length), &code) != static_cast<utf8proc_ssize_t>(length))
      std::abort();  // the sequence lengths disagree with the library's decoder
    // Unicode's data gives the sharp s no simple capital; the library gives
    // it the capital sharp s.
    if (code == 0xDF) return code;
    return utf8proc_toupper(code);
  }

  // The character of the pattern at `p` equals the one of the name at `n`.
  bool SameUnit(std::string_view p, std::size_t pAt, std::string_view n, std::size_t nAt) const {
    const std::size_t length = Unit(p, pAt);
    if (nAt >= n.size()) return false;
    if (utf8_ && ignoreCase_) return FoldedUnit(p, pAt, length) == FoldedUnit(n, nAt, Unit(n, nAt));
    if (Unit(n, nAt) != length) return false;
    for (std::size_t k = 0; k < length; ++k) {
      char a = p[pAt + k], b = n[nAt + k];
      if (ignoreCase_) a = Lower(a), b = Lower(b);
      if (a != b) return false;
    }
    return true;
  }

  bool Spend() { return ++steps_ <= kStepBudget; }

  // ---- OS/2 style ----

  bool IsSeparator(char c) const { return c == '/' || (c == '\\' && !slashOnly_); }

  // One pattern component (no separators) against one name component.
  bool Os2Component(std::string_view pc, std::size_t i, std::string_view nc, std::size_t j, bool nameHasDot) {
    if (!Spend()) return false;
    if (i == pc.size()) return j == nc.size();
    switch (pc[i]) {
      case '*': {
        std::size_t next = i;
        while (next < pc.size() && pc[next] == '*') ++next;
        for (std::size_t k = j;; k += Unit(nc, k)) {
          if (Os2Component(pc, next, nc, k, nameHasDot)) return true;
          if (k == nc.size()) return false;
        }
      }
      case '?':
        // One character; nothing at a dot or at the end of the component.
        if (j < nc.size() && nc[j] != '.') return Os2Component(pc, i + 1, nc, j + Unit(nc, j), nameHasDot);
        return Os2Component(pc, i + 1, nc, j, nameHasDot);
      case '.':
        if (j < nc.size() && nc[j] == '.') return Os2Component(pc, i + 1, nc, j + 1, nameHasDot);
        if (j == nc.size() && !nameHasDot) return Os2Component(pc, i + 1, nc, j, nameHasDot);
        return false;
      default:
        if (!SameUnit(pc, i, nc, j)) return false;
        return Os2Component(pc, i + Unit(pc, i), nc, j + Unit(nc, j), nameHasDot);
    }
  }

  int Os2() {
    std::string_view pattern = pattern_, name = name_;
    if (name.size() >= 2 && IsSeparator(name[0]) && IsSeparator(name[1])) {
      if (pattern.size() < 2 || !IsSeparator(pattern[0]) || !IsSeparator(pattern[1])) return 1;
      pattern.remove_prefix(2);
      name.remove_prefix(2);
    }
    std::size_t p = 0, n = 0;
    for (;;) {
      if (p == pattern.size()) return n == name.size() || prefix_ ? 0 : 1;
      std::size_t patternEnd = p, nameEnd = n;
      while (patternEnd < pattern.size() && !IsSeparator(pattern[patternEnd])) ++patternEnd;
      while (nameEnd < name.size() && !IsSeparator(name[nameEnd])) ++nameEnd;
      const std::string_view pc = pattern.substr(p, patternEnd - p);
      const std::string_view nc = name.substr(n, nameEnd - n);
      if (!Os2Component(pc, 0, nc, 0, nc.find('.') != std::string_view::npos)) return 1;
      if (patternEnd == pattern.size()) {
        // End of the pattern: the end of the name, or under the prefix flag a
        // separator of the name.
        return nameEnd == name.size() || prefix_ ? 0 : 1;
      }
      if (nameEnd == name.size()) {
        // A pattern separator at the end of the name: only a last one, and
        // only as a prefix.
        return prefix_ && patternEnd + 1 == pattern.size() ? 0 : 1;
      }
      p = patternEnd + 1;
      n = nameEnd + 1;
    }
  }

  // ---- POSIX style ----

  struct Bracket {
    bool closed = false;
    bool negated = false;
    bool multibyte = false;
    bool member = false;    // the name character given is a member
    std::size_t after = 0;  // pattern position after the closing ']'
  };

  // Reads the bracket expression at `open` and tests `c` (a single-byte name
  // character, or -1 for a multibyte one) against it.
  Bracket ReadBracket(std::string_view pattern, std::size_t open, int c) const {
    Bracket b;
    std::size_t at = open + 1;
    if (at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^')) {
      b.negated = true;
      ++at;
    }
    const std::size_t firstMember = at;
    // One member character: a '\' before it makes it plain. Empty at the end.
    auto readOne = [&](std::string_view& out) {
      if (at < pattern.size() && pattern[at] == '\\') ++at;
      if (at >= pattern.size()) return false;
      out = pattern.substr(at, Unit(pattern, at));
      at += out.size();
      return true;
    };
    for (;;) {
      if (at >= pattern.size()) return b;  // no closing ']'
      if (pattern[at] == ']' && at != firstMember) break;
      std::string_view low, high;
      if (!readOne(low)) return b;
      high = low;
      if (at + 1 < pattern.size() && pattern[at] == '-' && pattern[at + 1] != ']') {
        ++at;
        if (!readOne(high)) return b;
      }
      if (low.size() != 1 || high.size() != 1) {
        b.multibyte = true;
      } else if (c >= 0) {
        if (static_cast<unsigned char>(low[0]) <= c && c <= static_cast<unsigned char>(high[0])) b.member = true;
      }
    }
    b.closed = true;
    b.after = at + 1;
    return b;
  }

  // `component` is where the current name component starts.
  int PosixFrom(std::string_view pattern, std::size_t p, std::string_view name, std::size_t n, std::size_t component) {
    if (!Spend()) return 1;
    if (p == pattern.size()) return n == name.size() || (prefix_ && name[n] == '/') ? 0 : 1;
    const bool atEnd = n == name.size();
    const bool leadingDot = period_ && !atEnd && name[n] == '.' && n == component;
    const bool atSlash = !atEnd && pathname_ && name[n] == '/';
    switch (pattern[p]) {
      case '*': {
        if (leadingDot) return 1;
        std::size_t next = p;
        while (next < pattern.size() && pattern[next] == '*') ++next;
        for (std::size_t k = n;; k += Unit(name, k)) {
          const int r = PosixFrom(pattern, next, name, k, component);
          if (r != 1) return r;
          if (k == name.size() || (pathname_ && name[k] == '/')) return 1;
        }
      }
      case '?':
        if (atEnd || atSlash || leadingDot) return 1;
        return PosixFrom(pattern, p + 1, name, n + Unit(name, n), component);
      case '[': {
        const std::size_t length = atEnd ? 0 : Unit(name, n);
        const int c = length == 1 ? static_cast<unsigned char>(name[n]) : -1;
        const Bracket b = ReadBracket(pattern, p, c);
        if (!b.closed) {
          if (!atEnd && name[n] == '[') return PosixFrom(pattern, p + 1, name, n + 1, component);
          return 1;
        }
        if (b.multibyte) return 2;
        if (atEnd || atSlash || leadingDot) return 1;
        if (b.member == b.negated) return 1;
        return PosixFrom(pattern, b.after, name, n + length, component);
      }
      case '\\':
        if (p + 1 < pattern.size() && (pattern[p + 1] == '*' || pattern[p + 1] == '?')) {
          if (!atEnd && name[n] == pattern[p + 1]) return PosixFrom(pattern, p + 2, name, n + 1, component);
          return 1;
        }
        return PosixFrom(pattern, p + 1, name, n, component);
      case '/':
        if (!atEnd && name[n] == '/') return PosixFrom(pattern, p + 1, name, n + 1, pathname_ ? n + 1 : component);
        if (prefix_ && atEnd && p + 1 == pattern.size()) return 0;
        return 1;
      default:
        if (!SameUnit(pattern, p, name, n)) return 1;
        return PosixFrom(pattern, p + Unit(pattern, p), name, n + Unit(name, n), component);
    }
  }

  int Posix() {
    std::string_view pattern = pattern_, name = name_;
    if (name.size() >= 2 && name[0] == '/' && name[1] == '/') {
      for (int slash = 0; slash < 2; ++slash) {
        if (pattern.substr(0, 1) == "/")
          pattern.remove_prefix(1);
        else if (pattern.substr(0, 2) == "\\/")
          pattern.remove_prefix(2);
        else
          return 1;
      }
      name.remove_prefix(2);
    }
    return PosixFrom(pattern, 0, name, 0, 0);
  }

  std::string_view pattern_, name_;
  bool utf8_, pathname_, period_, ignoreCase_, prefix_, slashOnly_, os2_;
  long steps_ = 0;
};

std::string Shown(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      out.push_back(static_cast<char>(c));
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
      out += buffer;
    }
  }
  return out;
}

[[noreturn]] void Fail(const char* what, std::string_view pattern, std::string_view name, unsigned flags, bool utf8,
                       int got, int want) {
  std::fprintf(stderr, "match_name_fuzz: %s: pattern \"%s\" name \"%s\" flags 0x%x %s: MatchName %d, expected %d\n",
               what, Shown(pattern).c_str(), Shown(name).c_str(), flags, utf8 ? "utf-8" : "bytes", got, want);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const unsigned bits = data[0];
  unsigned flags = (bits & 1) ? MATCH_STYLE_OS2 : MATCH_STYLE_POSIX;
  if (bits & 2) flags |= MATCH_PATHNAME;
  if (bits & 4) flags |= MATCH_PERIOD;
  if (bits & 8) flags |= MATCH_IGNORECASE;
  if (bits & 16) flags |= MATCH_PATHPREFIX;
  if (bits & 32) flags |= MATCH_SLASH_ONLY;
  const bool utf8 = bits & 64;
  if (utf8) flags |= MATCH_UTF8;

  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t split = rest.find('\0');
  const std::string_view pattern = rest.substr(0, split);
  const std::string_view name = split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);

  for (std::string_view text : {pattern, name})
    for (std::size_t at = 0; at < text.size(); ++at)
      if (CharLength(text, at, utf8) != (utf8 ? Utf8SequenceLength(text, at) : 1))
        Fail("CharLength", text.substr(at), "", flags, utf8, static_cast<int>(CharLength(text, at, utf8)),
             static_cast<int>(utf8 ? Utf8SequenceLength(text, at) : 1));

  const int got = MatchName(pattern, name, flags);
  if (got < 0 || got > 2) Fail("result out of range", pattern, name, flags, utf8, got, 0);

  // Unused style values cannot match.
  const unsigned unknownStyle = (flags & ~MATCH_STYLE_MASK) | (2 + bits % 14);
  const int unknown = MatchName(pattern, name, unknownStyle);
  if (unknown != 2) Fail("unknown style", pattern, name, unknownStyle, utf8, unknown, 2);

  if (got == 2 || pattern.size() > kMaxReferenceLength || name.size() > kMaxReferenceLength) return 0;
  const Verdict want = ReferenceMatcher(pattern, name, flags, utf8).Run();
  // The reference may reach a bracket with a multibyte member that the real
  // matcher had no need to look at; such a case is not judged either.
  if (want == Verdict::kUnjudged || want == Verdict::kCannot) return 0;
  const int wantCode = want == Verdict::kMatch ? 0 : 1;
  if (got != wantCode) Fail("mismatch", pattern, name, flags, utf8, got, wantCode);
  return 0;
}
