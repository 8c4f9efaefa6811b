#include "targets/target_walker.h"

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "cmdline/run_settings.h"
#include "driver/error_exit.h"
#include "targets/match_name.h"

namespace {

/// The tree being visited. Held here so that it stays reachable when a
/// callback ends the run through ErrorExit.
DirTree* visitedTree = nullptr;

/// The standard error report, as perror writes it, for `prefix`.
void ReportError(const std::string& prefix, int error) {
  errno = error;
  std::perror(prefix.c_str());
}

/// True when `text` holds the macro code `code` (with any modifiers).
bool UsesMacro(std::string_view text, char code) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    std::size_t j = i + 1;
    while (j < text.size() && std::string_view("lmux%").find(text[j]) != std::string_view::npos) ++j;
    if (j < text.size() && text[j] == code) return true;
  }
  return false;
}

/// Whether this run needs the size, time or permission bits of the entries:
/// a size, modification-time or read-only filter, a size or time in the
/// command or a setting, or a sort that can decide by them. Decided once,
/// before the tree is read.
bool RunNeedsEntryStatus(const char* sortKeys) {
  if (runSettings.minSize > 0 || runSettings.maxSize > 0) return true;
  const auto& modified = runSettings.timeLimits[TIME_MODIFIED];
  if (modified[LIMIT_AFTER] != 0 || modified[LIMIT_BEFORE] != 0) return true;
  if ((runSettings.attrRequired | runSettings.attrForbidden) & ATTR_READONLY) return true;
  std::string_view command = runSettings.commandTemplate;
  if (UsesMacro(command, 'T') || UsesMacro(command, 'B')) return true;
  for (const EnvSetting& setting : runSettings.envSettings)
    if (setting.expand && (UsesMacro(setting.text, 'T') || UsesMacro(setting.text, 'B'))) return true;
  return SortNeedsStatus(sortKeys);
}

bool MaskMatchesDirectory(const std::string& mask, std::string_view name) {
  // "*" and "*.*" take every name.
  if (mask == "*" || mask == "*.*") return true;
  return MatchName(mask, name, MATCH_STYLE_OS2 | MATCH_PATHNAME | MATCH_PERIOD | MATCH_IGNORECASE | MATCH_SLASH_ONLY) == 0;
}

}  // namespace

int VisitNodes(DirNode* list, std::string& path, std::size_t prefixLength, const std::string& mask,
               TargetCallback callback) {
  // The callback may change the buffer; every name is rebuilt from this copy.
  const std::string prefix = path.substr(0, prefixLength);
  for (DirNode* entry = list; entry; entry = entry->next) {
    path.assign(prefix).append(entry->name);
    entry->marks = 0;
    if ((entry->attributes & ATTR_DIRECTORY) && MaskMatchesDirectory(mask, entry->name)) entry->marks = NODE_MATCHED;
    int result = callback(path, entry);
    if (result > 0) ErrorExit(result, path);
    if (result < 0) return result;
    if (entry->readError != 0 || entry->subtree) path.assign(prefix).append(entry->name).push_back('/');
    if (entry->readError != 0) ReportError(path, entry->readError);
    if (entry->subtree) {
      result = VisitNodes(entry->subtree, path, path.size(), mask, callback);
      if (result < 0) return result;
    }
  }
  return 0;
}

int WalkTarget(const std::string& target, TargetCallback callback) {
  std::string path;
  if (target.empty()) return callback(path, nullptr);

  std::size_t lastSeparator = target.find_last_of("/\\");
  std::size_t baseStart = lastSeparator == std::string::npos ? 0 : lastSeparator + 1;
  bool baseIsWildcard = baseStart < target.size() && target[baseStart] == '*';

  std::string directory, mask;
  if (DirSplit(target, directory, mask) != 0) {
    ReportError(target, errno);
    return 0;
  }

  // Without -r a directory named as target stands for itself: its parent is
  // read for its name. With -r it stands for its contents.
  if (runSettings.recursion == 0 && mask == "*.*" && !baseIsWildcard) {
    std::size_t cut = directory.rfind('/');
    mask = directory.substr(cut + 1);
    // The path is already resolved: a name on disk may hold '\', so it is
    // not split again.
    directory.erase(cut == 0 ? 1 : cut);
  }

  path = directory;
  if (path.empty() || path.back() != '/') path.push_back('/');
  std::size_t prefixLength = path.size();

  const char* sortKeys = runSettings.recursion == -1 ? "fnest" : "Fnest";
  int flags = DIR_NO_DOTS;
  if (runSettings.recursion != 0) flags |= DIR_SUBTREES;
  if (RunNeedsEntryStatus(sortKeys)) flags |= DIR_STATUS;

  DirTree* tree = DirRead(directory, mask, flags);
  if (!tree) {
    ReportError(path, errno);
    return 0;
  }
  DirSort(tree, sortKeys);
  DirTree* outerTree = visitedTree;
  visitedTree = tree;
  int result = VisitNodes(DirFirst(tree), path, prefixLength, mask, callback);
  visitedTree = outerTree;
  DirFree(tree);
  return result;
}
