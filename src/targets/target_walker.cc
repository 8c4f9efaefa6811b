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

bool MaskMatchesDirectory(const std::string& mask, bool takesAll, std::string_view name) {
  if (takesAll) return true;
  return MatchName(mask, name, MATCH_STYLE_OS2 | MATCH_PATHNAME | MATCH_PERIOD | MATCH_IGNORECASE | MATCH_SLASH_ONLY) ==
         0;
}

/// What stays the same while one target is visited.
struct Visit {
  const std::string& mask;
  bool maskTakesAll;
  const EntryVisitor& visitor;
  /// The directory prefix of every depth, ending in '/'; kept per depth so
  /// that the visitor may change the path buffer.
  std::vector<std::string> prefixes;

  /// Hands `node` on with `path` made of the prefix of `depth` and its name.
  void Hand(std::string& path, std::size_t depth, const DirNode& node) {
    path.assign(prefixes[depth]).append(node.name);
    bool matches = (node.attributes & ATTR_DIRECTORY) && MaskMatchesDirectory(mask, maskTakesAll, node.name);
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

  std::size_t lastSeparator = target.find_last_of("/\\");
  std::size_t baseStart = lastSeparator == std::string::npos ? 0 : lastSeparator + 1;
  bool baseIsWildcard = baseStart < target.size() && target[baseStart] == '*';

  std::string directory, mask;
  if (DirSplit(target, directory, mask) != 0) {
    ReportError(target, errno);
    return;
  }

  // Without -r a directory named as target stands for itself: its parent is
  // read for its name. With -r it stands for its contents.
  if (options.recursion == Recursion::kNone && mask == "*.*" && !baseIsWildcard) {
    std::size_t cut = directory.rfind('/');
    mask = directory.substr(cut + 1);
    // The path is already resolved: a name on disk may hold '\', so it is
    // not split again.
    directory.erase(cut == 0 ? 1 : cut);
  }

  path = directory;
  if (path.empty() || path.back() != '/') path.push_back('/');

  const char* sortKeys = options.recursion == Recursion::kDirectoriesFirst ? "fnest" : "Fnest";
  DirReadOptions readOptions;
  readOptions.subtrees = options.recursion != Recursion::kNone;
  readOptions.status = options.needsStatus;
  readOptions.directoryStatus = options.directoriesNeedStatus;

  Visit visit{mask, MaskTakesAll(mask), visitor, {path}};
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
