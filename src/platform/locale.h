#pragma once
/// The character set of the user's locale.

/// Reads the locale's character type (LC_CTYPE only: times and messages stay
/// in the POSIX locale) and gives whether its encoding is UTF-8: a well-formed
/// UTF-8 sequence is then one character wherever names are stepped through.
bool InitLocale();
