#include "common/text.h"

#include <algorithm>

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (AsciiLower(text[i]) != AsciiLower(prefix[i])) return false;
  return true;
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && StartsWithIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

void ConvertLettersFrom(std::string& text, std::size_t start, LetterMode mode) {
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
      auto first = std::find_if(begin, text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
      if (first != text.end()) *first = AsciiUpper(*first);
      break;
    }
    case LetterMode::kKeep:
      break;
  }
}

std::string& ConvertLetters(std::string& text, LetterMode mode) {
  ConvertLettersFrom(text, 0, mode);
  return text;
}

std::string_view AfterLastSeparator(std::string_view path) {
  std::size_t separator = path.find_last_of("/\\");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

void ToForwardSlashes(std::string& text) { std::replace(text.begin(), text.end(), '\\', '/'); }
