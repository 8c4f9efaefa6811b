#pragma once
/// Turns one target name into the entries it stands for on disk.

#include <cstddef>
#include <string>

#include "targets/dir_tree.h"

/// Called with the full name of an entry (whose letters it may change in
/// place) and the entry.
using TargetCallback = int (*)(std::string& name, DirNode* entry);

/// Reads, sorts and visits the tree for `target`. 0, or the first negative
/// callback result; a positive one ends the run through ErrorExit. A target
/// or directory that cannot be read is reported on standard error and gives 0.
int WalkTarget(const std::string& target, TargetCallback callback);

/// Visits `list` and, depth-first, the subtrees below it: every entry is
/// handed to `callback` as `path` cut to `prefixLength` plus its name, a
/// directory before its contents. A directory matching `mask` is marked
/// NODE_MATCHED. 0, or the first negative callback result.
int VisitNodes(DirNode* list, std::string& path, std::size_t prefixLength, const std::string& mask,
               TargetCallback callback);
