#pragma once
/// The character set of the user's locale.

/// Reads the locale's character type (LC_CTYPE only: times and messages stay
/// in the POSIX locale) and gives whether its encoding is UTF-8: a well-formed
/// UTF-8 sequence is then one character wherever names are stepped through.
bool InitLocale();

#include <string_view>

/// True in a multibyte locale other than UTF-8 (Big5, GBK, GB18030,
/// Shift_JIS, ...): a character there can end in a byte that is also an
/// ASCII character, '\' among them.
bool LocaleCharactersCanEndInAscii();

/// True when `text` reads as whole characters of the locale's encoding.
bool DecodesInLocale(std::string_view text);
