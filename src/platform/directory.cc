#include "platform/directory.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

std::optional<std::string> CurrentDirectory() {
  std::unique_ptr<char, decltype(&free)> path(getcwd(nullptr, 0), &free);
  if (!path) return std::nullopt;
  return std::string(path.get());
}

bool ChangeDirectory(const std::string& path) { return chdir(path.c_str()) == 0; }

std::optional<std::string> ResolveDirectory(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

std::size_t PathLimit() { return PATH_MAX - 1; }
