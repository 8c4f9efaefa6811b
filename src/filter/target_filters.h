#pragma once
/// Whether one target is acted on.

#include <optional>
#include <string>
#include <string_view>

#include "config/run_settings.h"
#include "expand/macro_expander.h"
#include "platform/file_status.h"
#include "walk/target_walker.h"

/// Applies the filters (output self-skip by name and, with `outputFile`,
/// by the file an entry is or leads to, attributes, size, times, extended
/// attributes, -p pattern `posixPattern` (none: an exact name, no test),
/// excludes, kind) in order. Stores
/// the entry's size and time, and what the attribute test read, in
/// `context`. `entry` is null for names not looked up on disk; the tests
/// that need an entry are then skipped.
bool TargetPasses(const RunSettings& settings, const std::string& name, const WalkedEntry* entry,
                  std::optional<std::string_view> posixPattern, ExpansionContext& context,
                  const FileIdentity* outputFile = nullptr);
