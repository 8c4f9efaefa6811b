#pragma once
/// The fatal error a piece of code throws, for the tests of fatal paths.

#include <gtest/gtest.h>

#include <optional>

#include "common/fatal_error.h"

/// The FatalError that `action` throws; a test failure when it throws none.
template <typename Action>
FatalError ThrownError(Action action) {
  try {
    action();
  } catch (const FatalError& error) {
    return error;
  }
  ADD_FAILURE() << "no FatalError was thrown";
  return FatalError(ReturnCode::kOk, std::nullopt);
}
