#pragma once
/// Listing directories entry by entry and reading the status of entries.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// What a directory entry is, as far as a walk cares.
enum EntryKind : std::uint8_t {
  ENTRY_UNKNOWN = 0,    ///< the listing did not say; ReadEntryStatus tells
  ENTRY_FILE = 1,       ///< a regular file
  ENTRY_DIRECTORY = 2,  ///< a directory (a symlink to one is ENTRY_OTHER)
  ENTRY_OTHER = 3,      ///< symlink, device, FIFO or socket
};

/// One entry of a listing.
struct DirectoryEntry {
  /// The name, NUL-terminated inside the reader's buffer; valid until the
  /// next call on the reader.
  std::string_view name;
  EntryKind kind = ENTRY_UNKNOWN;  ///< the kind the listing gave
  std::uint64_t inode = 0;         ///< the inode number the listing gave
};

/// Reads one open directory at a time in large blocks. The buffer is kept
/// from one directory to the next.
struct DirectoryReader {
  int fd = -1;               ///< the open directory; -1 when none is open
  std::vector<char> buffer;  ///< the raw entries of the last block
  std::size_t position = 0;  ///< the next unread byte of the block
  std::size_t filled = 0;    ///< bytes of the buffer that hold the block
};

/// Opens the directory `path` for listing; a last component that is a
/// symlink is not followed. False with errno set.
bool OpenDirectoryReader(DirectoryReader& reader, const std::string& path);

/// Opens the directory `name` inside the directory open as `parentFd` (a
/// DirectoryHandle's), as OpenDirectoryReader does with the full path: no
/// walk along the whole path for every directory. False with errno set.
bool OpenDirectoryReaderAt(DirectoryReader& reader, int parentFd, const char* name);

/// Opens the directory `relative` (names joined by '/', none of them "."
/// or "..") below the directory open as `anchorFd`, following a symlink at
/// no component and never leaving the anchor: a directory swapped for a
/// symlink is refused (ELOOP or ENOTDIR), not followed. False with errno set.
bool OpenDirectoryReaderBeneath(DirectoryReader& reader, int anchorFd, const std::string& relative);

/// The device of the reader's open directory. False with errno set.
bool OpenDirectoryDevice(const DirectoryReader& reader, std::uint64_t& device);

/// An open directory kept after its listing, for opening the directories
/// inside it; closed when the handle is reset or goes.
class DirectoryHandle {
 public:
  DirectoryHandle() = default;
  ~DirectoryHandle() { Reset(); }
  DirectoryHandle(const DirectoryHandle&) = delete;
  DirectoryHandle& operator=(const DirectoryHandle&) = delete;
  DirectoryHandle(DirectoryHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  DirectoryHandle& operator=(DirectoryHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  void Reset();
  int fd() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }

 private:
  friend void KeepDirectory(DirectoryReader& reader, DirectoryHandle& handle);
  friend bool OpenDirectoryHandleBeneath(const std::string& top, const std::string& relative, DirectoryHandle& handle);
  int fd_ = -1;
};

/// Opens `relative` below the directory `top` (a path resolved as the
/// system resolves it) as OpenDirectoryReaderBeneath does, into `handle`,
/// for entering it rather than listing it; an empty `relative` is `top`
/// itself. False with errno set.
bool OpenDirectoryHandleBeneath(const std::string& top, const std::string& relative, DirectoryHandle& handle);

/// Makes the directory open in `handle` the current directory. False with
/// errno set.
bool EnterDirectory(const DirectoryHandle& handle);

/// Hands the reader's open directory over to `handle` instead of closing it.
void KeepDirectory(DirectoryReader& reader, DirectoryHandle& handle);

/// Gives the next entry, "." and ".." included: 1 when one was given, 0 at
/// the end, -1 on a read error with errno set.
int NextDirectoryEntry(DirectoryReader& reader, DirectoryEntry& entry);

/// Closes the open directory, if any.
void CloseDirectoryReader(DirectoryReader& reader);

/// What the status of one entry tells a walk.
struct EntryStatus {
  std::int64_t size = 0;           ///< size in bytes
  std::int64_t modified = 0;       ///< last modification, seconds since 1970
  EntryKind kind = ENTRY_UNKNOWN;  ///< the kind, never ENTRY_UNKNOWN after a read
  bool ownerWritable = true;       ///< the owner has write permission
};

/// Reads the status of the entry `name` of the reader's open directory,
/// a symlink not followed. False with errno set.
bool ReadEntryStatus(const DirectoryReader& reader, const char* name, EntryStatus& status);

/// The absolute canonical path of the existing directory `path`, resolved
/// as the system resolves it (symlinks followed, "." and ".." gone); nothing
/// with errno set when it cannot be resolved (ENOTDIR: not a directory).
std::optional<std::string> ResolveDirectoryPath(const std::string& path);
