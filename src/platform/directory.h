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

/// Makes the directory `relative` below the directory `top` the current
/// directory, entering the names of `relative` one by one without
/// following a symlink (see OpenDirectoryHandleBeneath); false, with errno
/// set, when that fails.
bool ChangeDirectoryBeneath(const std::string& top, const std::string& relative);

/// The directory `path` begins with, as its first `topLength` characters
/// name it: without a trailing '/', except for the root.
std::string TopOf(const std::string& path, std::size_t topLength);

/// The canonical absolute path of an existing directory (symlinks, "." and
/// ".." resolved), or nothing when it does not exist or cannot be resolved.
std::optional<std::string> ResolveDirectory(const std::string& path);

/// The longest path the system accepts, in characters (PATH_MAX - 1).
std::size_t PathLimit();

/// 0 when `path` is a directory this process may enter, else the errno
/// entering it would give.
int DirectoryEntryError(const std::string& path);
