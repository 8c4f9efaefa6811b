#pragma once
/// Filling the target, exclude and environment-setting lists, and list files.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/run_settings.h"

class ParserSystem;

/// Appends a name: its absolute form (AbsolutePath against the current
/// directory) when `searchDisk` and it holds a '/' or '\', else the name as
/// typed. Ends the run with code 7 when memory runs out.
void AddString(NameList& list, std::string_view name, bool searchDisk, ParserSystem& system);

/// Appends one name for every non-blank line of the file `fileName` (blanks
/// around it and one pair of enclosing quotes removed), as AddString does.
/// Ends the run with code 2 when the name is empty or the file cannot be
/// opened, with code 3 when it cannot be read, and as AddString when memory
/// runs out.
void ReadListFile(NameList& list, const std::string& fileName, bool searchDisk, ParserSystem& system);

/// Appends one name for every NUL-separated piece of the file `fileName`
/// that is not empty, each taken exactly: nothing trimmed or unquoted, no
/// length limit, and '\' no separator (the absolute form, when it is made,
/// splits at '/' only). Fails as ReadListFile does.
void ReadNulListFile(NameList& list, const std::string& fileName, bool searchDisk, ParserSystem& system);

/// Appends a setting. A setting without '=' or without a name before it ends
/// the run with code 1.
void AddEnv(EnvSettings& list, std::string_view setting, bool expand);

/// The absolute '/'-separated form of `name` against `currentDirectory`
/// ('/'-separated); '.' and '..' are resolved textually and nothing needs to
/// exist. `\` counts as a separator unless `backslashSeparates` is false, a leading "//" stays (a network name),
/// and a ".." above the root stays as a ".." component. Without a current
/// directory the result stays relative to it.
std::string AbsolutePath(std::string_view name, const std::optional<std::string>& currentDirectory,
                         bool backslashSeparates = true);
