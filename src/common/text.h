#pragma once
/// ASCII character classes, letter conversions and name pieces shared by
/// every layer. Letter conversions of names in a UTF-8 locale convert the
/// letters of every script.

#include <string>
#include <string_view>

/// Letter modes of ConvertLetters.
enum class LetterMode {
  kKeep,   ///< letters stay as they are
  kLower,  ///< small letters
  kUpper,  ///< capitals
  kMixed,  ///< small letters with the first letter a capital
};

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
/// White space as the C library's isspace sees it in the POSIX locale.
inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

/// True when `text` begins with `prefix`, ASCII letters compared without case.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix);

/// True when `text` ends with `suffix`, ASCII letters compared without case.
bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix);

/// Converts the letters of `text` in place by `mode` and returns it: the
/// ASCII letters, and with `utf8` every letter of a well-formed UTF-8
/// sequence by Unicode's simple case mappings (a byte of no such sequence is
/// kept and is no letter). kMixed makes every letter small, then the first
/// letter of the text a capital.
std::string& ConvertLetters(std::string& text, LetterMode mode, bool utf8 = false);

/// Converts the letters of `text` from `start` on by `mode`, as
/// ConvertLetters does; the text before `start` stays as it is.
void ConvertLettersFrom(std::string& text, std::size_t start, LetterMode mode, bool utf8 = false);

/// Whether `text` holds a letter: an ASCII one, and with `utf8` one of any
/// script.
bool HasLetter(std::string_view text, bool utf8);

/// The text after the last '/' or '\' of `path` (all of it when there is none).
std::string_view AfterLastSeparator(std::string_view path);

/// Every '\' of `text` turned into '/'.
void ToForwardSlashes(std::string& text);
