#pragma once
/// Current directory and path resolution.

#include <optional>
#include <string>

/// The absolute current directory, '/'-separated, without a trailing '/'
/// except for the root; nothing when it cannot be read.
std::optional<std::string> CurrentDirectory();

/// Makes `path` the current directory; false, with errno set, when that
/// fails.
bool ChangeDirectory(const std::string& path);

/// The canonical absolute path of an existing directory (symlinks, "." and
/// ".." resolved), or nothing when it does not exist or cannot be resolved.
std::optional<std::string> ResolveDirectory(const std::string& path);

/// The longest path the system accepts, in characters (PATH_MAX - 1).
std::size_t PathLimit();

/// 0 when `path` is a directory this process may enter, else the errno
/// entering it would give.
int DirectoryEntryError(const std::string& path);
