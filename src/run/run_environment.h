#pragma once
/// The variables a run's commands start with.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The process environment as the run started, with every -e setting
/// exported since set over it: what %(NAME) reads. The process environment
/// itself never changes; each command carries its own settings.
class RunEnvironment {
 public:
  /// `entries` are "NAME=value", in the process environment's order.
  explicit RunEnvironment(std::vector<std::string> entries = {}) : entries_(std::move(entries)) {}

  /// Sets "NAME=value", replacing the variable of that name (names are
  /// case-sensitive). False when the text has no '=' or an empty name.
  bool Set(std::string_view setting);

  /// The value of `name`; nothing when it is not set.
  std::optional<std::string> Get(std::string_view name) const;

 private:
  std::vector<std::string> entries_;
};
