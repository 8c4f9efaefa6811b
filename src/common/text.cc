/*
 * Converts the letter case of text and answers small questions about its start, its end, its
 * letters and its last path part. ConvertLettersFrom does the conversion: it works byte by byte in
 * place, except that in a UTF-8 locale a text with high bytes is decoded and built anew.
 */
#include "common/text.h"

#include <algorithm>

#include "common/letter_case.h"

namespace {

// Where char is signed, a byte such as 0xC3 is negative and would fail the comparison without the
// cast.
bool HasHighByte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

/// The conversion of a text that holds bytes above 127 in a UTF-8 locale:
/// sequences are decoded, mapped and written again, since a mapping may
/// change their length.
void ConvertUnicodeLetters(std::string& text, std::size_t start, LetterMode mode) {
  // The part before start is kept unconverted; the caller has checked that start lies inside the
  // text.
  std::string out(text, 0, start);
  out.reserve(text.size() + 8);
  bool capitalPending = mode == LetterMode::kMixed;
  for (std::size_t at = start; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    const std::size_t length = c < 0x80 ? 1 : Utf8SequenceLength(text, at);
    if (length == 1) {
      // ASCII, or a byte of no sequence, which is kept as it is.
      char converted = mode == LetterMode::kUpper ? AsciiUpper(text[at]) : AsciiLower(text[at]);
      if (capitalPending && IsAsciiLetter(converted)) {
        converted = AsciiUpper(converted);
        capitalPending = false;
      }
      out.push_back(converted);
      ++at;
      continue;
    }
    const char32_t code = DecodeUtf8(std::string_view(text).substr(at, length));
    char32_t converted = mode == LetterMode::kUpper ? UnicodeUpper(code) : UnicodeLower(code);
    // Digits and signs leave the capital pending, so in mixed mode "1éA" becomes "1Éa".
    if (capitalPending && IsUnicodeLetter(code)) {
      converted = UnicodeUpper(converted);
      capitalPending = false;
    }
    AppendUtf8(out, converted);
    at += length;
  }
  text = std::move(out);
}

}  // namespace

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (AsciiLower(text[i]) != AsciiLower(prefix[i])) return false;
  return true;
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  // The size test comes first because the unsigned subtraction would wrap for a suffix longer than
  // the text.
  return text.size() >= suffix.size() && StartsWithIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

void ConvertLettersFrom(std::string& text, std::size_t start, LetterMode mode, bool utf8) {
  // This also keeps kKeep away from ConvertUnicodeLetters, which would lower-case the text for it.
  if (mode == LetterMode::kKeep) return;
  // Names of ASCII only, the most, take the byte-wise path.
  if (utf8 && start < text.size() && HasHighByte(std::string_view(text).substr(start)))
    return ConvertUnicodeLetters(text, start, mode);
  // A start past the end is clamped to an empty range, which leaves the text unchanged.
  auto begin = text.begin() + static_cast<std::ptrdiff_t>(std::min(start, text.size()));
  switch (mode) {
    case LetterMode::kLower:
      std::transform(begin, text.end(), begin, AsciiLower);
      break;
    case LetterMode::kUpper:
      std::transform(begin, text.end(), begin, AsciiUpper);
      break;
    case LetterMode::kMixed: {
      std::transform(begin, text.end(), begin, AsciiLower);
      // The range is lower case by now, so searching a..z finds its first ASCII letter: "12AB"
      // became "12ab" and ends as "12Ab".
      auto first = std::find_if(begin, text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
      if (first != text.end()) *first = AsciiUpper(*first);
      break;
    }
    case LetterMode::kKeep:
      break;
  }
}

std::string& ConvertLetters(std::string& text, LetterMode mode, bool utf8) {
  ConvertLettersFrom(text, 0, mode, utf8);
  return text;
}

bool HasLetter(std::string_view text, bool utf8) {
  for (std::size_t at = 0; at < text.size();) {
    if (IsAsciiLetter(text[at])) return true;
    const std::size_t length = utf8 ? Utf8SequenceLength(text, at) : 1;
    if (length > 1 && IsUnicodeLetter(DecodeUtf8(text.substr(at, length)))) return true;
    at += length;
  }
  return false;
}

// The result is a view into the caller's path, empty when the path ends in a separator.
std::string_view AfterLastSeparator(std::string_view path) {
  std::size_t separator = path.find_last_of("/\\");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

void ToForwardSlashes(std::string& text) { std::replace(text.begin(), text.end(), '\\', '/'); }
