#pragma once
/// Unicode letters, their simple case mappings, and the UTF-8 sequences that
/// carry them: what names are folded and converted by in a UTF-8 locale.

#include <cstddef>
#include <string>
#include <string_view>

/// Length of the well-formed UTF-8 sequence that starts at `at`
/// (at < text.size()), or 1 when the byte there begins none: an ASCII
/// character, or a byte that is no part of a well-formed sequence.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at);

/// The code point of a well-formed sequence of two to four bytes, as
/// Utf8SequenceLength measures it.
char32_t DecodeUtf8(std::string_view sequence);

/// Appends the UTF-8 form of the code point `code`.
void AppendUtf8(std::string& out, char32_t code);

/// Unicode's simple upper-case mapping of `code` (itself when it has none).
char32_t UnicodeUpper(char32_t code);

/// Unicode's simple lower-case mapping of `code` (itself when it has none).
char32_t UnicodeLower(char32_t code);

/// Whether `code` is a letter of any script (a capital, a small letter, a
/// title-case letter, a modifier letter or another letter).
bool IsUnicodeLetter(char32_t code);

/// Compares `a` and `b` with every character of a well-formed sequence
/// mapped to upper case, as the code points of the mapped texts (which is
/// the order of their UTF-8 bytes); a byte of no well-formed sequence stands
/// for itself. Negative, 0 or positive.
int CompareUpperMapped(std::string_view a, std::string_view b);

/// The first 16 bytes of `text` mapped to upper case as CompareUpperMapped
/// maps it, padded with zero bytes when the mapped text is shorter.
void UpperMappedHead(std::string_view text, char (&head)[16]);
