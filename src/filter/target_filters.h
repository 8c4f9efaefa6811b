#pragma once
/// Whether one target is acted on.

#include <optional>
#include <string>
#include <string_view>

#include "config/run_settings.h"
#include "expand/macro_expander.h"
#include "platform/file_status.h"
#include "walk/target_walker.h"

/// What the filters of a run need of an entry beyond its name, declared
/// from the settings before any tree is read.
struct FilterNeeds {
  bool status = false;  ///< the size, modification time or permission bits
  /// More than the entry holds: its extended attributes.
  bool beyondTheEntry = false;
};

FilterNeeds FiltersNeed(const RunSettings& settings);

/// Applies the filters (output self-skip by name and, with `outputFile`,
/// by the file an entry is or leads to, attributes, size, times, extended
/// attributes, -p pattern `posixPattern` (none: an exact name, no test),
/// excludes, kind) in order. Stores
/// the entry's size and time, and what the attribute test read, in
/// `context`. `entry` is null for names not looked up on disk; the tests
/// that need an entry are then skipped. An entry whose file status cannot
/// be read fails, with its report line (as perror writes it) appended to
/// `report`.
bool TargetPasses(const RunSettings& settings, const std::string& name, const WalkedEntry* entry,
                  std::optional<std::string_view> posixPattern, ExpansionContext& context, std::string& report,
                  const FileIdentity* outputFile = nullptr);
