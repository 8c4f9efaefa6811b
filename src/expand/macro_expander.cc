#include "expand/macro_expander.h"

#include <algorithm>

#include "cmdline/run_settings.h"

// Placeholder until the expander lands: the template as it stands.
std::string ExpandMacros(std::string& templateText, ExpansionContext&, std::size_t) {
  if (runSettings.unixPaths) std::replace(templateText.begin(), templateText.end(), '\\', '/');
  return templateText;
}

std::string& ConvertLetters(std::string& text, int mode) {
  switch (mode) {
    case LETTERS_LOWER:
      for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      break;
    case LETTERS_UPPER:
      for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      break;
    case LETTERS_MIXED: {
      ConvertLetters(text, LETTERS_LOWER);
      auto first = std::find_if(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
      if (first != text.end()) *first = static_cast<char>(*first - 'a' + 'A');
      break;
    }
    default:
      break;
  }
  return text;
}

void SanitizeLongName(std::string& text) {
  for (char& c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x80 || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '!';
  }
}
