/*
 * Wraps the C library's process-wide environment, handing out copies so that later changes to it
 * do not reach strings already returned.
 */
#include "platform/environment.h"

#include <unistd.h>

#include <cstdlib>

std::optional<std::string> GetEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

bool PutEnv(const std::string& setting) {
  std::size_t equals = setting.find('=');
  if (equals == std::string::npos || equals == 0) return false;
  // The first '=' splits: "A=b=c" sets A to "b=c", and "A=" sets it to an empty value.
  std::string name = setting.substr(0, equals);
  return setenv(name.c_str(), setting.c_str() + equals + 1, 1) == 0;
}

std::vector<std::string> EnvironmentEntries() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
  return entries;
}
