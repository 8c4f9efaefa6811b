#pragma once
/// Whether one target is acted on.

#include <string>

#include "expand/macro_expander.h"
#include "targets/dir_tree.h"

/// Applies the filters (output self-skip, attributes, size, times, extended
/// attributes, -p pattern, excludes, kind) in order. Stores the entry's size
/// and time in `context`. `entry` is null for names not looked up on disk;
/// the tests that need an entry are then skipped.
bool TargetPasses(const std::string& name, const DirNode* entry, ExpansionContext& context);
