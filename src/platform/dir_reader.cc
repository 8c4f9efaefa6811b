#include "platform/dir_reader.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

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

void Adopt(DirectoryReader& reader, int fd) {
  reader.fd = fd;
  if (reader.buffer.size() < kBlockSize) reader.buffer.resize(kBlockSize);
  reader.position = reader.filled = 0;
}

/// Whether the kernel has openat2; learnt at the first call that says no.
std::atomic<bool> openat2Missing{false};

/// `relative` below `anchorFd` in one call: the kernel refuses a symlink at
/// any component and any way out of the anchor. -1 with errno set; ENOSYS
/// when the kernel has no such call.
int OpenBeneathAtOnce(int anchorFd, const std::string& relative, int flags) {
  if (openat2Missing.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = syscall(SYS_openat2, anchorFd, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR) continue;
    // EAGAIN: a rename elsewhere raced with the lookup; it may be tried again.
    if (errno == EAGAIN) continue;
    if (errno == ENOSYS || errno == EPERM) {
      // No such call, or one a seccomp filter refuses: components one by one.
      openat2Missing.store(true, std::memory_order_relaxed);
      errno = ENOSYS;
    }
    return -1;
  }
}

/// `relative` below `anchorFd`, one component at a time, each opened inside
/// the one before without following a symlink. -1 with errno set.
int OpenBeneathByComponents(int anchorFd, const std::string& relative, int flags) {
  int current = anchorFd;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = relative.find('/', start);
    bool last = end == std::string::npos;
    std::string component = relative.substr(start, last ? std::string::npos : end - start);
    int fd;
    if (component.empty() || component == "." || component == "..") {
      errno = EXDEV;
      fd = -1;
    } else {
      int componentFlags = last ? flags : (O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      fd = openat(current, component.c_str(), componentFlags | O_NOFOLLOW);
    }
    int error = errno;
    if (current != anchorFd) close(current);
    if (fd < 0) {
      errno = error;
      return -1;
    }
    if (last) return fd;
    current = fd;
    start = end + 1;
  }
}

}  // namespace

namespace {

int OpenDirectoryBeneath(int anchorFd, const std::string& relative, bool forListing) {
  int flags = (forListing ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = OpenBeneathAtOnce(anchorFd, relative, flags);
  if (fd < 0 && errno == ENOSYS) fd = OpenBeneathByComponents(anchorFd, relative, flags);
  return fd;
}

}  // namespace

bool OpenDirectoryHandleBeneath(const std::string& top, const std::string& relative, DirectoryHandle& handle) {
  handle.Reset();
  int topFd = open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (topFd < 0) return false;
  int fd = topFd;
  if (!relative.empty()) {
    fd = OpenDirectoryBeneath(topFd, relative, false);
    int error = errno;
    close(topFd);
    if (fd < 0) {
      errno = error;
      return false;
    }
  }
  // Opened without asking for any permission: a directory that may not be
  // entered is refused here, as entering it would be.
  if (faccessat(fd, ".", X_OK, 0) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return false;
  }
  handle.fd_ = fd;
  return true;
}

bool EnterDirectory(const DirectoryHandle& handle) { return fchdir(handle.fd()) == 0; }

bool OpenDirectoryReaderBeneath(DirectoryReader& reader, int anchorFd, const std::string& relative) {
  CloseDirectoryReader(reader);
  int fd = OpenDirectoryBeneath(anchorFd, relative, true);
  if (fd < 0) return false;
  Adopt(reader, fd);
  return true;
}

bool OpenDirectoryDevice(const DirectoryReader& reader, std::uint64_t& device) {
  struct stat info;
  if (fstat(reader.fd, &info) != 0) return false;
  device = static_cast<std::uint64_t>(info.st_dev);
  return true;
}

bool OpenDirectoryReader(DirectoryReader& reader, const std::string& path) {
  CloseDirectoryReader(reader);
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  Adopt(reader, fd);
  return true;
}

bool OpenDirectoryReaderAt(DirectoryReader& reader, int parentFd, const char* name) {
  CloseDirectoryReader(reader);
  int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  Adopt(reader, fd);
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
  entry.inode = static_cast<std::uint64_t>(record->d_ino);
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
