#pragma once
/// Process environment.

#include <optional>
#include <string>
#include <vector>

/// The value of the variable `name`, or nothing when it is not set.
std::optional<std::string> GetEnv(const std::string& name);

/// Puts "NAME=value" into the environment (the environment keeps a copy),
/// replacing a variable of the same name. False when the text has no '=',
/// an empty name, or the system refuses it.
bool PutEnv(const std::string& setting);

/// Every "NAME=value" entry of the process environment, in its order.
std::vector<std::string> EnvironmentEntries();
