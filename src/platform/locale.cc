#include "platform/locale.h"

#include <langinfo.h>

#include <clocale>
#include <cstring>

namespace {
bool utf8Locale = false;
}

void InitLocale() {
  if (!std::setlocale(LC_CTYPE, "")) return;
  const char* codeset = nl_langinfo(CODESET);
  utf8Locale = codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

bool Utf8Locale() { return utf8Locale; }

void SetUtf8Locale(bool utf8) { utf8Locale = utf8; }
