#include "targets/target_walker.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>

#include "match/match_name.h"

namespace {

/// Releases a tree at the end of the walk, however the walk ends.
struct DirTreeDeleter {
  void operator()(DirTree* tree) const { DirFree(tree); }
};

/// The standard error report, as perror writes it, for `prefix`.
void ReportError(const std::string& prefix, int error) {
  errno = error;
  std::perror(prefix.c_str());
}

bool MaskMatchesDirectory(const std::string& mask, std::string_view name, bool exactMask, bool utf8) {
  if (exactMask) return name == mask;
  // "*" and "*.*" take every name.
  if (mask == "*" || mask == "*.*") return true;
  unsigned flags = MATCH_STYLE_OS2 | MATCH_PATHNAME | MATCH_PERIOD | MATCH_IGNORECASE | MATCH_SLASH_ONLY;
  return MatchName(mask, name, utf8 ? flags | MATCH_UTF8 : flags) == 0;
}

}  // namespace

void VisitNodes(const DirNode* list, std::string& path, std::size_t prefixLength, const std::string& mask,
                const WalkOptions& options, bool exactMask, const EntryVisitor& visitor) {
  // The visitor may change the buffer; every name is rebuilt from this copy.
  const std::string prefix = path.substr(0, prefixLength);
  for (const DirNode* entry = list; entry; entry = entry->next) {
    path.assign(prefix).append(entry->name);
    if (entry->statusError != 0) {
      // Without its status the entry has no size or time to judge: it is
      // reported and passed over, never taken for empty and old.
      if (options.statusReport)
        options.statusReport(path, entry->statusError);
      else
        ReportError(path, entry->statusError);
    } else {
      bool matches =
          (entry->attributes & ATTR_DIRECTORY) && MaskMatchesDirectory(mask, entry->name, exactMask, options.utf8);
      ReturnCode result = visitor(path, WalkedEntry{*entry, matches});
      if (result != ReturnCode::kOk) ErrorExit(result, path);
    }
    if (entry->readError != 0 || entry->subtree) path.assign(prefix).append(entry->name).push_back('/');
    if (entry->readError != 0) ReportError(path, entry->readError);
    if (entry->subtree) VisitNodes(entry->subtree, path, path.size(), mask, options, exactMask, visitor);
  }
}

void WalkTarget(const std::string& target, const WalkOptions& options, const EntryVisitor& visitor) {
  std::string path;

  const bool exact = options.exactName;
  std::size_t lastSeparator = target.find_last_of(exact ? "/" : "/\\");
  std::size_t baseStart = lastSeparator == std::string::npos ? 0 : lastSeparator + 1;
  bool baseIsWildcard = !exact && baseStart < target.size() && target[baseStart] == '*';

  std::string directory, mask;
  if (DirSplit(target, directory, mask, !exact) != 0) {
    ReportError(target, errno);
    return;
  }

  const char* sortKeys = options.recursion == Recursion::kDirectoriesFirst ? "fnest" : "Fnest";
  const bool needsStatus = options.needsStatus || SortNeedsStatus(sortKeys);

  // An exact name that is a directory stands for the directory, not for a
  // pattern: its mask is every entry, or below, its own name.
  bool exactMask = exact && !(mask == "*.*" && target.compare(baseStart, std::string::npos, "*.*") != 0);
  // Without -r a directory named as target stands for itself: its parent is
  // read for its name. With -r it stands for its contents.
  if (options.recursion == Recursion::kNone && mask == "*.*" && !baseIsWildcard && !exactMask && directory == "/") {
    // The root is listed in no parent: it is its own entry, named "/".
    DirNode root;
    path.assign(1, '/');
    if (DirReadSelf(path, needsStatus, root) != 0) {
      ReportError(path, errno);
      return;
    }
    VisitNodes(&root, path, 1, "*", options, false, visitor);
    return;
  }
  if (options.recursion == Recursion::kNone && mask == "*.*" && !baseIsWildcard && !exactMask) {
    exactMask = exact;
    std::size_t cut = directory.rfind('/');
    mask = directory.substr(cut + 1);
    // The path is already resolved: a name on disk may hold '\', so it is
    // not split again.
    directory.erase(cut == 0 ? 1 : cut);
  }

  path = directory;
  if (path.empty() || path.back() != '/') path.push_back('/');
  std::size_t prefixLength = path.size();

  DirReadOptions readOptions;
  readOptions.subtrees = options.recursion != Recursion::kNone;
  readOptions.utf8 = options.utf8;
  readOptions.status = needsStatus;
  readOptions.exactMask = exactMask;

  std::unique_ptr<DirTree, DirTreeDeleter> tree(DirRead(directory, mask, readOptions));
  if (!tree) {
    ReportError(path, errno);
    return;
  }
  DirSort(tree.get(), sortKeys);
  VisitNodes(DirFirst(tree.get()), path, prefixLength, mask, options, exactMask, visitor);
}
