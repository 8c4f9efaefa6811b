#include "walk/dir_tree.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/fatal_error.h"
#include "common/letter_case.h"
#include "common/text.h"
#include "match/match_name.h"
#include "platform/directory.h"
#include "platform/process.h"

namespace {

bool IsDots(std::string_view name) { return name == "." || name == ".."; }

/// The byte every name `pattern` matches begins with, as the matcher
/// compares it: -1 when the pattern does not fix one (a wildcard, or a
/// letter beyond ASCII whose case the matcher may fold).
int LeadByteOf(std::string_view pattern, const NameMatcher& matcher) {
  if (pattern.empty()) return -1;
  auto c = static_cast<unsigned char>(pattern.front());
  if (matcher.Os2Style() ? (c == '*' || c == '?') : (c == '*' || c == '?' || c == '[' || c == '\\')) return -1;
  if (c >= 0x80) return -1;
  return matcher.IgnoresCase() ? static_cast<unsigned char>(AsciiUpper(static_cast<char>(c))) : c;
}

Attributes AttributesOf(std::string_view name, EntryKind kind, bool statusKnown, const EntryStatus& status) {
  Attributes attributes = 0;
  if (kind == ENTRY_DIRECTORY) attributes |= ATTR_DIRECTORY;
  if (kind == ENTRY_OTHER) attributes |= ATTR_SYSTEM;
  if (!name.empty() && name.front() == '.') attributes |= ATTR_HIDDEN;
  if (statusKnown && !status.ownerWritable) attributes |= ATTR_READONLY;
  return attributes;
}

// Sorting.

int CompareExactly(std::string_view a, std::string_view b) {
  int order = a.compare(b);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

/// Names compare with letters folded to upper case first (ASCII letters;
/// with `utf8` the letters of every script), and only when that finds them
/// equal, byte by byte.
int CompareText(std::string_view a, std::string_view b, bool utf8) {
  std::size_t length = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < length; ++i) {
    auto x = static_cast<unsigned char>(AsciiUpper(a[i]));
    auto y = static_cast<unsigned char>(AsciiUpper(b[i]));
    // Up to here both names were ASCII, one byte a character: the rest is
    // compared as mapped characters.
    if (utf8 && (x | y) >= 0x80) {
      int order = CompareUpperMapped(a.substr(i), b.substr(i));
      return order != 0 ? (order < 0 ? -1 : 1) : CompareExactly(a, b);
    }
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return CompareExactly(a, b);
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

bool IsSortKey(char key) { return key != '\0' && std::strchr("fFnNeEsStT", key) != nullptr; }

std::string SortKeysOf(const char* order) {
  std::string keys;
  for (const char* key = order; key && *key; ++key)
    if (IsSortKey(*key)) keys.push_back(*key);
  return keys;
}

/// One entry while its level is sorted, with the first 16 bytes of its name
/// folded to upper case and packed so that integer order is name order:
/// most comparisons end there without touching the names. Small, since the
/// sort moves them; the rest is looked up by index when a key needs it.
struct SortItem {
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  std::uint32_t index = 0;  ///< the entry's place before the sort
  bool directory = false;
};

/// What the other keys compare, by the entry's place before the sort.
struct SortDetail {
  std::string_view name;
  std::int64_t size = 0;
  std::int64_t time = 0;
};

/// The items and details of one level.
struct SortList {
  std::vector<SortItem> items;
  std::vector<SortDetail> details;
  bool utf8 = false;  ///< names are UTF-8: letters of every script fold

  void Clear() {
    items.clear();
    details.clear();
  }
  void Add(std::string_view name, std::int64_t size, std::int64_t time, Attributes attributes);
};

/// Eight bytes of `name` from `start`, zero-padded (names hold no NUL, so a
/// shorter name sorts first), as they lie in memory.
std::uint64_t LoadEight(std::string_view name, std::size_t start) {
  unsigned char bytes[8] = {};
  if (start < name.size()) std::memcpy(bytes, name.data() + start, std::min<std::size_t>(8, name.size() - start));
  std::uint64_t word;
  std::memcpy(&word, bytes, 8);
  return word;
}

/// Eight loaded bytes packed so that the first byte is the most significant.
std::uint64_t InOrder(std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

/// Eight loaded bytes with ASCII letters folded to upper case eight at a
/// time, packed so that integer order is the order of the folded bytes.
std::uint64_t FoldedInOrder(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  std::uint64_t low7 = word & (0x7F * kOnes);
  std::uint64_t atLeastA = low7 + (0x80 - 'a') * kOnes;    // high bit: byte >= 'a'
  std::uint64_t aboveZ = low7 + (0x80 - 'z' - 1) * kOnes;  // high bit: byte > 'z'
  std::uint64_t lower = atLeastA & ~aboveZ & ~word & (0x80 * kOnes);
  word -= lower >> 2;  // 0x80 >> 2 is the distance from 'a' to 'A'
  return InOrder(word);
}

void SortList::Add(std::string_view name, std::int64_t size, std::int64_t time, Attributes attributes) {
  std::uint64_t head = LoadEight(name, 0), tail = LoadEight(name, 8);
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  if (utf8 && ((head | tail) & kHighBits) != 0) {
    // In a UTF-8 locale a head with a byte above 127 is packed from the name
    // mapped to upper case, the text the names compare by.
    char upper[16];
    UpperMappedHead(name, upper);
    head = InOrder(LoadEight(std::string_view(upper, 16), 0));
    tail = InOrder(LoadEight(std::string_view(upper, 16), 8));
  } else {
    head = FoldedInOrder(head);
    tail = FoldedInOrder(tail);
  }
  items.push_back(SortItem{head, tail, static_cast<std::uint32_t>(items.size()), (attributes & ATTR_DIRECTORY) != 0});
  details.push_back(SortDetail{name, size, time});
}

/// Sorts one level's items by `keys`.
void SortItems(SortList& list, const std::string& keys) {
  const std::vector<SortDetail>& details = list.details;
  const bool utf8 = list.utf8;
  auto compareNames = [&details, utf8](const SortItem& a, const SortItem& b) {
    if (a.head != b.head) return a.head < b.head ? -1 : 1;
    if (a.tail != b.tail) return a.tail < b.tail ? -1 : 1;
    return CompareText(details[a.index].name, details[b.index].name, utf8);
  };
  auto byKeys = [&](const SortItem& a, const SortItem& b, std::size_t from) {
    const SortDetail& x = details[a.index];
    const SortDetail& y = details[b.index];
    for (std::size_t i = from; i < keys.size(); ++i) {
      char key = keys[i];
      int order;
      switch (AsciiUpper(key)) {
        case 'F':
          order = CompareNumbers(!a.directory, !b.directory);
          break;
        case 'N':
          order = compareNames(a, b);
          break;
        case 'E':
          order = CompareText(ExtensionOf(x.name), ExtensionOf(y.name), utf8);
          break;
        case 'S':
          order = CompareNumbers(x.size, y.size);
          break;
        default:  // 'T'
          order = CompareNumbers(x.time, y.time);
          break;
      }
      if (order != 0) return (key >= 'a' && key <= 'z') ? order < 0 : order > 0;
    }
    return false;
  };
  std::vector<SortItem>& items = list.items;
  // The walker's kind-then-name orders get a comparison without the key loop.
  if (keys.size() >= 2 && AsciiUpper(keys[0]) == 'F' && AsciiUpper(keys[1]) == 'N') {
    bool directoriesFirst = keys[0] == 'f', ascending = keys[1] == 'n';
    std::sort(items.begin(), items.end(), [&](const SortItem& a, const SortItem& b) {
      if (a.directory != b.directory) return a.directory == directoriesFirst;
      // Most pairs are told apart by their packed heads.
      if (a.head != b.head) return (a.head < b.head) == ascending;
      if (a.tail != b.tail) return (a.tail < b.tail) == ascending;
      int order = CompareText(details[a.index].name, details[b.index].name, utf8);
      if (order != 0) return ascending ? order < 0 : order > 0;
      return byKeys(a, b, 2);
    });
  } else {
    std::sort(items.begin(), items.end(), [&](const SortItem& a, const SortItem& b) { return byKeys(a, b, 0); });
  }
}

}  // namespace

bool SearchPathTooLong(std::string_view directory, std::string_view mask) {
  std::size_t separator = directory.empty() || directory.back() == '/' ? 0 : 1;
  return directory.size() + separator + mask.size() > PathLimit();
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

// One level.

struct DirLevelReader::SortScratch {
  SortList list;
};

DirLevelReader::DirLevelReader(std::string mask, DirReadOptions options, const char* sortKeys)
    : mask_(std::move(mask)),
      options_(options),
      keys_(SortKeysOf(sortKeys)),
      selectAll_(!options_.exactMask && (mask_ == "*.*" || mask_ == "*")),
      scratch_(new SortScratch) {
  // Names and times are only needed when a key before the name key uses them.
  if (SortNeedsStatus(keys_.c_str())) options_.status = true;
  if (options_.pruneNames)
    for (const std::string& pattern : *options_.pruneNames)
      prunes_.push_back(PruneName{pattern, LeadByteOf(pattern, options_.prune)});
  const bool foldsCase = options_.prune.IgnoresCase();
  for (unsigned byte = 0; byte < 256; ++byte) {
    // A byte beyond ASCII may fold to an ASCII letter: the matcher decides.
    int lead = byte >= 0x80 ? -1
               : foldsCase  ? static_cast<unsigned char>(AsciiUpper(static_cast<char>(byte)))
                            : static_cast<int>(byte);
    for (const PruneName& prune : prunes_)
      if (prune.lead < 0 || lead < 0 || prune.lead == lead) pruneLeads_[byte] = true;
  }
}

bool DirLevelReader::Pruned(std::string_view name) const {
  if (name.empty() || !pruneLeads_[static_cast<unsigned char>(name.front())]) return false;
  for (const PruneName& prune : prunes_)
    if (options_.prune.Matches(prune.pattern, name)) return true;
  return false;
}

DirLevelReader::~DirLevelReader() {
  CloseDirectoryReader(reader_);
  delete scratch_;
}

int DirLevelReader::Read(const DirPlace& place, DirLevel& level, bool keep) {
  // Once per directory, and per entry below: a large tree takes long to read.
  if (Interrupted()) throw InterruptedRun();
  level.entries.clear();
  level.names.clear();
  level.directory.Reset();
  DirLevel& target = keys_.empty() ? level : unsorted_;
  target.entries.clear();
  target.names.clear();
  try {
    bool opened = place.fd < 0    ? OpenDirectoryReader(reader_, place.name)
                  : place.beneath ? OpenDirectoryReaderBeneath(reader_, place.fd, place.name)
                                  : OpenDirectoryReaderAt(reader_, place.fd, place.name);
    if (!opened) return errno;
    if (options_.oneFileSystem && place.fd >= 0) {
      std::uint64_t device = 0;
      if (!OpenDirectoryDevice(reader_, device)) {
        int error = errno;
        CloseDirectoryReader(reader_);
        return error;
      }
      if (device != options_.device) {
        CloseDirectoryReader(reader_);
        return kOtherFileSystem;
      }
    }
    const bool prune = !prunes_.empty();
    DirectoryEntry entry;
    int result;
    while ((result = NextDirectoryEntry(reader_, entry)) > 0) {
      // A large directory takes long to read: an interrupt is seen while it
      // is read.
      if (Interrupted()) throw InterruptedRun();
      if (options_.noDots && IsDots(entry.name)) continue;
      if (prune && Pruned(entry.name)) continue;
      EntryKind kind = entry.kind;
      EntryStatus status;
      bool statusKnown = false;
      int statusError = 0;
      // The status costs a system call per entry: only when this run needs
      // it, or when the listing does not tell the kind.
      if (options_.status || kind == ENTRY_UNKNOWN) {
        if (ReadEntryStatus(reader_, entry.name.data(), status)) {
          statusKnown = true;
          kind = status.kind;
        } else if (errno == ENOENT) {
          continue;  // removed since the listing
        } else {
          // Reported, naming the entry, where the walk reaches it.
          if (options_.status) statusError = errno;
          if (kind == ENTRY_UNKNOWN) kind = ENTRY_FILE;
        }
      }
      if (kind != ENTRY_DIRECTORY && !selectAll_ &&
          (options_.exactMask ? entry.name != mask_ : !options_.mask.Matches(mask_, entry.name)))
        continue;
      LevelEntry added;
      added.nameOffset = static_cast<std::uint32_t>(target.names.size());
      added.nameLength = static_cast<std::uint16_t>(entry.name.size());
      added.attributes = AttributesOf(entry.name, kind, statusKnown, status);
      added.SetStatusError(statusError);
      added.inode = entry.inode;
      if (statusKnown) {
        added.size = status.size;
        added.time = status.modified;
      }
      target.names.insert(target.names.end(), entry.name.begin(), entry.name.end());
      target.names.push_back('\0');
      target.entries.push_back(added);
    }
    int error = result < 0 ? errno : 0;
    if (keep && error == 0)
      KeepDirectory(reader_, level.directory);
    else
      CloseDirectoryReader(reader_);
    if (error != 0) {
      target.entries.clear();
      target.names.clear();
      return error;
    }
    if (keys_.empty()) return 0;
    // Sorted into `level`; the names stay where they were read.
    SortList& list = scratch_->list;
    list.Clear();
    list.utf8 = options_.utf8;
    for (const LevelEntry& e : target.entries) list.Add(target.NameOf(e), e.size, e.time, e.attributes);
    SortItems(list, keys_);
    level.entries.reserve(list.items.size());
    for (const SortItem& item : list.items) level.entries.push_back(target.entries[item.index]);
    level.names.swap(target.names);
    return 0;
  } catch (const std::bad_alloc&) {
    CloseDirectoryReader(reader_);
    level.entries.clear();
    level.names.clear();
    return ENOMEM;
  }
}

// Whole trees.

namespace {

constexpr unsigned kChunkBits = 16;
constexpr std::size_t kChunkNodes = std::size_t{1} << kChunkBits;
constexpr std::size_t kNameBlockSize = std::size_t{1} << 16;

}  // namespace

/// Nodes live in chunks of 65536, each level inside one chunk (a level
/// larger than a chunk gets consecutive chunks of one allocation); names in
/// blocks of 64 KiB. A node names its contents and its name by 32-bit
/// indexes, so a million entries cost 32 MB and a few dozen allocations.
struct DirTree {
  std::vector<std::unique_ptr<TreeNode[]>> allocations;
  std::vector<TreeNode*> chunks;  ///< by index >> 16
  std::size_t chunkUsed = kChunkNodes;
  std::vector<std::unique_ptr<char[]>> nameBlocks;
  std::size_t nameUsed = kNameBlockSize;
  std::uint32_t topFirst = 0;
  std::uint32_t topCount = 0;
  bool utf8 = false;  ///< names are UTF-8, as read
  /// What a directory holds: only directories have a record, so the nodes
  /// of files carry none of this.
  struct Contents {
    std::uint32_t first = 0;  ///< index of the first entry; 0: none
    std::uint32_t count = 0;
    int readError = 0;  ///< why the contents could not be read; 0 when they were
  };
  std::vector<Contents> contents;

  void SetContents(std::uint32_t index, const Contents& record) {
    contents.push_back(record);
    At(index)->contents = static_cast<std::uint32_t>(contents.size());
  }

  TreeNode* At(std::uint32_t index) const { return chunks[index >> kChunkBits] + (index & (kChunkNodes - 1)); }

  /// Room for a level of `count` nodes; gives the index of the first.
  std::uint32_t AddLevel(std::size_t count) {
    if (count <= kChunkNodes - chunkUsed) {
      std::uint32_t first = static_cast<std::uint32_t>(((chunks.size() - 1) << kChunkBits) + chunkUsed);
      chunkUsed += count;
      return first;
    }
    // Index 0 stands for "no contents": it is never handed out.
    std::size_t skip = chunks.empty() ? 1 : 0;
    std::size_t needed = count + skip;
    std::size_t chunkCount = (needed + kChunkNodes - 1) / kChunkNodes;
    if (chunks.size() + chunkCount > (std::size_t{1} << (32 - kChunkBits))) throw std::bad_alloc();
    // Left uninitialised: every node is written when its level is stored.
    allocations.push_back(std::make_unique_for_overwrite<TreeNode[]>(chunkCount * kChunkNodes));
    TreeNode* base = allocations.back().get();
    auto first = static_cast<std::uint32_t>((chunks.size() << kChunkBits) + skip);
    for (std::size_t i = 0; i < chunkCount; ++i) chunks.push_back(base + i * kChunkNodes);
    chunkUsed = needed - (chunkCount - 1) * kChunkNodes;
    return first;
  }

  std::uint32_t AddName(std::string_view name) {
    if (name.size() + 1 > kNameBlockSize - nameUsed) {
      if (nameBlocks.size() >= (std::size_t{1} << 16)) throw std::bad_alloc();
      nameBlocks.push_back(std::make_unique_for_overwrite<char[]>(kNameBlockSize));
      nameUsed = 0;
    }
    char* copy = nameBlocks.back().get() + nameUsed;
    std::memcpy(copy, name.data(), name.size());
    copy[name.size()] = '\0';
    auto ref = static_cast<std::uint32_t>(((nameBlocks.size() - 1) << 16) | nameUsed);
    nameUsed += name.size() + 1;
    return ref;
  }

  std::string_view Name(const TreeNode& node) const {
    return std::string_view(nameBlocks[node.nameRef >> 16].get() + (node.nameRef & 0xFFFF), node.nameLength);
  }
};

namespace {

/// Stores `level` as one array; gives the index of its first node.
std::uint32_t StoreLevel(DirTree& tree, const DirLevel& level) {
  if (level.entries.empty()) return 0;
  std::uint32_t first = tree.AddLevel(level.entries.size());
  TreeNode* nodes = tree.At(first);
  for (std::size_t i = 0; i < level.entries.size(); ++i) {
    const LevelEntry& entry = level.entries[i];
    TreeNode& node = nodes[i];
    node = TreeNode{};
    node.SetSize(entry.size);
    node.SetTime(entry.time);
    node.nameRef = tree.AddName(level.NameOf(entry));
    node.nameLength = entry.nameLength;
    node.attributes = entry.attributes;
    node.statusError = entry.statusError;
  }
  return first;
}

/// One level of the tree being read: the directories of its entries are
/// read in turn, each right after the one before with all it holds.
struct ReadFrame {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  std::uint32_t next = 0;      ///< the entry looked at next
  std::size_t pathLength = 0;  ///< the length of the level's directory path
  /// The level's directory, open while its directories are read (down to
  /// kOpenLevels).
  DirectoryHandle directory;
};

/// Reads the contents of every directory below the top level into the
/// tree, depth-first in each level's order, with a stack of levels instead
/// of recursion. Each directory is opened inside its parent without
/// following a symlink; below kOpenLevels, where the parents are no longer
/// kept open, below the deepest open one the same way.
void ReadSubtrees(DirTree& tree, DirLevelReader& reader, DirLevel& scratch, std::string& path, DirectoryHandle top) {
  const std::size_t depthLimit = reader.options().depthLimit;
  std::vector<ReadFrame> frames;
  frames.push_back(ReadFrame{tree.topFirst, tree.topCount, 0, path.size(), std::move(top)});
  std::string relative;
  while (!frames.empty()) {
    ReadFrame& frame = frames.back();
    if (frame.next == frame.count || frames.size() > depthLimit) {
      frames.pop_back();
      continue;
    }
    std::uint32_t index = frame.first + frame.next++;
    // The node is looked up again each time: nothing moves, but the chunk
    // table may grow.
    const TreeNode* node = tree.At(index);
    if (!(node->attributes & ATTR_DIRECTORY) || IsDots(tree.Name(*node))) continue;
    path.resize(frame.pathLength);
    if (path.back() != '/') path.push_back('/');
    path.append(tree.Name(*node));
    DirPlace place;
    if (frame.directory.IsOpen()) {
      place = DirPlace{frame.directory.fd(), tree.Name(*node).data(), false};
    } else {
      const ReadFrame& anchor = frames[kOpenLevels - 1];
      relative.assign(path, anchor.pathLength + 1);
      place = DirPlace{anchor.directory.fd(), relative.c_str(), true};
    }
    bool keep = frames.size() < kOpenLevels;
    int error = SearchPathTooLong(path, reader.mask()) ? ENAMETOOLONG : reader.Read(place, scratch, keep);
    if (error == kOtherFileSystem) continue;
    if (error != 0) {
      tree.SetContents(index, DirTree::Contents{0, 0, error});
      continue;
    }
    std::uint32_t subFirst = StoreLevel(tree, scratch);
    auto subCount = static_cast<std::uint32_t>(scratch.entries.size());
    if (subCount == 0) continue;
    tree.SetContents(index, DirTree::Contents{subFirst, subCount, 0});
    // `frame` may move with the stack.
    frames.push_back(ReadFrame{subFirst, subCount, 0, path.size(), std::move(scratch.directory)});
  }
}

}  // namespace

DirTree* DirRead(const std::string& directory, const std::string& mask, const DirReadOptions& options,
                 const char* sortKeys) {
  if (directory.size() > PathLimit() || SearchPathTooLong(directory, mask)) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  try {
    auto tree = std::make_unique<DirTree>();
    tree->utf8 = options.utf8;
    DirLevelReader reader(mask, options, sortKeys);
    DirLevel scratch;
    // An empty directory is the current one.
    std::string path = directory.empty() ? std::string(".") : directory;
    int error = reader.Read(DirPlace{-1, path.c_str(), false}, scratch, options.subtrees);
    // A directory that does not exist holds nothing to list.
    if (error == ENOENT) return tree.release();
    if (error != 0) {
      errno = error;
      return nullptr;
    }
    tree->topFirst = StoreLevel(*tree, scratch);
    tree->topCount = static_cast<std::uint32_t>(scratch.entries.size());
    if (options.subtrees && tree->topCount != 0)
      ReadSubtrees(*tree, reader, scratch, path, std::move(scratch.directory));
    return tree.release();
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return nullptr;
  }
}

std::span<const TreeNode> DirFirst(const DirTree* tree) {
  if (!tree || tree->topCount == 0) return {};
  return std::span<const TreeNode>(tree->At(tree->topFirst), tree->topCount);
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

std::span<const TreeNode> DirSubtree(const DirTree* tree, const TreeNode& node) {
  if (node.contents == 0) return {};
  const DirTree::Contents& record = tree->contents[node.contents - 1];
  if (record.count == 0) return {};
  return std::span<const TreeNode>(tree->At(record.first), record.count);
}

std::string_view DirName(const DirTree* tree, const TreeNode& node) { return tree->Name(node); }

int DirReadError(const DirTree* tree, const TreeNode& node) {
  return node.contents == 0 ? 0 : tree->contents[node.contents - 1].readError;
}

DirNode DirEntry(const DirTree* tree, const TreeNode& node) {
  return DirNode{tree->Name(node), node.Size(), node.Time(), node.attributes, node.statusError};
}

namespace {

/// Sorts every level from the one at `first`, with a list of levels still
/// to sort instead of recursion.
void SortTreeLevels(DirTree& tree, std::uint32_t first, std::uint32_t count, const std::string& keys, SortList& list,
                    std::vector<TreeNode>& copy) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pending{{first, count}};
  while (!pending.empty()) {
    auto [levelFirst, levelCount] = pending.back();
    pending.pop_back();
    if (levelCount == 0) continue;
    TreeNode* nodes = tree.At(levelFirst);
    list.Clear();
    for (std::uint32_t i = 0; i < levelCount; ++i)
      list.Add(tree.Name(nodes[i]), nodes[i].Size(), nodes[i].Time(), nodes[i].attributes);
    SortItems(list, keys);
    // A node takes its contents record with it.
    copy.assign(nodes, nodes + levelCount);
    for (std::uint32_t i = 0; i < levelCount; ++i) nodes[i] = copy[list.items[i].index];
    for (std::uint32_t i = 0; i < levelCount; ++i) {
      const TreeNode& node = nodes[i];
      if (node.contents == 0) continue;
      const DirTree::Contents& record = tree.contents[node.contents - 1];
      pending.emplace_back(record.first, record.count);
    }
  }
}

}  // namespace

void DirSort(DirTree* tree, const char* order) {
  if (!tree || tree->topCount == 0 || !order) return;
  SortList list;
  list.utf8 = tree->utf8;
  std::vector<TreeNode> copy;
  try {
    SortTreeLevels(*tree, tree->topFirst, tree->topCount, SortKeysOf(order), list, copy);
  } catch (const std::bad_alloc&) {
    // Out of memory for the scratch lists: the levels not yet sorted keep
    // their order.
  }
}

void DirFree(DirTree* tree) { delete tree; }
