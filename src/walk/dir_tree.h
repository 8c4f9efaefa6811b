#pragma once
/// Reading directories one level at a time, sorted, and whole trees into a
/// compact snapshot.

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/attributes.h"
#include "match/match_name.h"
#include "platform/dir_reader.h"

/// What a directory read takes in.
struct DirReadOptions {
  bool status = false;     ///< read size, time and permission of every entry
  bool subtrees = false;   ///< read every subdirectory too (whole trees only)
  bool noDots = true;      ///< leave out "." and ".."
  bool exactMask = false;  ///< the mask is one exact name, not a pattern
  bool utf8 = false;       ///< names are UTF-8 (for the sort)
  /// Entries whose own names match one of these patterns are left out, so
  /// that a directory among them is never read; matched with `prune`.
  const std::vector<std::string>* pruneNames = nullptr;
  NameMatcher prune{};
  /// How the mask is matched against the entries' names.
  NameMatcher mask = MatchersFor(false, false, false).mask;
  /// Levels below the top one that are read (the top level is depth 0):
  /// the directories of the deepest level read are entries, not entered.
  std::size_t depthLimit = std::numeric_limits<std::size_t>::max();
  /// Directories on another device than `device` are entries, not entered.
  bool oneFileSystem = false;
  std::uint64_t device = 0;
  /// With subtrees, the most threads that read a whole tree at once, the
  /// calling one among them; they start only once the tree turns out large
  /// enough to gain from them. 1: the calling thread alone.
  unsigned readThreads = 1;
};

/// One entry as the walk hands it on.
struct DirNode {
  std::string_view name;      ///< the entry's name, as stored on disk (NUL-terminated)
  std::int64_t size = 0;      ///< size in bytes (0 unless read with status)
  std::int64_t time = 0;      ///< last modification, seconds since 1970 (0 unless read with status)
  Attributes attributes = 0;  ///< ATTR_* bits
  /// Why the entry's status could not be read when it was asked for (an
  /// errno value); its size and time are then unknown. 0 otherwise.
  int statusError = 0;
  /// The inode number the listing gave (0 when not known): which entries
  /// can be the -o file at all, without asking for every entry's status.
  std::uint64_t inode = 0;
};

/// Splits `target` into an absolute directory and a mask. 0, or -1 with
/// errno set.
/// With `backslashSeparates` false a '\' is part of a name.
int DirSplit(const std::string& target, std::string& directory, std::string& mask, bool backslashSeparates = true);

/// Fills `node` with the kind, attributes and (with `status`) the size and
/// time of the directory `path` itself, for a directory that is listed in
/// no parent (the root). 0, or -1 with errno set when it cannot be opened;
/// a status that cannot be read leaves its statusError set.
int DirReadSelf(const std::string& path, bool status, DirNode& node);

/// True when sorting by `keys` can need the entries' sizes or
/// times: a size or time key comes before the first name key.
bool SortNeedsStatus(const char* keys);

/// The search of a directory names the directory, a '/' and the mask: true
/// when that is past the system's path limit.
bool SearchPathTooLong(std::string_view directory, std::string_view mask);

// One level.

/// One entry of a level read by DirLevelReader.
struct LevelEntry {
  std::int64_t size = 0;
  std::int64_t time = 0;
  std::uint64_t inode = 0;
  std::uint32_t nameOffset = 0;  ///< where the name starts in the level's names
  std::uint16_t nameLength = 0;
  Attributes attributes = 0;
  /// Why the status could not be read, as DirNode::statusError; the system's
  /// error numbers are all below 255 (a larger one is kept as 255).
  std::uint8_t statusError = 0;

  void SetStatusError(int error) { statusError = static_cast<std::uint8_t>(error < 0 || error > 255 ? 255 : error); }
};

/// The entries of one directory, in sorted order, and their names.
struct DirLevel {
  std::vector<LevelEntry> entries;
  std::vector<char> names;  ///< every name, each NUL-terminated
  /// The directory, kept open by Read when asked, so that the directories
  /// inside it open without a walk along the whole path.
  DirectoryHandle directory;

  std::string_view NameOf(const LevelEntry& entry) const {
    return std::string_view(names.data() + entry.nameOffset, entry.nameLength);
  }
  DirNode NodeOf(const LevelEntry& entry) const {
    return DirNode{NameOf(entry), entry.size, entry.time, entry.attributes, entry.statusError, entry.inode};
  }
};

/// Where a directory to read is found.
struct DirPlace {
  /// The open directory `name` is found in; -1: `name` is a path, resolved
  /// as the system resolves it (the top of a walk).
  int fd = -1;
  /// A name inside `fd`, or, with `beneath`, names joined by '/' below it.
  const char* name = nullptr;
  /// `name` is several components below `fd`: each opened without
  /// following a symlink, never leaving `fd`.
  bool beneath = false;
};

