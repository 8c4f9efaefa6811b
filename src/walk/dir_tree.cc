#include "walk/dir_tree.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>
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
  /// With `padded`, 16 bytes can be read from the name's start, whatever
  /// its length: its head is loaded without copying it byte by byte.
  void Add(std::string_view name, std::int64_t size, std::int64_t time, Attributes attributes, bool padded = false);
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

/// As LoadEight, from a name with 16 bytes readable from its start: one
/// load, the bytes past the name cleared.
std::uint64_t LoadEightPadded(std::string_view name, std::size_t start) {
  std::uint64_t word;
  std::memcpy(&word, name.data() + start, 8);
  std::size_t kept = name.size() > start ? std::min<std::size_t>(8, name.size() - start) : 0;
  // The first `kept` bytes in memory; keeping none clears all.
  constexpr std::uint64_t kAll = ~std::uint64_t{0};
  std::uint64_t mask = kept == 8                                    ? kAll
                       : std::endian::native == std::endian::little ? (std::uint64_t{1} << (8 * kept)) - 1
                                                                    : ~(kAll >> (8 * kept));
  return word & mask;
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

void SortList::Add(std::string_view name, std::int64_t size, std::int64_t time, Attributes attributes,
                   bool padded) {
  std::uint64_t head = padded ? LoadEightPadded(name, 0) : LoadEight(name, 0);
  std::uint64_t tail = padded ? LoadEightPadded(name, 8) : LoadEight(name, 8);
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
  // The walker's kind-then-name orders: the kind splits the level in two,
  // each part sorted by name alone, without the key loop.
  if (keys.size() >= 2 && AsciiUpper(keys[0]) == 'F' && AsciiUpper(keys[1]) == 'N') {
    const bool directoriesFirst = keys[0] == 'f';
    auto second = std::partition(items.begin(), items.end(),
                                 [directoriesFirst](const SortItem& item) { return item.directory == directoriesFirst; });
    auto byName = [&](const SortItem& a, const SortItem& b, auto ascending) {
      // Most pairs are told apart by their packed heads.
      if (a.head != b.head) return (a.head < b.head) == ascending();
      if (a.tail != b.tail) return (a.tail < b.tail) == ascending();
      int order = CompareText(details[a.index].name, details[b.index].name, utf8);
      if (order != 0) return ascending() ? order < 0 : order > 0;
      return byKeys(a, b, 2);
    };
    auto sortPart = [&](auto from, auto to) {
      if (keys[1] == 'n')
        std::sort(from, to, [&](const SortItem& a, const SortItem& b) { return byName(a, b, std::true_type{}); });
      else
        std::sort(from, to, [&](const SortItem& a, const SortItem& b) { return byName(a, b, std::false_type{}); });
    };
    sortPart(items.begin(), second);
    sortPart(second, items.end());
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
    // Zeros after the last name, so that every name's head loads at once.
    constexpr std::size_t kPadding = 16;
    target.names.resize(target.names.size() + kPadding, '\0');
    for (const LevelEntry& e : target.entries) list.Add(target.NameOf(e), e.size, e.time, e.attributes, true);
    target.names.resize(target.names.size() - kPadding);
    SortItems(list, keys_);
    level.entries.resize(list.items.size());
    for (std::size_t i = 0; i < list.items.size(); ++i) level.entries[i] = target.entries[list.items[i].index];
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

/// Where one thread stores the levels it reads: the rest of its last run
/// of nodes and of its last block of names. Threads that read at once each
/// have their own, so that storing a level takes no lock.
struct TreeCursor {
  TreeNode* nodes = nullptr;  ///< the next free node
  std::size_t nodeIndex = 0;  ///< its index
  std::size_t nodesLeft = 0;
  char* names = nullptr;    ///< the next free byte of names
  std::size_t nameRef = 0;  ///< its reference
  std::size_t namesLeft = 0;
};

/// Nodes live in chunks of 65536, each level inside one chunk (a level
/// larger than a chunk gets consecutive chunks of one allocation); names in
/// blocks of 64 KiB. A node names its contents and its name by 32-bit
/// indexes, so a million entries cost 32 MB and a few dozen allocations.
struct DirTree {
  std::vector<std::unique_ptr<TreeNode[]>> allocations;
  std::vector<TreeNode*> chunks;  ///< by index >> 16
  std::vector<std::unique_ptr<char[]>> nameBlocks;
  /// Guards the tables above while threads that read at once grow them.
  /// Nothing looks nodes or names up through them until the read is done.
  std::mutex tables;
  TreeCursor cursor;  ///< the calling thread's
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

  void SetContents(TreeNode& node, const Contents& record) {
    contents.push_back(record);
    node.contents = static_cast<std::uint32_t>(contents.size());
  }

  TreeNode* At(std::uint32_t index) const { return chunks[index >> kChunkBits] + (index & (kChunkNodes - 1)); }

  /// Room for a level of `count` nodes from `at`; gives the first, whose
  /// index goes to `first`.
  TreeNode* AddLevel(TreeCursor& at, std::size_t count, std::uint32_t& first) {
    if (count > at.nodesLeft) NewNodes(at, count);
    TreeNode* nodes = at.nodes;
    first = static_cast<std::uint32_t>(at.nodeIndex);
    at.nodes += count;
    at.nodeIndex += count;
    at.nodesLeft -= count;
    return nodes;
  }

  std::uint32_t AddName(TreeCursor& at, std::string_view name) {
    if (name.size() + 1 > at.namesLeft) NewNames(at);
    std::memcpy(at.names, name.data(), name.size());
    at.names[name.size()] = '\0';
    auto ref = static_cast<std::uint32_t>(at.nameRef);
    at.names += name.size() + 1;
    at.nameRef += name.size() + 1;
    at.namesLeft -= name.size() + 1;
    return ref;
  }

  std::string_view Name(const TreeNode& node) const {
    return std::string_view(nameBlocks[node.nameRef >> 16].get() + (node.nameRef & 0xFFFF), node.nameLength);
  }

 private:
  /// Gives `at` a new run of chunks, room for at least `count` nodes.
  void NewNodes(TreeCursor& at, std::size_t count) {
    std::lock_guard<std::mutex> lock(tables);
    // Index 0 stands for "no contents": it is never handed out.
    std::size_t skip = chunks.empty() ? 1 : 0;
    std::size_t needed = count + skip;
    std::size_t chunkCount = (needed + kChunkNodes - 1) / kChunkNodes;
    if (chunks.size() + chunkCount > (std::size_t{1} << (32 - kChunkBits))) throw std::bad_alloc();
    // Left uninitialised: every node is written when its level is stored.
    allocations.push_back(std::make_unique_for_overwrite<TreeNode[]>(chunkCount * kChunkNodes));
    TreeNode* base = allocations.back().get();
    at.nodeIndex = (chunks.size() << kChunkBits) + skip;
    for (std::size_t i = 0; i < chunkCount; ++i) chunks.push_back(base + i * kChunkNodes);
    at.nodes = base + skip;
    at.nodesLeft = chunkCount * kChunkNodes - skip;
  }

  /// Gives `at` a new block of names.
  void NewNames(TreeCursor& at) {
    std::lock_guard<std::mutex> lock(tables);
    if (nameBlocks.size() >= (std::size_t{1} << 16)) throw std::bad_alloc();
    nameBlocks.push_back(std::make_unique_for_overwrite<char[]>(kNameBlockSize));
    at.names = nameBlocks.back().get();
    at.nameRef = (nameBlocks.size() - 1) << 16;
    at.namesLeft = kNameBlockSize;
  }
};

namespace {

/// Stores `level` as one array from `at`; gives its first node, whose index
/// goes to `first` (0 for an empty level).
TreeNode* StoreLevel(DirTree& tree, TreeCursor& at, const DirLevel& level, std::uint32_t& first) {
  first = 0;
  if (level.entries.empty()) return nullptr;
  TreeNode* nodes = tree.AddLevel(at, level.entries.size(), first);
  for (std::size_t i = 0; i < level.entries.size(); ++i) {
    const LevelEntry& entry = level.entries[i];
    TreeNode& node = nodes[i];
    node = TreeNode{};
    node.SetSize(entry.size);
    node.SetTime(entry.time);
    node.nameRef = tree.AddName(at, level.NameOf(entry));
    node.nameLength = entry.nameLength;
    node.attributes = entry.attributes;
    node.statusError = entry.statusError;
  }
  return nodes;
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
      tree.SetContents(*tree.At(index), DirTree::Contents{0, 0, error});
      continue;
    }
    std::uint32_t subFirst = 0;
    StoreLevel(tree, tree.cursor, scratch, subFirst);
    auto subCount = static_cast<std::uint32_t>(scratch.entries.size());
    if (subCount == 0) continue;
    tree.SetContents(*tree.At(index), DirTree::Contents{subFirst, subCount, 0});
    // `frame` may move with the stack.
    frames.push_back(ReadFrame{subFirst, subCount, 0, path.size(), std::move(scratch.directory)});
  }
}

/// A directory kept open while the directories below it are opened from
/// it; closed when the last of them is read.
struct OpenDirectory {
  OpenDirectory(DirectoryHandle opened, std::size_t length, std::size_t entryDepth, std::atomic<std::size_t>& count)
      : handle(std::move(opened)), pathLength(length), depth(entryDepth), keptCount(count) {}
  ~OpenDirectory() { keptCount.fetch_sub(1, std::memory_order_relaxed); }
  OpenDirectory(const OpenDirectory&) = delete;
  OpenDirectory& operator=(const OpenDirectory&) = delete;

  DirectoryHandle handle;
  std::size_t pathLength;  ///< the length of its path
  std::size_t depth;       ///< the depth of its entries
  std::atomic<std::size_t>& keptCount;
};

/// A directory of the tree still to be read into its node.
struct SubtreeTask {
  std::string path;       ///< the directory's path
  std::size_t nameStart;  ///< where its own name begins in `path`
  std::size_t depth;      ///< the depth of its entries
  TreeNode* node;         ///< its entry, which gets its contents
  /// The nearest directory above it kept open: its parent, or below
  /// kOpenLevels (or when descriptors run short) one further up.
  std::shared_ptr<const OpenDirectory> opener;
};

/// What a thread that reads directories owns.
struct SubtreeReader {
  DirLevelReader& reader;
  TreeCursor& cursor;
  DirLevel level;
  std::string relative;  ///< the path below an opener that is no parent
};

/// Reads the contents of every directory below the top level into the tree
/// on up to a given number of threads, the calling one among them, each
/// taking the directory found last (so that the ones open for the reads
/// below them stay few) and storing what it read into the tree itself. The
/// tree is the one the calling thread alone reads, but for where its levels
/// lie in memory. The threads start only once the tree turns out large
/// enough to gain from them; none outlives the read.
class ParallelSubtrees {
 public:
  ParallelSubtrees(DirTree& tree, DirLevelReader& reader, const std::string& mask, const DirReadOptions& options,
                   const char* sortKeys)
      : tree_(tree), reader_(reader), mask_(mask), options_(options), sortKeys_(sortKeys) {}

  ~ParallelSubtrees() { Stop(); }
  ParallelSubtrees(const ParallelSubtrees&) = delete;
  ParallelSubtrees& operator=(const ParallelSubtrees&) = delete;

  /// Reads below the top level `top`, stored already, whose directory is
  /// `path`, kept open in it. An interrupt ends the read with
  /// InterruptedRun; want of memory anywhere with std::bad_alloc; either
  /// once every thread has ended.
  void Read(const std::string& path, DirLevel& top) {
    if (options_.depthLimit == 0) return;
    kept_.fetch_add(1, std::memory_order_relaxed);
    auto opener = std::make_shared<const OpenDirectory>(std::move(top.directory), path.size(), 0, kept_);
    std::vector<std::unique_ptr<SubtreeTask>> made;
    MakeTasks(path, 0, top, tree_.At(tree_.topFirst), opener, made);
    opener.reset();
    if (made.empty()) return;
    descriptorBudget_ = DescriptorBudget(options_.readThreads);
    stack_.reserve(made.size());
    for (auto it = made.rbegin(); it != made.rend(); ++it) stack_.push_back(std::move(*it));
    SubtreeReader own{reader_, tree_.cursor, {}, {}};
    Work(own, true);
    Stop();
    if (interrupted_) throw InterruptedRun();
    if (outOfMemory_) throw std::bad_alloc();
  }

 private:
  /// Directories kept open at once: what this process may still open, less
  /// room for every thread's read and for the rest of the run.
  static std::size_t DescriptorBudget(unsigned threads) {
    constexpr std::size_t kSpare = 32;
    std::size_t free = FreeDescriptors();
    std::size_t reserve = kSpare + threads;
    return free > reserve ? free - reserve : 0;
  }

  /// One task for each directory among the entries of `level`, stored as
  /// `nodes`: the contents of the directory `path` at `depth`, in order.
  /// The names come from the level: the tree's tables may grow meanwhile.
  static void MakeTasks(const std::string& path, std::size_t depth, const DirLevel& level, TreeNode* nodes,
                        const std::shared_ptr<const OpenDirectory>& opener,
                        std::vector<std::unique_ptr<SubtreeTask>>& made) {
    for (std::size_t i = 0; i < level.entries.size(); ++i) {
      const LevelEntry& entry = level.entries[i];
      if (!(entry.attributes & ATTR_DIRECTORY)) continue;
      std::string_view name = level.NameOf(entry);
      if (IsDots(name)) continue;
      auto task = std::make_unique<SubtreeTask>();
      task->path.reserve(path.size() + 1 + name.size());
      task->path.assign(path);
      if (task->path.back() != '/') task->path.push_back('/');
      task->nameStart = task->path.size();
      task->path.append(name);
      task->depth = depth + 1;
      task->node = &nodes[i];
      task->opener = opener;
      made.push_back(std::move(task));
    }
  }

  /// Reads `task` into the tree with `own`, making the tasks of the
  /// directories in it; gives the record of its contents, or false for a
  /// directory not entered.
  bool ReadTask(SubtreeReader& own, SubtreeTask& task, DirTree::Contents& record,
                std::vector<std::unique_ptr<SubtreeTask>>& made) {
    const OpenDirectory& opener = *task.opener;
    DirPlace place{opener.handle.fd(), task.path.c_str() + task.nameStart, false};
    if (opener.depth + 1 != task.depth) {
      std::size_t from = opener.pathLength + (task.path[opener.pathLength - 1] == '/' ? 0 : 1);
      own.relative.assign(task.path, from);
      place = DirPlace{opener.handle.fd(), own.relative.c_str(), true};
    }
    // Only a directory whose contents are read in turn stays open, and
    // only while descriptors are to spare.
    const bool enters = task.depth < options_.depthLimit;
    bool keep = enters && task.depth < kOpenLevels;
    if (keep && kept_.fetch_add(1, std::memory_order_relaxed) >= descriptorBudget_) {
      kept_.fetch_sub(1, std::memory_order_relaxed);
      keep = false;
    }
    int error =
        SearchPathTooLong(task.path, own.reader.mask()) ? ENAMETOOLONG : own.reader.Read(place, own.level, keep);
    const bool kept = keep && own.level.directory.IsOpen();
    if (keep && !kept) kept_.fetch_sub(1, std::memory_order_relaxed);
    if (error == kOtherFileSystem) return false;
    record = DirTree::Contents{0, 0, error};
    if (error != 0) return true;
    record.count = static_cast<std::uint32_t>(own.level.entries.size());
    TreeNode* nodes = StoreLevel(tree_, own.cursor, own.level, record.first);
    if (!enters || record.count == 0) {
      if (kept) {
        own.level.directory.Reset();
        kept_.fetch_sub(1, std::memory_order_relaxed);
      }
      return true;
    }
    std::shared_ptr<const OpenDirectory> next = task.opener;
    if (kept)
      next = std::make_shared<const OpenDirectory>(std::move(own.level.directory), task.path.size(), task.depth, kept_);
    MakeTasks(task.path, task.depth, own.level, nodes, next, made);
    return true;
  }

  /// Takes tasks until none is left, reading each with `own`. The calling
  /// thread starts the others once it has seen the tree is large.
  void Work(SubtreeReader& own, bool caller) {
    std::unique_ptr<SubtreeTask> task;
    std::vector<std::unique_ptr<SubtreeTask>> made;
    DirTree::Contents record;
    bool entered = false;
    std::size_t left = 0;  // tasks left when this one was taken
    for (;;) {
      std::size_t wake = 0;
      std::unique_ptr<SubtreeTask> next;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (task) {
          --busy_;
          if (!stop_) {
            try {
              if (entered && (record.count != 0 || record.readError != 0)) tree_.SetContents(*task->node, record);
              // The first directory found is taken first.
              for (auto it = made.rbegin(); it != made.rend(); ++it) stack_.push_back(std::move(*it));
            } catch (const std::bad_alloc&) {
              outOfMemory_ = true;
              stop_ = true;
            }
          }
          made.clear();
        }
        while (!stop_ && stack_.empty() && busy_ > 0) {
          ++idle_;
          available_.wait(lock);
          --idle_;
          if (waking_ > 0) --waking_;
        }
        if (stop_ || stack_.empty()) {
          stop_ = true;
          lock.unlock();
          available_.notify_all();
          return;
        }
        next = std::move(stack_.back());
        stack_.pop_back();
        left = stack_.size();
        ++busy_;
        // One sleeping thread for each task left, less those woken already.
        std::size_t sleeping = idle_ - std::min(idle_, waking_);
        wake = std::min(sleeping, stack_.size());
        waking_ += wake;
      }
      for (std::size_t i = 0; i < wake; ++i) available_.notify_one();
      // The task read last goes here, off the lock: its opener may close.
      task = std::move(next);
      // A thread without memory for a task leaves it to the others; the
      // calling thread, which the read on one thread would have been, has
      // the last word.
      bool spent = false;
      try {
        entered = ReadTask(own, *task, record, made);
        spent = !caller && entered && record.readError == ENOMEM;
      } catch (const InterruptedRun&) {
        EndWith(interrupted_);
        return;
      } catch (const std::exception&) {
        if (caller) {
          EndWith(outOfMemory_);
          return;
        }
        spent = true;
      }
      if (spent) {
        GiveBack(own, std::move(task), made);
        return;
      }
      if (caller) StartThreads(left);
    }
  }

  /// Puts back `task`, which `own` found no memory for, for another thread
  /// to read, and ends this one.
  void GiveBack(SubtreeReader& own, std::unique_ptr<SubtreeTask> task,
                std::vector<std::unique_ptr<SubtreeTask>>& made) {
    made.clear();
    if (own.level.directory.IsOpen()) {
      own.level.directory.Reset();
      kept_.fetch_sub(1, std::memory_order_relaxed);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --busy_;
      try {
        stack_.push_back(std::move(task));
      } catch (const std::bad_alloc&) {
        outOfMemory_ = true;
        stop_ = true;
      }
    }
    available_.notify_all();
  }

  /// Ends the read for every thread, noting why in `cause`.
  void EndWith(bool& cause) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      cause = true;
      stop_ = true;
      --busy_;
    }
    available_.notify_all();
  }

  /// Starts threads for `left` directories found and not yet read, up to
  /// the most asked for, unless the system has none to give: then the ones
  /// that run read the rest.
  void StartThreads(std::size_t left) {
    if (left < kTasksBeforeThreads) return;
    const std::size_t most = std::min<std::size_t>(options_.readThreads - 1, left / kTasksPerThread);
    if (refused_ || threads_.size() >= most) return;
    // The threads leave every signal to the calling one.
    SignalsHeld held;
    try {
      while (threads_.size() < most)
        threads_.emplace_back([this] {
          try {
            DirLevelReader reader(mask_, options_, sortKeys_);
            TreeCursor cursor;
            SubtreeReader own{reader, cursor, {}, {}};
            Work(own, false);
          } catch (const std::exception&) {
            // No memory for this thread's reader: the others read its share.
          }
        });
    } catch (const std::exception&) {
      refused_ = true;
    }
  }

  /// Ends the other threads and waits for them.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    available_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

  /// A thread costs about as much to start and end as a few directories
  /// cost to read: the threads start once this many directories wait to be
  /// read, and only as many as there are this many waiting for each.
  static constexpr std::size_t kTasksBeforeThreads = 16;
  static constexpr std::size_t kTasksPerThread = 4;

  DirTree& tree_;
  DirLevelReader& reader_;  ///< the calling thread's
  const std::string& mask_;
  const DirReadOptions& options_;
  const char* sortKeys_;
  std::size_t descriptorBudget_ = 0;  ///< set before the first read
  std::atomic<std::size_t> kept_{0};  ///< directories kept open

  std::mutex mutex_;
  std::condition_variable available_;  ///< a task to take, or the end
  /// Directories found and not yet read; the last found is taken first.
  std::vector<std::unique_ptr<SubtreeTask>> stack_;
  std::size_t busy_ = 0;    ///< tasks being read
  std::size_t idle_ = 0;    ///< threads waiting for a task
  std::size_t waking_ = 0;  ///< of those, the ones woken and not yet running
  bool stop_ = false;
  bool interrupted_ = false;
  bool outOfMemory_ = false;
  bool refused_ = false;  ///< the system gave no more threads (the calling thread's own)
  std::vector<std::thread> threads_;
};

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
    StoreLevel(*tree, tree->cursor, scratch, tree->topFirst);
    tree->topCount = static_cast<std::uint32_t>(scratch.entries.size());
    if (options.subtrees && tree->topCount != 0) {
      if (options.readThreads > 1)
        ParallelSubtrees(*tree, reader, mask, options, sortKeys).Read(path, scratch);
      else
        ReadSubtrees(*tree, reader, scratch, path, std::move(scratch.directory));
    }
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
