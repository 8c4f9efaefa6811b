#include "targets/dir_tree.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/fatal_error.h"
#include "common/text.h"
#include "match/match_name.h"
#include "platform/dir_reader.h"
#include "platform/directory.h"
#include "platform/process.h"

/// Nodes and names live in blocks owned by the tree: a tree of a million
/// entries costs a few hundred allocations, not millions.
struct DirTree {
  DirNode* first = nullptr;
  std::vector<std::unique_ptr<DirNode[]>> nodeBlocks;
  std::size_t nodesLeft = 0;
  std::vector<std::unique_ptr<char[]>> nameBlocks;
  char* nameCursor = nullptr;
  std::size_t nameRoomLeft = 0;
};

namespace {

constexpr std::size_t kNodesPerBlock = 1024;
constexpr std::size_t kNameBlockSize = 64 * 1024;

DirNode* NewNode(DirTree& tree) {
  if (tree.nodesLeft == 0) {
    tree.nodeBlocks.push_back(std::make_unique<DirNode[]>(kNodesPerBlock));
    tree.nodesLeft = kNodesPerBlock;
  }
  return &tree.nodeBlocks.back()[kNodesPerBlock - tree.nodesLeft--];
}

/// A copy of `name` in the tree's name blocks, NUL-terminated.
std::string_view CopyName(DirTree& tree, std::string_view name) {
  if (name.size() + 1 > tree.nameRoomLeft) {
    std::size_t size = std::max(kNameBlockSize, name.size() + 1);
    tree.nameBlocks.push_back(std::make_unique<char[]>(size));
    tree.nameCursor = tree.nameBlocks.back().get();
    tree.nameRoomLeft = size;
  }
  char* copy = tree.nameCursor;
  std::memcpy(copy, name.data(), name.size());
  copy[name.size()] = '\0';
  tree.nameCursor += name.size() + 1;
  tree.nameRoomLeft -= name.size() + 1;
  return std::string_view(copy, name.size());
}

bool IsDots(std::string_view name) { return name == "." || name == ".."; }

/// What stays the same while one tree is read.
struct ReadState {
  DirTree& tree;
  const std::string& mask;
  const DirReadOptions& options;
  bool selectAll;           ///< the mask takes every entry: no matching needed
  DirectoryReader& reader;  ///< one directory open at a time, one buffer for all
};

Attributes AttributesOf(std::string_view name, EntryKind kind, bool statusKnown, const EntryStatus& status) {
  Attributes attributes = 0;
  if (kind == ENTRY_DIRECTORY) attributes |= ATTR_DIRECTORY;
  if (kind == ENTRY_OTHER) attributes |= ATTR_SYSTEM;
  if (!name.empty() && name.front() == '.') attributes |= ATTR_HIDDEN;
  if (statusKnown && !status.ownerWritable) attributes |= ATTR_READONLY;
  return attributes;
}

/// The search of a directory names the directory, a '/' and the mask: it
/// must fit the system's path limit.
bool SearchPathTooLong(const std::string& directory, const std::string& mask) {
  std::size_t separator = directory.empty() || directory.back() == '/' ? 0 : 1;
  return directory.size() + separator + mask.size() > PathLimit();
}

/// Reads the directory `path` into the list `first`, then (with
/// DIR_SUBTREES) every directory of it. 0, or the errno of this level's
/// failure. A subdirectory that cannot be read keeps its error and no
/// contents; the rest of the tree is read.
int ReadLevel(ReadState& state, std::string& path, DirNode*& first) {
  first = nullptr;
  DirectoryReader& reader = state.reader;
  if (!OpenDirectoryReader(reader, path)) return errno;
  DirNode** tail = &first;
  DirectoryEntry entry;
  int result;
  while ((result = NextDirectoryEntry(reader, entry)) > 0) {
    // A large tree takes long to read: an interrupt is seen while it is read.
    if (Interrupted()) throw InterruptedRun();
    if (state.options.noDots && IsDots(entry.name)) continue;
    EntryKind kind = entry.kind;
    EntryStatus status;
    bool statusKnown = false;
    int statusError = 0;
    // The status costs a system call per entry: only when this run needs it,
    // or when the listing does not tell the kind.
    if (state.options.status || kind == ENTRY_UNKNOWN) {
      if (ReadEntryStatus(reader, entry.name.data(), status)) {
        statusKnown = true;
        kind = status.kind;
      } else if (errno == ENOENT) {
        continue;  // removed since the listing
      } else {
        if (state.options.status) statusError = errno;
        if (kind == ENTRY_UNKNOWN) kind = ENTRY_FILE;
      }
    }
    if (kind != ENTRY_DIRECTORY && !state.selectAll &&
        (state.options.exactMask ? entry.name != state.mask
                                 : MatchName(state.mask, entry.name,
                                             MATCH_STYLE_OS2 | MATCH_IGNORECASE | MATCH_SLASH_ONLY |
                                                 (state.options.utf8 ? MATCH_UTF8 : 0)) != 0))
      continue;
    DirNode* node = NewNode(state.tree);
    node->name = CopyName(state.tree, entry.name);
    node->attributes = AttributesOf(entry.name, kind, statusKnown, status);
    node->statusError = statusError;
    if (statusKnown) {
      node->size = status.size;
      node->time = status.modified;
    }
    *tail = node;
    tail = &node->next;
  }
  int error = result < 0 ? errno : 0;
  CloseDirectoryReader(reader);
  if (error != 0) {
    first = nullptr;
    return error;
  }
  if (state.options.subtrees) {
    std::size_t base = path.size();
    for (DirNode* node = first; node; node = node->next) {
      if (!(node->attributes & ATTR_DIRECTORY) || IsDots(node->name)) continue;
      path.resize(base);
      if (path.back() != '/') path.push_back('/');
      path.append(node->name);
      int subError = SearchPathTooLong(path, state.mask) ? ENAMETOOLONG : ReadLevel(state, path, node->subtree);
      if (subError != 0) {
        node->subtree = nullptr;
        node->readError = subError;
      }
    }
    path.resize(base);
  }
  return 0;
}

// Sorting.

/// Names compare with ASCII letters folded to upper case first, and only
/// when that finds them equal, byte by byte.
int CompareText(std::string_view a, std::string_view b) {
  std::size_t length = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < length; ++i) {
    auto x = static_cast<unsigned char>(AsciiUpper(a[i]));
    auto y = static_cast<unsigned char>(AsciiUpper(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int exact = a.compare(b);
  return exact < 0 ? -1 : exact > 0 ? 1 : 0;
}

/// From the last '.', unless that '.' starts the name.
std::string_view ExtensionOf(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot);
}

template <typename T>
int CompareNumbers(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

bool IsDirectory(const DirNode* node) { return (node->attributes & ATTR_DIRECTORY) != 0; }

/// Ascending order of an extension, size or time key (the kind and name keys
/// are compared on the sort items themselves).
int CompareByKey(char key, const DirNode* a, const DirNode* b) {
  switch (AsciiUpper(key)) {
    case 'E':
      return CompareText(ExtensionOf(a->name), ExtensionOf(b->name));
    case 'S':
      return CompareNumbers(a->size, b->size);
    case 'T':
      return CompareNumbers(a->time, b->time);
    default:
      return 0;
  }
}

bool IsSortKey(char key) { return key != '\0' && std::strchr("fFnNeEsStT", key) != nullptr; }

/// One entry while its level is sorted, with the first 16 bytes of its name
/// folded to upper case and packed so that integer order is name order:
/// most comparisons end there without touching the names.
struct SortItem {
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  DirNode* node = nullptr;
  bool directory = false;  ///< kept here: the kind key then needs no node
};

/// Eight bytes of `name` from `start`, zero-padded (names hold no NUL, so a
/// shorter name sorts first), ASCII letters folded to upper case eight at a
/// time, packed so that the first byte is the most significant.
std::uint64_t PackFolded(std::string_view name, std::size_t start) {
  unsigned char bytes[8] = {};
  if (start < name.size()) std::memcpy(bytes, name.data() + start, std::min<std::size_t>(8, name.size() - start));
  std::uint64_t word;
  std::memcpy(&word, bytes, 8);
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  std::uint64_t low7 = word & (0x7F * kOnes);
  std::uint64_t atLeastA = low7 + (0x80 - 'a') * kOnes;    // high bit: byte >= 'a'
  std::uint64_t aboveZ = low7 + (0x80 - 'z' - 1) * kOnes;  // high bit: byte > 'z'
  std::uint64_t lower = atLeastA & ~aboveZ & ~word & (0x80 * kOnes);
  word -= lower >> 2;  // 0x80 >> 2 is the distance from 'a' to 'A'
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

int CompareNames(const SortItem& a, const SortItem& b) {
  if (a.head != b.head) return a.head < b.head ? -1 : 1;
  if (a.tail != b.tail) return a.tail < b.tail ? -1 : 1;
  return CompareText(a.node->name, b.node->name);
}

void SortLevel(DirNode*& first, const std::string& keys, std::vector<SortItem>& scratch) {
  scratch.clear();
  for (DirNode* node = first; node; node = node->next)
    scratch.push_back(SortItem{PackFolded(node->name, 0), PackFolded(node->name, 8), node, IsDirectory(node)});
  auto byKeys = [&keys](const SortItem& a, const SortItem& b, std::size_t from) {
    for (std::size_t i = from; i < keys.size(); ++i) {
      char key = keys[i];
      int order;
      switch (key) {
        case 'f':
        case 'F':
          order = CompareNumbers(!a.directory, !b.directory);
          break;
        case 'n':
        case 'N':
          order = CompareNames(a, b);
          break;
        default:
          order = CompareByKey(key, a.node, b.node);
          break;
      }
      if (order != 0) return (key >= 'a' && key <= 'z') ? order < 0 : order > 0;
    }
    return false;
  };
  // The walker's kind-then-name orders get a comparison without the key loop.
  if (keys.size() >= 2 && AsciiUpper(keys[0]) == 'F' && AsciiUpper(keys[1]) == 'N') {
    bool directoriesFirst = keys[0] == 'f', ascending = keys[1] == 'n';
    std::sort(scratch.begin(), scratch.end(), [&](const SortItem& a, const SortItem& b) {
      if (a.directory != b.directory) return a.directory == directoriesFirst;
      int order = CompareNames(a, b);
      if (order != 0) return ascending ? order < 0 : order > 0;
      return byKeys(a, b, 2);
    });
  } else {
    std::sort(scratch.begin(), scratch.end(), [&](const SortItem& a, const SortItem& b) { return byKeys(a, b, 0); });
  }
  DirNode** tail = &first;
  for (const SortItem& item : scratch) {
    *tail = item.node;
    tail = &item.node->next;
  }
  *tail = nullptr;
  // The scratch list is free again before the subtrees use it.
  for (DirNode* node = first; node; node = node->next)
    if (node->subtree) SortLevel(node->subtree, keys, scratch);
}

}  // namespace

int DirSplit(const std::string& target, std::string& directory, std::string& mask, bool backslashSeparates) {
  std::string rest = target.empty() ? std::string(".") : target;
  // Typed names may use '\' as a separator.
  if (backslashSeparates) std::replace(rest.begin(), rest.end(), '\\', '/');
  if (rest.size() > PathLimit()) {
    errno = ENAMETOOLONG;
    return -1;
  }
  if (std::optional<std::string> whole = ResolveDirectoryPath(rest)) {
    directory = std::move(*whole);
    mask = "*.*";
    return 0;
  }
  std::size_t separator = rest.rfind('/');
  std::string dirPart;
  if (separator == std::string::npos) {
    dirPart = ".";
    mask = rest;
  } else {
    dirPart = separator == 0 ? std::string("/") : rest.substr(0, separator);
    mask = rest.substr(separator + 1);
  }
  if (mask.empty()) mask = "*.*";
  std::optional<std::string> resolved = ResolveDirectoryPath(dirPart);
  if (!resolved) return -1;
  if (mask == "..") {
    errno = EINVAL;
    return -1;
  }
  directory = std::move(*resolved);
  return 0;
}

DirTree* DirRead(const std::string& directory, const std::string& mask, const DirReadOptions& options) {
  if (directory.size() > PathLimit() || SearchPathTooLong(directory, mask)) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  DirectoryReader reader;
  try {
    auto tree = std::make_unique<DirTree>();
    ReadState state{*tree, mask, options, !options.exactMask && (mask == "*.*" || mask == "*"), reader};
    // An empty directory is the current one.
    std::string path = directory.empty() ? std::string(".") : directory;
    int error = ReadLevel(state, path, tree->first);
    // A directory that does not exist holds nothing to list.
    if (error != 0 && error != ENOENT) {
      errno = error;
      return nullptr;
    }
    return tree.release();
  } catch (const std::bad_alloc&) {
    CloseDirectoryReader(reader);
    errno = ENOMEM;
    return nullptr;
  } catch (const InterruptedRun&) {
    CloseDirectoryReader(reader);
    throw;
  }
}

int DirReadSelf(const std::string& path, bool status, DirNode& node) {
  node.attributes = ATTR_DIRECTORY;
  if (!status) return 0;
  DirectoryReader reader;
  if (!OpenDirectoryReader(reader, path)) return -1;
  EntryStatus read;
  if (ReadEntryStatus(reader, ".", read)) {
    node.size = read.size;
    node.time = read.modified;
    if (!read.ownerWritable) node.attributes |= ATTR_READONLY;
  } else {
    node.statusError = errno;
  }
  CloseDirectoryReader(reader);
  return 0;
}

DirNode* DirFirst(DirTree* tree) { return tree ? tree->first : nullptr; }

void DirSort(DirTree* tree, const char* order) {
  if (!tree || !tree->first || !order) return;
  std::string keys;
  for (const char* key = order; *key; ++key)
    if (IsSortKey(*key)) keys.push_back(*key);
  std::vector<SortItem> scratch;
  try {
    SortLevel(tree->first, keys, scratch);
  } catch (const std::bad_alloc&) {
    // Out of memory for the scratch list: the levels not yet sorted keep
    // the order they were read in.
  }
}

bool SortNeedsStatus(const char* keys) {
  for (const char* key = keys; key && *key; ++key) {
    char upper = AsciiUpper(*key);
    // Names are unique within a directory: after a name key nothing decides.
    if (upper == 'N') return false;
    if (upper == 'S' || upper == 'T') return true;
  }
  return false;
}

void DirFree(DirTree* tree) { delete tree; }
