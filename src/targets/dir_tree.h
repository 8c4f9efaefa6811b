#pragma once
/// Reading directory trees into DirNode lists, sorting and freeing them.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/attributes.h"

/// What DirRead reads.
struct DirReadOptions {
  bool status = false;     ///< read size, time and permission of every entry
  bool subtrees = false;   ///< read every subdirectory too
  bool noDots = true;      ///< leave out "." and ".."
  bool exactMask = false;  ///< the mask is one exact name, not a pattern
  bool utf8 = false;       ///< names are UTF-8 (for the mask)
};

/// One entry of a directory. Nodes and names are owned by their DirTree.
struct DirNode {
  DirNode* next = nullptr;     ///< next entry of the same directory
  DirNode* subtree = nullptr;  ///< first entry inside this directory, if read
  std::string_view name;       ///< the entry's name, as stored on disk (NUL-terminated)
  std::int64_t size = 0;       ///< size in bytes (0 unless read with status)
  std::int64_t time = 0;       ///< last modification, seconds since 1970 (0 unless read with status)
  Attributes attributes = 0;   ///< ATTR_* bits
  /// Why this directory's contents could not be read with subtrees
  /// (an errno value); 0 when they were read.
  int readError = 0;
  /// Why the entry's status could not be read when it was asked for (an
  /// errno value); its size and time are then unknown. 0 otherwise.
  int statusError = 0;
};

/// The listing of one directory, optionally with subtrees. Owns its nodes.
struct DirTree;

/// Splits `target` into an absolute directory and a mask. 0, or -1 with
/// errno set.
/// With `backslashSeparates` false a '\' is part of a name.
int DirSplit(const std::string& target, std::string& directory, std::string& mask, bool backslashSeparates = true);

/// Lists `directory` for `mask`: every directory, and the other entries
/// whose names match the mask. Null with errno set on failure.
/// A subdirectory that cannot be read is kept, without contents, with its
/// readError set. An interrupt while it reads ends the read: InterruptedRun
/// is thrown.
DirTree* DirRead(const std::string& directory, const std::string& mask, const DirReadOptions& options);

/// Fills `node` with the kind, attributes and (with `status`) the size and
/// time of the directory `path` itself, for a directory that is listed in
/// no parent (the root). 0, or -1 with errno set when it cannot be opened;
/// a status that cannot be read leaves its statusError set.
int DirReadSelf(const std::string& path, bool status, DirNode& node);

/// The first entry of the top level, or null.
DirNode* DirFirst(DirTree* tree);

/// Reorders every level by the sort keys `order` ("Fnest" and the like).
void DirSort(DirTree* tree, const char* order);

/// True when sorting by `keys` can need the entries' sizes or
/// times: a size or time key comes before the first name key.
bool SortNeedsStatus(const char* keys);

/// Releases the tree and all its entries.
void DirFree(DirTree* tree);
