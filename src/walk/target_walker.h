#pragma once
/// Turns one target name into the entries it stands for on disk.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/fatal_error.h"
#include "config/run_settings.h"
#include "walk/dir_tree.h"

/// One entry as the walk hands it on.
struct WalkedEntry {
  const DirNode& node;
  /// A directory whose name matches the target's mask (a directory target).
  bool matchesMask = false;
  /// The length of the start of the name that is the directory the walk
  /// read first, '/' included: the part of the name the system resolved;
  /// what follows was found by the walk.
  std::size_t topLength = 0;
};

/// Called with the full name of an entry (whose letters it may change in
/// place) and the entry. What it throws (an interrupt, an error that ends
/// the run) ends the walk there.
using EntryVisitor = std::function<void(std::string& name, const WalkedEntry& entry)>;

/// Makes what walked entries give (their -o lines) on the threads that read
/// them, so that the visit only writes it. One per thread.
class EntryFormatter {
 public:
  enum class Made : std::uint8_t {
    kNothing,  ///< the entry gives nothing (it is no target)
    kLine,     ///< its bytes were appended
    kVisit,    ///< it must go to the visitor in its turn instead
  };
  virtual ~EntryFormatter() = default;
  /// Appends to `out` what the entry with the full name `name` gives, or
  /// leaves `out` as it was and gives kVisit.
  virtual Made Format(const std::string& name, const WalkedEntry& entry, std::string& out) = 0;
};

/// Entries formatted ahead of the visit, and how their bytes are written.
struct EntryFormatting {
  std::function<std::unique_ptr<EntryFormatter>()> makeFormatter;
  /// Writes, in the visit's turn, the bytes of `lines` entries in a row
  /// that each gave kLine (and of those between that gave nothing).
  std::function<void(std::string_view bytes, std::size_t lines)> write;
};

/// What the walk of one target reads.
struct WalkOptions {
  Recursion recursion = Recursion::kNone;
  bool needsStatus = false;  ///< sizes, times and permissions are needed
  /// Nothing the visitor does can change the tree (no command runs): each
  /// directory is read just before its entries are visited, instead of the
  /// whole tree before the first.
  bool streaming = false;
  /// The target is one exact name: no wildcards, its letter case exact, and
  /// '\' part of a name.
  bool exactName = false;
  bool utf8 = false;  ///< names are UTF-8
  /// Takes every report of the walk, in walk order, on the calling thread:
  /// a target that cannot be split, a directory that cannot be read, an
  /// entry whose status cannot be read (each passed over). `name` is what
  /// the report names, `error` the errno value.
  std::function<void(const std::string& name, int error)> report{};
  /// With recursion, more than 1 reads and sorts directories on up to that
  /// many threads: streaming, ahead of the visit, which keeps its order and
  /// its reports; otherwise the whole tree before the first visit, as the
  /// calling thread alone reads it. 1 reads each directory on the calling
  /// thread.
  unsigned readThreads = 1;
  /// The read threads start only once the directories read turn out large
  /// on average; until then (on a tree of small directories, for good) the
  /// calling thread reads them, as with one thread.
  bool readersOnDemand = false;
  /// -X: entries whose own names match one of these are no targets, and
  /// directories among them are not read; matched with matchers.prune.
  const std::vector<std::string>* pruneNames = nullptr;
  /// How the run matches names: the mask with matchers.mask, -X names with
  /// matchers.prune.
  NameMatchers matchers = MatchersFor(false, false, false);
  /// With recursion, the directory levels read below the target's own
  /// directory; unlimited by default.
  std::size_t depthLimit = std::numeric_limits<std::size_t>::max();
  /// -M: directories on another file system than the target's directory
  /// are entries, not entered.
  bool oneFileSystem = false;
  /// With more than one read thread: what the readers make of the entries
  /// of each level they read; the visitor gets only the entries that gave
  /// kVisit. None: every entry goes to the visitor.
  const EntryFormatting* formatting = nullptr;
};

/// Reads, sorts and visits the tree for `target`. What cannot be read goes
/// to options.report.
void WalkTarget(const std::string& target, const WalkOptions& options, const EntryVisitor& visitor);
