#pragma once
/// Access and creation times of a file.

#include <cstdint>
#include <optional>
#include <string>

/// The times a file status gives beyond the directory listing.
struct FileTimes {
  std::int64_t accessed = 0;  ///< last access, seconds since 1970
  std::int64_t created = 0;   ///< birth time, or the modification time where none is kept
};

/// Reads the times of `path`, a last symlink not followed. False, with both
/// times 0, when the status cannot be read.
bool ReadFileTimes(const std::string& path, FileTimes& times);

/// Which file a name stands for: its device and inode number.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

/// The identity of the file `path` names, a last symlink followed
/// (`follow`) or not. Nothing with errno set.
std::optional<FileIdentity> ReadFileIdentity(const std::string& path, bool follow);
