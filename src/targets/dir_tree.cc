#include "targets/dir_tree.h"

#include <cerrno>

// Placeholder until the tree reader lands.
struct DirTree {
  DirNode* first = nullptr;
};

int DirSplit(const std::string&, std::string&, std::string&) {
  errno = ENOSYS;
  return -1;
}
DirTree* DirRead(const std::string&, const std::string&, int) { return new DirTree; }
DirNode* DirFirst(DirTree* tree) { return tree ? tree->first : nullptr; }
void DirSort(DirTree*, const char*) {}
void DirFree(DirTree* tree) { delete tree; }
