#pragma once
/// Extended attributes of a path; a symlink's own, never its target's.

#include <string>

/// Fills `names` with the full name (namespace prefix included) of every
/// extended attribute of `path`, each followed by a NUL, in the order the
/// file system lists them. `names` is resized to fit and keeps its capacity
/// for later calls. Returns 0, or the error number (ENOTSUP when the file
/// system keeps no extended attributes).
int ListXattrNames(const std::string& path, std::string& names);

/// Sets `value` to the raw value of the attribute `name` (full name) of
/// `path`, keeping the capacity of `value`. Returns 0, or the error number
/// (ENODATA when there is no such attribute).
int ReadXattr(const std::string& path, const std::string& name, std::string& value);
