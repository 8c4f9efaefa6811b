#include "platform/dir_reader.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace {

/// Large blocks: a directory of thousands of entries costs few system calls.
constexpr std::size_t kBlockSize = 64 * 1024;

EntryKind KindOfType(unsigned char type) {
  switch (type) {
    case DT_REG:
      return ENTRY_FILE;
    case DT_DIR:
      return ENTRY_DIRECTORY;
    case DT_UNKNOWN:
      return ENTRY_UNKNOWN;
    default:
      return ENTRY_OTHER;
  }
}

EntryKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return ENTRY_FILE;
  if (S_ISDIR(mode)) return ENTRY_DIRECTORY;
  return ENTRY_OTHER;
}

}  // namespace

bool OpenDirectoryReader(DirectoryReader& reader, const std::string& path) {
  CloseDirectoryReader(reader);
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  reader.fd = fd;
  if (reader.buffer.size() < kBlockSize) reader.buffer.resize(kBlockSize);
  reader.position = reader.filled = 0;
  return true;
}

bool OpenDirectoryReaderAt(DirectoryReader& reader, int parentFd, const char* name) {
  CloseDirectoryReader(reader);
  int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  reader.fd = fd;
  if (reader.buffer.size() < kBlockSize) reader.buffer.resize(kBlockSize);
  reader.position = reader.filled = 0;
  return true;
}

void DirectoryHandle::Reset() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void KeepDirectory(DirectoryReader& reader, DirectoryHandle& handle) {
  handle.Reset();
  handle.fd_ = reader.fd;
  reader.fd = -1;
  reader.position = reader.filled = 0;
}

int NextDirectoryEntry(DirectoryReader& reader, DirectoryEntry& entry) {
  if (reader.position >= reader.filled) {
    ssize_t count = getdents64(reader.fd, reader.buffer.data(), reader.buffer.size());
    if (count < 0) return -1;
    if (count == 0) return 0;
    reader.position = 0;
    reader.filled = static_cast<std::size_t>(count);
  }
  // The kernel aligns every record for dirent64, so reading it in place is sound.
  const auto* record = reinterpret_cast<const struct dirent64*>(reader.buffer.data() + reader.position);
  reader.position += record->d_reclen;
  entry.name = std::string_view(record->d_name, std::strlen(record->d_name));
  entry.kind = KindOfType(record->d_type);
  return 1;
}

void CloseDirectoryReader(DirectoryReader& reader) {
  if (reader.fd >= 0) close(reader.fd);
  reader.fd = -1;
  reader.position = reader.filled = 0;
}

bool ReadEntryStatus(const DirectoryReader& reader, const char* name, EntryStatus& status) {
  struct stat info;
  if (fstatat(reader.fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  status.size = static_cast<std::int64_t>(info.st_size);
  status.modified = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  status.kind = KindOfMode(info.st_mode);
  status.ownerWritable = (info.st_mode & S_IWUSR) != 0;
  return true;
}

std::optional<std::string> ResolveDirectoryPath(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
  if (!resolved) return std::nullopt;
  struct stat info;
  if (stat(resolved.get(), &info) != 0) return std::nullopt;
  if (!S_ISDIR(info.st_mode)) {
    errno = ENOTDIR;
    return std::nullopt;
  }
  return std::string(resolved.get());
}
