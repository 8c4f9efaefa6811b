#pragma once
/// Macro expansion of the command template and the -e settings.

#include <cstdint>
#include <optional>
#include <string>

constexpr int MAX_CAPTURES = 10;             ///< wildcard captures kept per target
constexpr std::size_t EXPAND_LIMIT = 1024;   ///< longest expansion result

/// Letter modes of ConvertLetters.
enum LetterMode : int {
  LETTERS_KEEP = 0,
  LETTERS_LOWER = 1,
  LETTERS_UPPER = 2,
  LETTERS_MIXED = 3,
};

/// What the macros of one target expand to.
struct ExpansionContext {
  std::string drive;   ///< always empty: there are no drives
  std::string dir;     ///< directory part up to and including its last separator
  std::string name;    ///< base name without extension
  std::string ext;     ///< extension with its dot, or empty
  std::string relDir;  ///< dir relative to the working directory, or empty
  /// The whole name as found on disk, before any letter conversion: what the
  /// attribute reads use, since names on disk are case-sensitive.
  std::string diskName;
  /// Text matched by the first ten wildcards; nothing = no such wildcard.
  std::optional<std::string> captures[MAX_CAPTURES];
  int captureCount = 0;     ///< 0 not computed, -1 no wildcards, n wildcards
  std::int64_t time = 0;    ///< last modification, seconds since 1970
  std::int64_t size = 0;    ///< size in bytes
};

/// Expands `templateText` for one target. Under unixPaths every '\' of the
/// template itself becomes '/' first. With expandMacros off the (converted)
/// template comes back as it stands. Ends the run through ErrorExit on an
/// overflow past EXPAND_LIMIT (code 7) or an unclosed "%(" (code 5).
/// The first `verbatimPrefix` characters (the shell prefix of the command)
/// are copied unchanged: no macros, no letter conversion.
std::string ExpandMacros(std::string& templateText, ExpansionContext& context, std::size_t verbatimPrefix = 0);

/// Converts the ASCII letters of `text` in place by `mode` and returns it.
std::string& ConvertLetters(std::string& text, int mode);

/// Replaces control bytes, bytes 0x80..0xFF and \ / : * ? " < > | by '!'.
void SanitizeLongName(std::string& text);
