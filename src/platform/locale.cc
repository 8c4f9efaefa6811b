/*
 * Answers questions about the encoding of the locale in force, which InitLocale must first set
 * from the environment: until then it is the "C" locale.
 */
#include "platform/locale.h"

#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

bool CodesetIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

}  // namespace

bool InitLocale() {
  if (!std::setlocale(LC_CTYPE, "")) return false;
  return CodesetIsUtf8();
}

bool LocaleCharactersCanEndInAscii() { return MB_CUR_MAX > 1 && !CodesetIsUtf8(); }

bool DecodesInLocale(std::string_view text) {
  std::mbstate_t state{};
  while (!text.empty()) {
    wchar_t character;
    // The state carries over from one character to the next, as an encoding with shift sequences
    // needs.
    std::size_t used = std::mbrtowc(&character, text.data(), text.size(), &state);
    // An invalid or cut sequence; a NUL is never part of a name.
    if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2) || used == 0) return false;
    text.remove_prefix(used);
  }
  // Empty text arrives here at once and counts as decodable.
  return true;
}
