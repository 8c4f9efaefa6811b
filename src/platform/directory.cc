/*
 * Reads, checks and changes the process's current directory through path-based system calls,
 * except that ChangeDirectoryBeneath goes through an open directory handle, so that the directory
 * it checked is the one it enters.
 */
#include "platform/directory.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <memory>
#include "platform/dir_reader.h"

std::optional<std::string> CurrentDirectory() {
  std::unique_ptr<char, decltype(&free)> path(getcwd(nullptr, 0), &free);
  if (!path) return std::nullopt;
  return std::string(path.get());
}

bool ChangeDirectory(const std::string& path) { return chdir(path.c_str()) == 0; }

bool ChangeDirectoryBeneath(const std::string& top, const std::string& relative) {
  DirectoryHandle handle;
  // The handle closes on return; the process keeps its current directory without it.
  return OpenDirectoryHandleBeneath(top, relative, handle) && EnterDirectory(handle);
}

std::string TopOf(const std::string& path, std::size_t topLength) {
  std::string top = path.substr(0, topLength);
  // "/usr/lib" with length 5 gives "/usr/", cut to "/usr"; a lone "/" stays.
  if (top.size() > 1 && top.back() == '/') top.pop_back();
  return top;
}

std::optional<std::string> ResolveDirectory(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

std::size_t PathLimit() { return PATH_MAX - 1; }

int DirectoryEntryError(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return errno;
  // Tested before access, which would grant X_OK on an executable regular file.
  if (!S_ISDIR(status.st_mode)) return ENOTDIR;
  if (access(path.c_str(), X_OK) != 0) return errno;
  return 0;
}