/// Directories are kept open, for opening the ones inside them, down to
/// this depth; deeper ones are opened below the deepest kept one, which
/// leaves the process room for its other files on any tree.
constexpr std::size_t kOpenLevels = 64;

/// What DirLevelReader::Read gives for a directory on another file system
/// under oneFileSystem: it is not entered, and that is no error.
constexpr int kOtherFileSystem = -1;

/// Reads one directory at a time into a DirLevel: the entries the mask
/// selects and every directory, sorted by the sort keys. Holds nothing but
/// its buffers between reads, so a reader per thread can read levels ahead
/// of the one that visits them.
class DirLevelReader {
 public:
  /// `sortKeys` as for DirSort; empty keeps the order of the listing.
  DirLevelReader(std::string mask, DirReadOptions options, const char* sortKeys);
  ~DirLevelReader();
  DirLevelReader(const DirLevelReader&) = delete;
  DirLevelReader& operator=(const DirLevelReader&) = delete;

  /// Reads the directory at `place` into `level`. 0, the errno of the
  /// failure, or kOtherFileSystem (then `level` is empty). A directory found
  /// inside another is opened without following a symlink. With `keep`, it
  /// stays open in `level`. An interrupt while it reads ends the read:
  /// InterruptedRun is thrown.
  int Read(const DirPlace& place, DirLevel& level, bool keep = false);

  const std::string& mask() const { return mask_; }
  const DirReadOptions& options() const { return options_; }

 private:
  std::string mask_;
  DirReadOptions options_;
  std::string keys_;
  bool selectAll_;
  /// A prune name with the first byte every name it matches begins with,
  /// when the pattern fixes one: most names are told apart by that byte
  /// without the matcher.
  struct PruneName {
    std::string_view pattern;
    int lead = -1;  ///< the first byte (folded to upper case when the case is ignored); -1: none fixed
  };
  std::vector<PruneName> prunes_;
  /// By a name's first byte: whether any prune name can match it at all.
  std::array<bool, 256> pruneLeads_{};
  bool Pruned(std::string_view name) const;
  DirectoryReader reader_;
  DirLevel unsorted_;
  struct SortScratch;
  SortScratch* scratch_;
};

// Whole trees.

/// One entry of a tree snapshot, each level one array. 28 bytes: the 64-bit
/// size and time are kept as halves, so that the node needs no 8-byte
/// alignment. (No default values: the nodes of a level are allocated
/// unwritten.)
struct TreeNode {
  std::uint32_t sizeHalves[2];
  std::uint32_t timeHalves[2];
  std::uint32_t nameRef;   ///< where the name lies in the tree's name blocks
  std::uint32_t contents;  ///< a directory's contents record, plus 1; 0: none
  std::uint16_t nameLength;
  Attributes attributes;
  std::uint8_t statusError;  ///< as LevelEntry::statusError

  std::int64_t Size() const { return Join(sizeHalves); }
  std::int64_t Time() const { return Join(timeHalves); }
  void SetSize(std::int64_t value) { Split(value, sizeHalves); }
  void SetTime(std::int64_t value) { Split(value, timeHalves); }

 private:
  static std::int64_t Join(const std::uint32_t (&halves)[2]) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(halves[1]) << 32) | halves[0]);
  }
  static void Split(std::int64_t value, std::uint32_t (&halves)[2]) {
    auto bits = static_cast<std::uint64_t>(value);
    halves[0] = static_cast<std::uint32_t>(bits);
    halves[1] = static_cast<std::uint32_t>(bits >> 32);
  }
};
static_assert(sizeof(TreeNode) == 28);

/// A directory, optionally with subtrees, read whole. Owns its nodes and names.
struct DirTree;

/// Lists `directory` for `mask`: every directory, and the other entries
/// whose names match the mask, each level in the order of `sortKeys` (none:
/// as listed). Null with errno set on failure. A subdirectory that cannot be
/// read is kept, without contents, with its read error recorded. An
/// interrupt while it reads ends the read: InterruptedRun is thrown.
DirTree* DirRead(const std::string& directory, const std::string& mask, const DirReadOptions& options,
                 const char* sortKeys = nullptr);

/// The top level of the tree.
std::span<const TreeNode> DirFirst(const DirTree* tree);

/// The contents of `node`, empty when none were read.
std::span<const TreeNode> DirSubtree(const DirTree* tree, const TreeNode& node);

/// The name of `node`, NUL-terminated.
std::string_view DirName(const DirTree* tree, const TreeNode& node);

/// Why the contents of `node` could not be read (an errno value); 0 when
/// they were read.
int DirReadError(const DirTree* tree, const TreeNode& node);

/// `node` as the walk hands it on.
DirNode DirEntry(const DirTree* tree, const TreeNode& node);

/// Reorders every level by the sort keys `order` ("Fnest" and the like).
void DirSort(DirTree* tree, const char* order);

/// Releases the tree and all its entries.
void DirFree(DirTree* tree);
