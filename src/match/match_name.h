#pragma once
/// Wildcard matching of names in the OS/2 and the POSIX style.

#include <cstddef>
#include <string_view>

constexpr unsigned MATCH_STYLE_POSIX = 0;     ///< low four bits: POSIX style
constexpr unsigned MATCH_STYLE_OS2 = 1;       ///< low four bits: OS/2 style
constexpr unsigned MATCH_STYLE_MASK = 0x0F;   ///< the style bits
constexpr unsigned MATCH_PATHNAME = 0x20;     ///< POSIX: wildcards never match '/'
constexpr unsigned MATCH_PERIOD = 0x40;       ///< POSIX: a leading '.' needs a literal '.'
/// Letters compared without case (not inside brackets): ASCII letters, and
/// with MATCH_UTF8 every letter, by Unicode's simple upper-case mapping.
constexpr unsigned MATCH_IGNORECASE = 0x80;
constexpr unsigned MATCH_PATHPREFIX = 0x100;  ///< the pattern may match a leading directory
/// OS/2 style: only '/' separates components, and a '\' in either text is an
/// ordinary character. For names read from disk, which may hold a '\'.
constexpr unsigned MATCH_SLASH_ONLY = 0x200;
/// The names are UTF-8: a well-formed sequence is one character. Without it
/// every byte is a character.
constexpr unsigned MATCH_UTF8 = 0x400;

/// 0 when `name` matches `pattern` under `flags`, 1 when it does not, 2 when
/// it cannot be matched (unknown style, a multibyte character in brackets).
/// Allocates nothing, and takes time proportional to the pattern length times
/// the name length at worst, whatever the pattern.
int MatchName(std::string_view pattern, std::string_view name, unsigned flags);

/// Length in bytes of the character that starts at `at` (at < text.size()):
/// a well-formed UTF-8 sequence when `utf8`, otherwise one byte.
std::size_t CharLength(std::string_view text, std::size_t at, bool utf8);

/// A way of matching names: MatchName with fixed flags.
struct NameMatcher {
  unsigned flags = 0;

  bool Matches(std::string_view pattern, std::string_view name) const { return MatchName(pattern, name, flags) == 0; }
  /// Whether '*' and '?' are the only wildcards (OS/2 style): otherwise '['
  /// and '\' are special too.
  bool Os2Style() const { return (flags & MATCH_STYLE_MASK) == MATCH_STYLE_OS2; }
  bool IgnoresCase() const { return (flags & MATCH_IGNORECASE) != 0; }
};

/// Every way a run matches names, from its style (-p), letter case (-i)
/// and whether names are UTF-8: the one place that knows the flags.
struct NameMatchers {
  /// A target's mask against an entry's name: OS/2 style, letter case
  /// ignored, only '/' a separator (names on disk may hold '\').
  NameMatcher mask;
  /// -p: the target's pattern against an entry's last component.
  NameMatcher pattern;
  /// -x names (OS/2 style, or POSIX with -p), which exclude what lies below
  /// an excluded path too.
  NameMatcher exclude;
  /// The same against a name from disk, which may hold '\'.
  NameMatcher excludeOnDisk;
  /// -X names against an entry's own name, as excludes are matched but
  /// whole names only; the name is from disk (it may hold '\').
  NameMatcher prune;
  /// A target's pattern against the name it matched, to find what each
  /// wildcard took: the run's style, letter case never mattering.
  NameMatcher capture;
  /// +E/-E names against attribute names: POSIX style, letter case ignored.
  NameMatcher attribute;
};

NameMatchers MatchersFor(bool posixStyle, bool posixIgnoreCase, bool utf8);
