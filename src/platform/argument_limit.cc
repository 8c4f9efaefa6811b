/*
 * Reckons in bytes what one program start may take and how much of that an environment uses,
 * counting each string with its NUL and its pointer.
 */
#include "platform/argument_limit.h"

#include <limits.h>
#include <unistd.h>

#include <cstring>

#include "platform/child_process.h"

extern char** environ;

std::size_t ArgumentSpace() {
  long limit = sysconf(_SC_ARG_MAX);
  long page = sysconf(_SC_PAGESIZE);
  // The least every POSIX system takes, when the system will not say.
  if (limit <= 0) limit = _POSIX_ARG_MAX;
  if (page <= 0) page = 4096;
  // A limit of 2097152 with 4096-byte pages leaves 2091008.
  long space = limit - page - 2048;
  return space > 0 ? static_cast<std::size_t>(space) : 0;
}

std::size_t EnvironmentBytes() {
  std::size_t bytes = sizeof(char*);
  for (char** entry = environ; entry && *entry; ++entry) bytes += ArgumentBytes(1, std::strlen(*entry));
  return bytes;
}

std::size_t ChildEnvironmentBytes(const std::vector<std::string>& entries) {
  if (entries.empty()) return EnvironmentBytes();
  std::size_t bytes = sizeof(char*);
  // The list's closing null entry is skipped, as the starting pointer already counts it.
  for (const char* entry : ChildEnvironment(entries))
    if (entry) bytes += ArgumentBytes(1, std::strlen(entry));
  return bytes;
}
