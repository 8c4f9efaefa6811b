#include "platform/locale.h"

#include <langinfo.h>

#include <clocale>
#include <cstring>

bool InitLocale() {
  if (!std::setlocale(LC_CTYPE, "")) return false;
  const char* codeset = nl_langinfo(CODESET);
  return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}
