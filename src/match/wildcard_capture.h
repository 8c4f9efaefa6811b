#pragma once
/// The text each wildcard of a target pattern matched, for %w0..%w9.

#include <optional>
#include <string>
#include <string_view>

constexpr int MAX_CAPTURES = 10;  ///< wildcard captures kept per target

/// What the wildcards of one pattern matched in one name.
struct Captures {
  /// Slot k holds the text of the (k+1)-th wildcard (empty when it matched
  /// nothing); nothing past the last wildcard.
  std::optional<std::string> slots[MAX_CAPTURES];
  /// The number of wildcards, which may exceed MAX_CAPTURES, or -1 when the
  /// pattern has none.
  int count = -1;
};

/// The captures of `pattern` (known to match) in `name` (name and
/// extension). Wildcards are '?', '*' and, when `posix`, bracket expressions;
/// `utf8` steps over UTF-8 sequences as one character.
Captures CaptureWildcards(std::string_view pattern, std::string_view name, bool posix, bool utf8 = false);
