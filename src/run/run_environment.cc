/*
 * Settings stay whole "NAME=value" strings, searched from the front, so that Set and Get both act
 * on the first entry of a name.
 */
#include "run/run_environment.h"

namespace {

/// Whether `entry` ("NAME=value") sets the variable `name`.
bool Sets(std::string_view entry, std::string_view name) {
  // The size test keeps the index in range. For the name PATH, "PATHX=1" fails because 'X' stands
  // at index 4.
  return entry.size() > name.size() && entry[name.size()] == '=' && entry.compare(0, name.size(), name) == 0;
}

}  // namespace

bool RunEnvironment::Set(std::string_view setting) {
  std::size_t equals = setting.find('=');
  if (equals == std::string_view::npos || equals == 0) return false;
  std::string_view name = setting.substr(0, equals);
  for (std::string& entry : entries_) {
    if (Sets(entry, name)) {
      entry.assign(setting);
      return true;
    }
  }
  entries_.emplace_back(setting);
  return true;
}

std::optional<std::string> RunEnvironment::Get(std::string_view name) const {
  for (const std::string& entry : entries_)
    if (Sets(entry, name)) return entry.substr(name.size() + 1);
  return std::nullopt;
}
