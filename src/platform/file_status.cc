#include "platform/file_status.h"

#include <fcntl.h>
#include <sys/stat.h>

bool ReadFileTimes(const std::string& path, FileTimes& times) {
  times = FileTimes{};
  struct statx info;
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_ATIME | STATX_MTIME | STATX_BTIME, &info) != 0)
    return false;
  times.accessed = info.stx_atime.tv_sec;
  // A file system that keeps no birth time gives the modification time.
  times.created = (info.stx_mask & STATX_BTIME) ? info.stx_btime.tv_sec : info.stx_mtime.tv_sec;
  return true;
}
