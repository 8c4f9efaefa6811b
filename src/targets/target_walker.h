#pragma once
/// Turns one target name into the entries it stands for on disk.

#include <string>

#include "targets/dir_tree.h"

/// Called with the full name of an entry (which it may change in place) and
/// the entry.
using TargetCallback = int (*)(std::string& name, DirNode* entry);

/// Reads, sorts and visits the tree for `target`. 0, or the first negative
/// callback result; a positive one ends the run through ErrorExit.
int WalkTarget(const std::string& target, TargetCallback callback);
