/*
 * Asks the kernel for a file's identity or its times by path, without opening the file, and turns
 * the answer into plain 64-bit fields.
 */
#include "platform/file_status.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {

FileIdentity IdentityOf(const struct stat& info) {
  // Inode numbers repeat across file systems, so the device is needed as well.
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace

std::optional<FileIdentity> ReadFileIdentity(const std::string& path, bool follow) {
  struct stat info;
  if ((follow ? stat(path.c_str(), &info) : lstat(path.c_str(), &info)) != 0) return std::nullopt;
  return IdentityOf(info);
}

bool ReadFileTimes(const std::string& path, FileTimes& times) {
  // Cleared first, so a failure does not leave the caller's old times in place.
  times = FileTimes{};
  struct statx info;
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_ATIME | STATX_MTIME | STATX_BTIME, &info) != 0)
    return false;
  // A file system that keeps no access or birth time gives the
  // modification time in its place.
  times.accessed = (info.stx_mask & STATX_ATIME) ? info.stx_atime.tv_sec : info.stx_mtime.tv_sec;
  times.created = (info.stx_mask & STATX_BTIME) ? info.stx_btime.tv_sec : info.stx_mtime.tv_sec;
  return true;
}
