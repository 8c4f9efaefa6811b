#include "targets/target_walker.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "match/match_name.h"
#include "platform/directory.h"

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

/// Whether directories are matched against the mask: "*" and "*.*" take
/// every name.
bool MaskTakesAll(const std::string& mask) { return mask == "*" || mask == "*.*"; }

bool MaskMatchesDirectory(const std::string& mask, std::string_view name, bool takesAll, bool exactMask, bool utf8) {
  if (exactMask) return name == mask;
  if (takesAll) return true;
  unsigned flags = MATCH_STYLE_OS2 | MATCH_PATHNAME | MATCH_PERIOD | MATCH_IGNORECASE | MATCH_SLASH_ONLY;
  return MatchName(mask, name, utf8 ? flags | MATCH_UTF8 : flags) == 0;
}

/// What stays the same while one target is visited.
struct Visit {
  const std::string& mask;
  bool maskTakesAll;
  bool exactMask;  ///< the mask is one exact name
  const WalkOptions& options;
  const EntryVisitor& visitor;
  /// The directory prefix of every depth, ending in '/'; kept per depth so
  /// that the visitor may change the path buffer.
  std::vector<std::string> prefixes;

  /// Hands `node` on with `path` made of the prefix of `depth` and its name.
  void Hand(std::string& path, std::size_t depth, const DirNode& node) {
    path.assign(prefixes[depth]).append(node.name);
    if (node.statusError != 0) {
      // Without its status the entry has no size or time to judge: it is
      // reported and passed over, never taken for empty and old.
      if (options.statusReport)
        options.statusReport(path, node.statusError);
      else
        ReportError(path, node.statusError);
      return;
    }
    bool matches = (node.attributes & ATTR_DIRECTORY) &&
                   MaskMatchesDirectory(mask, node.name, maskTakesAll, exactMask, options.utf8);
    ReturnCode result = visitor(path, WalkedEntry{node, matches});
    if (result != ReturnCode::kOk) ErrorExit(result, path);
  }

  /// The prefix of the contents of `node` at `depth`, set as the prefix of
  /// the next depth and left in `path`.
  const std::string& EnterPrefix(std::string& path, std::size_t depth, std::string_view name) {
    if (prefixes.size() <= depth + 1) prefixes.resize(depth + 2);
    std::string& next = prefixes[depth + 1];
    next.assign(prefixes[depth]).append(name).push_back('/');
    path.assign(next);
    return next;
  }
};

/// Visits a tree read whole: each level in order, a directory's contents
/// right after it.
void VisitTree(Visit& visit, const DirTree* tree, std::span<const TreeNode> level, std::string& path,
               std::size_t depth) {
  for (const TreeNode& entry : level) {
    DirNode node = DirEntry(tree, entry);
    visit.Hand(path, depth, node);
    int error = DirReadError(tree, entry);
    std::span<const TreeNode> contents = DirSubtree(tree, entry);
    if (error == 0 && contents.empty()) continue;
    visit.EnterPrefix(path, depth, node.name);
    if (error != 0) ReportError(path, error);
    if (!contents.empty()) VisitTree(visit, tree, contents, path, depth + 1);
  }
}

/// A walk that reads each directory just before its entries are visited:
/// memory for one level per depth.
struct Stream {
  Visit& visit;
  DirLevelReader reader;
  /// One level per depth, kept for the next directory of that depth.
  std::vector<std::unique_ptr<DirLevel>> levels;

  DirLevel& LevelAt(std::size_t depth) {
    while (levels.size() <= depth) levels.push_back(std::make_unique<DirLevel>());
    return *levels[depth];
  }

  /// Visits the level read for `depth`, reading and visiting each
  /// directory's contents right after the directory.
  void VisitLevel(std::string& path, std::size_t depth) {
    const DirLevel& level = LevelAt(depth);
    for (const LevelEntry& entry : level.entries) {
      DirNode node = level.NodeOf(entry);
      visit.Hand(path, depth, node);
      if (!(node.attributes & ATTR_DIRECTORY) || !reader.options().subtrees) continue;
      // A directory's contents are read with the path that names it.
      const std::string& prefix = visit.EnterPrefix(path, depth, node.name);
      std::string directory(prefix, 0, prefix.size() - 1);
      // Directories stay open down to a depth that leaves the process
      // room for its other files; deeper ones open by their paths.
      constexpr std::size_t kOpenDepth = 64;
      DirLevel& contents = LevelAt(depth + 1);
      int error = SearchPathTooLong(directory, reader.mask())
                      ? ENAMETOOLONG
                      : reader.Read(directory, contents, levels[depth].get(), node.name.data(), depth + 1 < kOpenDepth);
      if (error != 0) {
        ReportError(prefix, error);
        continue;
      }
      if (!levels[depth + 1]->entries.empty()) VisitLevel(path, depth + 1);
    }
  }
};

}  // namespace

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
    const std::string all = "*";
    Visit visit{all, true, false, options, visitor, {path}};
    visit.Hand(path, 0, root);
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

  DirReadOptions readOptions;
  readOptions.subtrees = options.recursion != Recursion::kNone;
  readOptions.status = needsStatus;
  readOptions.utf8 = options.utf8;
  readOptions.exactMask = exactMask;

  Visit visit{mask, !exactMask && MaskTakesAll(mask), exactMask, options, visitor, {path}};
  if (options.streaming) {
    if (directory.size() > PathLimit() || SearchPathTooLong(directory, mask)) {
      ReportError(path, ENAMETOOLONG);
      return;
    }
    Stream stream{visit, DirLevelReader(mask, readOptions, sortKeys), {}};
    // An empty directory is the current one.
    int error =
        stream.reader.Read(directory.empty() ? std::string(".") : directory, stream.LevelAt(0), nullptr, nullptr, true);
    // A directory that does not exist holds nothing to list.
    if (error == ENOENT) return;
    if (error != 0) {
      ReportError(path, error);
      return;
    }
    stream.VisitLevel(path, 0);
    return;
  }
  // Commands may change the disk: the whole tree is read before the first.
  std::unique_ptr<DirTree, DirTreeDeleter> tree(DirRead(directory, mask, readOptions, sortKeys));
  if (!tree) {
    ReportError(path, errno);
    return;
  }
  VisitTree(visit, tree.get(), DirFirst(tree.get()), path, 0);
}
