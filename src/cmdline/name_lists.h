#pragma once
/// Target, exclude and environment-setting lists, and list files.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

/// Target or exclude names in the order given. Each name is stored as
/// AddString made it.
using NameList = std::vector<std::string>;

/// One -e setting.
struct EnvSetting {
  std::string text;      ///< the setting as typed, normally NAME=value
  int expand = 0;        ///< 1 for -e (macros expanded), 0 for -e-
  std::string expanded;  ///< the text exported for the current target
};

/// The -e settings in the order given.
using EnvSettings = std::vector<EnvSetting>;

/// Appends a name: its absolute form (AbsolutePath) when disk search is on
/// and it holds a '/' or '\', else the name as typed.
void AddString(NameList& list, std::string_view name);

/// Appends one name for every non-blank line of the file `fileName` (blanks
/// around it and one pair of enclosing quotes removed). Ends the run with
/// code 2 when the name is empty or the file cannot be opened, and with code
/// 3 when it cannot be read.
void ReadListFile(NameList& list, const std::string& fileName);

/// Appends a setting, with its expand flag taken from runSettings.envExpand.
/// A setting without '=' or without a name before it ends the run with code 1.
void AddEnv(EnvSettings& list, std::string_view setting);

/// The absolute '/'-separated form of `name` against the current directory;
/// '.' and '..' are resolved textually and nothing needs to exist. `\` counts
/// as a separator, a leading "//" stays (a network name), and a ".." above the
/// root stays as a ".." component. When the current directory cannot be read
/// the result stays relative to it.
std::string AbsolutePath(std::string_view name);
