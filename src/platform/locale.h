#pragma once
/// The character set of the user's locale.

/// Reads the locale's character type (LC_CTYPE only: times and messages stay
/// in the POSIX locale) and notes whether its encoding is UTF-8.
void InitLocale();

/// True when the locale's encoding is UTF-8: a well-formed UTF-8 sequence is
/// then one character wherever names are stepped through.
bool Utf8Locale();

/// Overrides what InitLocale found (for tests).
void SetUtf8Locale(bool utf8);
