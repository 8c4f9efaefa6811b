#pragma once
/// Reading directory trees into DirNode lists, sorting and freeing them.

#include <cstdint>
#include <string>

constexpr int NODE_MATCHED = 4;          ///< a directory whose name matches the mask
constexpr int DIR_SUBTREES = 0x4000;     ///< read every subdirectory too
constexpr int DIR_NO_DOTS = 0x8000;      ///< leave out "." and ".."

/// One entry of a directory.
struct DirNode {
  DirNode* next = nullptr;      ///< next entry of the same directory
  DirNode* subtree = nullptr;   ///< first entry inside this directory, if read
  std::string name;             ///< the entry's name, as stored on disk
  std::int64_t size = 0;        ///< size in bytes
  int marks = 0;                ///< NODE_MATCHED, set by the walker
  std::int64_t time = 0;        ///< last modification, seconds since 1970
  std::uint8_t attributes = 0;  ///< ATTR_* bits
};

/// The listing of one directory, optionally with subtrees. Owns its nodes.
struct DirTree;

/// Splits `target` into an absolute directory and a mask. 0, or -1 with
/// errno set.
int DirSplit(const std::string& target, std::string& directory, std::string& mask);

/// Lists `directory` for `mask` (DIR_* flags). Null with errno set on failure.
DirTree* DirRead(const std::string& directory, const std::string& mask, int flags);

/// The first entry of the top level, or null.
DirNode* DirFirst(DirTree* tree);

/// Reorders every level by `specification` ("Fnest" and the like).
void DirSort(DirTree* tree, const char* specification);

/// Releases the tree and all its entries.
void DirFree(DirTree* tree);
