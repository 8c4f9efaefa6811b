#include "walk/target_walker.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "match/match_name.h"
#include "platform/directory.h"
#include "platform/file_status.h"
#include "platform/process.h"

namespace {

/// Releases a tree at the end of the walk, however the walk ends.
struct DirTreeDeleter {
  void operator()(DirTree* tree) const { DirFree(tree); }
};

/// A moment's pause in a wait that spins: the processor's hint, where it
/// has one, so that the waiting costs its sibling threads less.
inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

/// Hands a report to the walk's caller.
void ReportError(const WalkOptions& options, const std::string& prefix, int error) { options.report(prefix, error); }

/// Whether directories are matched against the mask: "*" and "*.*" take
/// every name.
bool MaskTakesAll(const std::string& mask) { return mask == "*" || mask == "*.*"; }

bool MaskMatchesDirectory(const std::string& mask, std::string_view name, bool takesAll, bool exactMask,
                          const NameMatcher& matcher) {
  if (exactMask) return name == mask;
  if (takesAll) return true;
  return matcher.Matches(mask, name);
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
  /// Whether the directories of entries at `depth` are entered.
  bool Enters(std::size_t depth) const { return options.recursion != Recursion::kNone && depth < options.depthLimit; }

  /// The place of the directory whose entries are at `depth` (at least 1),
  /// found inside the directory open in `parent` (that of depth - 1) or,
  /// when that is closed, below the open directory of depth kOpenLevels - 1,
  /// `anchor`; `relative` holds the names below it.
  DirPlace PlaceOf(std::size_t depth, const DirectoryHandle& parent, const DirectoryHandle& anchor, const char* name,
                   std::string& relative) const {
    if (parent.IsOpen()) return DirPlace{parent.fd(), name, false};
    const std::string& prefix = prefixes[depth];
    std::size_t from = prefixes[kOpenLevels - 1].size();
    relative.assign(prefix, from, prefix.size() - from - 1);
    return DirPlace{anchor.fd(), relative.c_str(), true};
  }

  /// Whether `node` is a directory whose name matches the mask.
  bool Matches(const DirNode& node) const {
    return (node.attributes & ATTR_DIRECTORY) &&
           MaskMatchesDirectory(mask, node.name, maskTakesAll, exactMask, options.matchers.mask);
  }

  /// Hands `node` on with `path` made of the prefix of `depth` and its name.
  void Hand(std::string& path, std::size_t depth, const DirNode& node) {
    path.assign(prefixes[depth]).append(node.name);
    HandNamed(path, node, Matches(node));
  }

  /// Hands `node` on with its full name in `path`.
  void HandNamed(std::string& path, const DirNode& node, bool matches) {
    if (node.statusError != 0) {
      // Without its status the entry has no size or time to judge: it is
      // reported and passed over, never taken for empty and old.
      ReportError(options, path, node.statusError);
      return;
    }
    visitor(path, WalkedEntry{node, matches, prefixes[0].size()});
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
/// right after it, with a stack of levels instead of recursion.
void VisitTree(Visit& visit, const DirTree* tree, std::string& path) {
  struct Frame {
    std::span<const TreeNode> level;
    std::size_t next = 0;
  };
  std::vector<Frame> frames{Frame{DirFirst(tree), 0}};
  while (!frames.empty()) {
    Frame& frame = frames.back();
    if (frame.next == frame.level.size()) {
      frames.pop_back();
      continue;
    }
    const std::size_t depth = frames.size() - 1;
    const TreeNode& entry = frame.level[frame.next++];
    DirNode node = DirEntry(tree, entry);
    visit.Hand(path, depth, node);
    int error = DirReadError(tree, entry);
    std::span<const TreeNode> contents = DirSubtree(tree, entry);
    if (error == 0 && contents.empty()) continue;
    visit.EnterPrefix(path, depth, node.name);
    if (error != 0) ReportError(visit.options, path, error);
    if (!contents.empty()) frames.push_back(Frame{contents, 0});
  }
}

/// Decides when a walk on one thread hands the rest of the tree to reader
/// threads: at once, or, on demand, once most directories read so far are
/// large. A tree of small directories gains nothing from threads that cost
/// more to wake than a directory costs to read: it is read on one thread.
struct ReadersWanted {
  static constexpr std::size_t kSampleLevels = 32;
  static constexpr std::size_t kLargeLevel = 32;  // entries

  bool onDemand = false;
  std::size_t levels = 0;  ///< directories read
  std::size_t large = 0;   ///< of them, the large ones

  void Count(std::size_t entries) {
    ++levels;
    if (entries >= kLargeLevel) ++large;
  }
  bool Now() const { return !onDemand || (levels >= kSampleLevels && 2 * large >= levels); }
};

/// A walk that reads each directory just before its entries are visited:
/// memory for one level per depth.
struct Stream {
  Visit& visit;
  DirLevelReader reader;
  /// One level per depth, kept for the next directory of that depth.
  std::vector<std::unique_ptr<DirLevel>> levels;
  /// Per depth, the entry visited next.
  std::vector<std::size_t> next{};
  /// When set, counts the directories read and is asked before each
  /// stretch of entries whether readers should take over the rest.
  ReadersWanted* readers = nullptr;

  DirLevel& LevelAt(std::size_t depth) {
    while (levels.size() <= depth) levels.push_back(std::make_unique<DirLevel>());
    return *levels[depth];
  }

  /// Visits the level read for depth 0, reading and visiting each
  /// directory's contents right after the directory, with a stack of
  /// places instead of recursion. False when it stopped for readers to take
  /// over: `levels` and `next` then hold where the walk is.
  bool VisitAll(std::string& path) {
    next.assign(1, 0);
    std::string relative;
    while (!next.empty()) {
      if (readers && readers->Now()) return false;
      const std::size_t depth = next.size() - 1;
      const DirLevel& level = *levels[depth];
      const bool enters = visit.Enters(depth);
      std::size_t index = next[depth];
      bool descended = false;
      // The entries of one level in a row, until a directory's contents are
      // to be visited first.
      while (index < level.entries.size()) {
        DirNode node = level.NodeOf(level.entries[index++]);
        visit.Hand(path, depth, node);
        if (!(node.attributes & ATTR_DIRECTORY) || !enters) continue;
        const std::string& prefix = visit.EnterPrefix(path, depth, node.name);
        DirLevel& contents = LevelAt(depth + 1);
        const DirectoryHandle& anchor =
            levels.size() >= kOpenLevels ? levels[kOpenLevels - 1]->directory : level.directory;
        DirPlace place = visit.PlaceOf(depth + 1, level.directory, anchor, node.name.data(), relative);
        std::string_view directory(prefix.data(), prefix.size() - 1);
        int error = SearchPathTooLong(directory, reader.mask()) ? ENAMETOOLONG
                                                                : reader.Read(place, contents, depth + 1 < kOpenLevels);
        if (error == kOtherFileSystem) continue;
        if (readers) readers->Count(error == 0 ? contents.entries.size() : 0);
        if (error != 0) {
          ReportError(visit.options, prefix, error);
          continue;
        }
        if (contents.entries.empty()) continue;
        next[depth] = index;
        next.push_back(0);
        descended = true;
        break;
      }
      if (!descended) next.pop_back();
    }
    return true;
  }
};

struct Unit;

/// A directory left to the reader threads: where it is and, once read,
/// what its part of the tree gives.
struct Task {
  enum class State : std::uint8_t { kPending, kReading, kRead };
  /// Written with the walk's mutex held; read without it by the visit while
  /// it waits a moment for the task.
  std::atomic<State> state{State::kPending};
  std::string prefix;     ///< the directory's path and a '/'
  std::size_t depth = 0;  ///< the depth of its entries
  /// The open directory it is found in: its parent or, below kOpenLevels,
  /// the directory kOpenLevels - 1 deep on its path. Shared with the other
  /// tasks found there: it closes once they are all read.
  std::shared_ptr<const DirectoryHandle> anchor;
  std::size_t anchorLength = 0;  ///< the length of the anchor's own prefix
  bool beneath = false;          ///< it lies several levels below the anchor
  bool byWorker = false;         ///< a worker read it, not the visit
  std::size_t held = 0;          ///< read by a worker: the bytes its unit holds
  int error = 0;                 ///< why it could not be read; 0 when it was
  std::unique_ptr<Unit> unit;    ///< what it gives, once read
  /// Its neighbours in the queue while it is pending or being read.
  Task* before = nullptr;
  Task* after = nullptr;
};

/// What a reader made of a directory and of as much of its subtree as it
/// read in one go, in the visit's order: runs of lines made ahead, entries
/// for the visitor, reports, and the directories it left to other readers.
struct Unit {
  enum class Kind : std::uint8_t { kLines, kVisit, kReport, kTask };
  struct Item {
    std::size_t value;  ///< kLines: where its bytes end; else an index into visited, reports or tasks
    std::size_t lines;  ///< kLines: the lines among its bytes
    Kind kind;
  };
  /// An entry for the visitor; its full name lies in `names`.
  struct Visited {
    std::size_t name;
    std::uint32_t length;
    std::uint32_t ownLength;  ///< the entry's own name, at the end of the full one
    std::int64_t size;
    std::int64_t time;
    std::uint64_t inode;
    Attributes attributes;
    std::uint8_t statusError;
    bool matches;
  };
  struct Report {
    std::size_t name;
    std::uint32_t length;
    int error;
  };

  std::vector<Item> items;
  std::string bytes;  ///< the lines made ahead
  std::string names;  ///< full names, each NUL-terminated
  std::vector<Visited> visited;
  std::vector<Report> reports;
  std::vector<std::unique_ptr<Task>> tasks;
  std::size_t entries = 0;  ///< entries read into it
  std::size_t lines = 0;    ///< lines made since the last item
  std::size_t closed = 0;   ///< where the bytes of the last kLines item end

  Unit() = default;
  Unit(const Unit&) = delete;
  Unit& operator=(const Unit&) = delete;
  /// A long chain of units goes one at a time, not by recursion.
  ~Unit() {
    std::vector<std::unique_ptr<Unit>> rest;
    Release(rest);
    while (!rest.empty()) {
      std::unique_ptr<Unit> unit = std::move(rest.back());
      rest.pop_back();
      unit->Release(rest);
    }
  }

  /// Ends the run of lines made so far with an item.
  void EndLines() {
    if (bytes.size() == closed && lines == 0) return;
    items.push_back(Item{bytes.size(), lines, Kind::kLines});
    closed = bytes.size();
    lines = 0;
  }
  std::size_t AddName(std::string_view prefix, std::string_view name) {
    std::size_t at = names.size();
    names.append(prefix).append(name).push_back('\0');
    return at;
  }
  /// Empties it for another task, keeping its room.
  void Clear() {
    std::vector<std::unique_ptr<Unit>> rest;
    Release(rest);
    rest.clear();
    items.clear();
    bytes.clear();
    names.clear();
    visited.clear();
    reports.clear();
    tasks.clear();
    entries = lines = closed = 0;
  }

 private:
  /// Moves the units of its tasks to `rest`.
  void Release(std::vector<std::unique_ptr<Unit>>& rest) {
    for (std::unique_ptr<Task>& task : tasks)
      if (task && task->unit) rest.push_back(std::move(task->unit));
  }
};

/// A thread's means of reading units: its directory reader, its formatter
/// and a level per depth of the part it walks, with their prefixes.
struct UnitReader {
  UnitReader(const std::string& mask, const DirReadOptions& options, const char* sortKeys)
      : reader(mask, options, sortKeys) {}

  DirLevelReader reader;
  std::unique_ptr<EntryFormatter> formatter;
  std::vector<std::unique_ptr<DirLevel>> levels;  ///< by depth below `base`
  std::vector<std::string> prefixes;              ///< the prefix of each level's entries
  std::vector<std::size_t> next;                  ///< per level, the entry taken next
  /// Per level, its open directory once tasks were left in it.
  std::vector<std::shared_ptr<const DirectoryHandle>> shared;
  std::size_t base = 0;  ///< the depth of the first level
  /// The directory the unit's own directory was found in, which levels not
  /// kept open open below, and the length of its prefix.
  std::shared_ptr<const DirectoryHandle> deep;
  std::size_t deepLength = 0;
  std::string name, relative;

  DirLevel& LevelAt(std::size_t level) {
    while (levels.size() <= level) levels.push_back(std::make_unique<DirLevel>());
    return *levels[level];
  }
  std::string& PrefixAt(std::size_t level) {
    if (prefixes.size() <= level) prefixes.resize(level + 1);
    return prefixes[level];
  }
  /// Whether the directory of `level` is open, for its own or for tasks.
  bool Kept(std::size_t level) const {
    return levels[level]->directory.IsOpen() || (level < shared.size() && shared[level]);
  }
};

/// A streaming walk whose directories are read, sorted and formatted by
/// worker threads, roughly in the order the visit reaches them and a
/// bounded number of units ahead of it. A worker reads a directory and as
/// much of its subtree as fits in one unit, depth first, and leaves the
/// directories it did not get to as tasks in the visit's order; the visit,
/// on the calling thread, writes each unit in its turn (reading it itself
/// when no worker has begun), makes its reports there, and hands the units
/// back for the workers to reuse. No thread outlives the walk, however it
/// ends.
class ParallelStream {
 public:
  ParallelStream(Visit& visit, const std::string& mask, const DirReadOptions& options, const char* sortKeys,
                 unsigned threads)
      : visit_(visit),
        formatting_(visit.options.formatting),
        topLength_(visit.prefixes[0].size()),
        mask_(mask),
        options_(options),
        sortKeys_(sortKeys),
        limit_(std::size_t{threads} * kAheadPerThread),
        threads_(threads) {}

  ~ParallelStream() {
    stopping_.store(true);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    workAvailable_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  ParallelStream(const ParallelStream&) = delete;
  ParallelStream& operator=(const ParallelStream&) = delete;

  /// Takes over the walk where `stream` stopped: what is left of its levels
  /// is made here, each directory still to read left to the workers, and
  /// visited in order.
  void Resume(Stream& stream, std::string& path) {
    self_ = MakeReader();
    UnitReader& reader = *self_;
    reader.levels = std::move(stream.levels);
    reader.next = std::move(stream.next);
    reader.base = 0;
    reader.prefixes.assign(visit_.prefixes.begin(),
                           visit_.prefixes.begin() + static_cast<std::ptrdiff_t>(reader.next.size()));
    // The directories kept open count against what the process may still
    // open, less room for each reader's directory and the rest of the run.
    for (const std::unique_ptr<DirLevel>& level : reader.levels)
      if (level->directory.IsOpen()) ++kept_;
    const std::size_t free = FreeDescriptors(), reserve = kSpareDescriptors + threads_ + 1;
    keepBudget_ = kept_.load() + std::min(free > reserve ? free - reserve : 0, kNoLimit);
    // Every directory can be opened below the top one.
    topAnchor_ = Share(reader, 0);
    top_ = std::make_unique<Unit>();
    Continue(reader, *top_, true);
    Release(reader);
    for (std::unique_ptr<Task>& task : top_->tasks) Append(task.get());
    pending_ = top_->tasks.size();
    if (!top_->tasks.empty()) StartWorkers();
    VisitUnits(path);
  }

 private:
  /// Units hold about this much before the directories left go to others:
  /// enough that a unit costs far more to read than to hand over.
  static constexpr std::size_t kUnitBytes = 64 * 1024;
  static constexpr std::size_t kUnitEntries = 4096;
  /// The bytes of units read ahead of the visit, per worker: room for the
  /// others to go on while the unit the visit waits for takes long (its
  /// worker waits for a processor).
  static constexpr std::size_t kAheadPerThread = 12 * kUnitBytes;
  /// Units that held far more are freed rather than kept for reuse.
  static constexpr std::size_t kKeptBytes = 4 * kUnitBytes;
  /// Descriptors left for the rest of the run.
  static constexpr std::size_t kSpareDescriptors = 16;
  static constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max() / 2;

  std::unique_ptr<UnitReader> MakeReader() const {
    auto reader = std::make_unique<UnitReader>(mask_, options_, sortKeys_);
    if (formatting_) reader->formatter = formatting_->makeFormatter();
    return reader;
  }

  bool Full(const Unit& unit) const {
    const std::size_t bytes = unit.bytes.size() + unit.names.size();
    if (bytes >= kUnitBytes || unit.entries >= kUnitEntries) return true;
    // Workers wait with nothing to read (as the walk begins and ends): what
    // is left goes to them sooner.
    return bytes >= kUnitBytes / 16 && pending_.load(std::memory_order_relaxed) == 0 &&
           idle_.load(std::memory_order_relaxed) > 0;
  }

  /// Adds what `node` gives: its line, made here, or the entry itself for
  /// the visitor (an entry whose status could not be read, one the
  /// formatter leaves to the visit, every entry without a formatter).
  void Add(UnitReader& reader, Unit& unit, const std::string& prefix, const DirNode& node, bool matches) const {
    if (reader.formatter && node.statusError == 0) {
      reader.name.assign(prefix).append(node.name);
      const std::size_t before = unit.bytes.size();
      EntryFormatter::Made made = EntryFormatter::Made::kVisit;
      try {
        made = reader.formatter->Format(reader.name, WalkedEntry{node, matches, topLength_}, unit.bytes);
      } catch (const InterruptedRun&) {
        throw;
      } catch (const std::exception&) {
        // Made again by the visit, which reports what goes wrong there.
        unit.bytes.resize(before);
      }
      if (made == EntryFormatter::Made::kLine) {
        ++unit.lines;
        return;
      }
      if (made == EntryFormatter::Made::kNothing) return;
    }
    unit.EndLines();
    const std::size_t at = unit.AddName(prefix, node.name);
    unit.visited.push_back(Unit::Visited{at, static_cast<std::uint32_t>(prefix.size() + node.name.size()),
                                         static_cast<std::uint32_t>(node.name.size()), node.size, node.time,
                                         node.inode, node.attributes, static_cast<std::uint8_t>(node.statusError),
                                         matches});
    unit.items.push_back(Unit::Item{unit.visited.size() - 1, 0, Unit::Kind::kVisit});
  }

  static void AddReport(Unit& unit, const std::string& prefix, int error) {
    unit.EndLines();
    const std::size_t at = unit.AddName(prefix, {});
    unit.reports.push_back(Unit::Report{at, static_cast<std::uint32_t>(prefix.size()), error});
    unit.items.push_back(Unit::Item{unit.reports.size() - 1, 0, Unit::Kind::kReport});
  }

  /// Where a directory inside level `level` of `reader` is opened from:
  /// that level's directory when it is open, else the nearest open one
  /// above it (with the length of its prefix), else the directory the unit
  /// was found in, else the top one.
  struct Opener {
    std::size_t level;  ///< the reader's level whose directory it is; kDeep, kTop: those
    std::size_t length;
    bool beneath;
  };
  static constexpr std::size_t kDeep = std::numeric_limits<std::size_t>::max() - 1;
  static constexpr std::size_t kTop = std::numeric_limits<std::size_t>::max();
  Opener OpenerOf(const UnitReader& reader, std::size_t level) const {
    if (reader.Kept(level)) return Opener{level, reader.prefixes[level].size(), false};
    for (std::size_t above = level; above-- > 0;)
      if (reader.Kept(above)) return Opener{above, reader.prefixes[above].size(), true};
    if (reader.deep) return Opener{kDeep, reader.deepLength, true};
    return Opener{kTop, topLength_, true};
  }
  int OpenerFd(const UnitReader& reader, const Opener& opener) const {
    if (opener.level == kDeep) return reader.deep->fd();
    if (opener.level == kTop) return topAnchor_->fd();
    if (opener.level < reader.shared.size() && reader.shared[opener.level]) return reader.shared[opener.level]->fd();
    return reader.levels[opener.level]->directory.fd();
  }

  /// The directory of `level`, kept open for the tasks left in it.
  std::shared_ptr<const DirectoryHandle> Share(UnitReader& reader, std::size_t level) {
    if (reader.shared.size() <= level) reader.shared.resize(level + 1);
    std::shared_ptr<const DirectoryHandle>& shared = reader.shared[level];
    if (!shared) {
      // The directory counts as kept until the last task found in it is read.
      std::atomic<std::size_t>* kept = &kept_;
      shared = std::shared_ptr<const DirectoryHandle>(new DirectoryHandle(std::move(reader.levels[level]->directory)),
                                                      [kept](const DirectoryHandle* open) {
                                                        delete open;
                                                        kept->fetch_sub(1);
                                                      });
    }
    return shared;
  }

  /// Whether one more directory may be kept open.
  bool TryKeep() {
    if (kept_.fetch_add(1) < keepBudget_) return true;
    kept_.fetch_sub(1);
    return false;
  }

  /// Reads a directory into `level`, keeping it open when `keep` and the
  /// process has descriptors to spare.
  int ReadLevel(UnitReader& reader, const DirPlace& place, DirLevel& level, bool keep) {
    if (level.directory.IsOpen()) {
      level.directory.Reset();
      kept_.fetch_sub(1);
    }
    keep = keep && TryKeep();
    int error;
    try {
      error = reader.reader.Read(place, level, keep);
    } catch (...) {
      if (keep) kept_.fetch_sub(1);
      throw;
    }
    if (keep && !level.directory.IsOpen()) kept_.fetch_sub(1);
    return error;
  }

  /// Closes what the last unit left open but for the tasks' anchors.
  void Release(UnitReader& reader) {
    for (std::unique_ptr<DirLevel>& level : reader.levels)
      if (level->directory.IsOpen()) {
        level->directory.Reset();
        kept_.fetch_sub(1);
      }
    reader.shared.clear();
    reader.deep.reset();
  }

  /// Leaves the directory `prefix`, found in level `level`, as a task.
  void AddTask(UnitReader& reader, Unit& unit, std::size_t level, const std::string& prefix) {
    auto task = std::make_unique<Task>();
    task->prefix = prefix;
    task->depth = reader.base + level + 1;
    Opener opener = OpenerOf(reader, level);
    task->anchor = opener.level == kDeep  ? reader.deep
                   : opener.level == kTop ? topAnchor_
                                          : Share(reader, opener.level);
    task->anchorLength = opener.length;
    task->beneath = opener.beneath;
    unit.EndLines();
    unit.tasks.push_back(std::move(task));
    unit.items.push_back(Unit::Item{unit.tasks.size() - 1, 0, Unit::Kind::kTask});
  }

  /// Goes on with the levels of `reader` from where its `next` says, depth
  /// first, adding what their entries give to `unit`. Once the unit is
  /// `full` no more directories are read: the rest become tasks.
  void Continue(UnitReader& reader, Unit& unit, bool full) {
    std::vector<std::size_t>& next = reader.next;
    while (!next.empty()) {
      const std::size_t level = next.size() - 1;
      const DirLevel& entries = *reader.levels[level];
      const std::size_t depth = reader.base + level;
      const bool enters = visit_.Enters(depth);
      std::size_t index = next[level];
      bool descended = false;
      while (index < entries.entries.size()) {
        DirNode node = entries.NodeOf(entries.entries[index++]);
        Add(reader, unit, reader.prefixes[level], node, visit_.Matches(node));
        if (!(node.attributes & ATTR_DIRECTORY) || !enters) continue;
        std::string& prefix = reader.PrefixAt(level + 1);
        prefix.assign(reader.prefixes[level]).append(node.name).push_back('/');
        if (!full) full = Full(unit) || stopping_.load(std::memory_order_relaxed);
        if (full) {
          AddTask(reader, unit, level, prefix);
          continue;
        }
        DirLevel& contents = reader.LevelAt(level + 1);
        std::string_view directory(prefix.data(), prefix.size() - 1);
        int error = ENAMETOOLONG;
        if (!SearchPathTooLong(directory, reader.reader.mask())) {
          Opener opener = OpenerOf(reader, level);
          DirPlace place{OpenerFd(reader, opener), node.name.data(), opener.beneath};
          if (opener.beneath) {
            reader.relative.assign(prefix, opener.length, prefix.size() - opener.length - 1);
            place.name = reader.relative.c_str();
          }
          error = ReadLevel(reader, place, contents, depth + 1 < kOpenLevels);
        }
        if (error == kOtherFileSystem) continue;
        if (error != 0) {
          AddReport(unit, prefix, error);
          continue;
        }
        if (contents.entries.empty()) continue;
        unit.entries += contents.entries.size();
        next[level] = index;
        next.push_back(0);
        descended = true;
        break;
      }
      if (!descended) next.pop_back();
    }
    unit.EndLines();
  }

  /// Reads `task` and as much below it as fits into its unit. Every error,
  /// even want of memory, stays with the task, reported where the visit
  /// reaches it.
  void Read(UnitReader& reader, Task& task) noexcept {
    try {
      if (!task.unit) task.unit = NewUnit();
      Unit& unit = *task.unit;
      reader.base = task.depth;
      reader.PrefixAt(0) = task.prefix;
      std::string_view directory(task.prefix.data(), task.prefix.size() - 1);
      int error = ENAMETOOLONG;
      if (!SearchPathTooLong(directory, reader.reader.mask())) {
        reader.relative.assign(task.prefix, task.anchorLength, task.prefix.size() - task.anchorLength - 1);
        error = ReadLevel(reader, DirPlace{task.anchor->fd(), reader.relative.c_str(), task.beneath},
                          reader.LevelAt(0), task.depth < kOpenLevels);
      }
      reader.deep = std::move(task.anchor);
      reader.deepLength = task.anchorLength;
      if (error != 0) {
        task.error = error;
      } else {
        unit.entries = reader.levels[0]->entries.size();
        reader.next.assign(1, 0);
        Continue(reader, unit, Full(unit) || stopping_.load(std::memory_order_relaxed));
      }
    } catch (const InterruptedRun&) {
      // The read stopped at an interrupt: the visit, on its own thread,
      // ends the walk when it reaches this task.
      task.error = EINTR;
    } catch (const std::exception&) {
      task.error = ENOMEM;
    }
    task.anchor.reset();
    if (task.error != 0 && task.unit) task.unit->Clear();
    Release(reader);
  }

  /// A unit to fill: one the visit is done with, or a new one.
  std::unique_ptr<Unit> NewUnit() {
    std::unique_ptr<Unit> unit;
    {
      std::lock_guard<std::mutex> lock(poolMutex_);
      if (!pool_.empty()) {
        unit = std::move(pool_.back());
        pool_.pop_back();
      }
    }
    if (!unit) return std::make_unique<Unit>();
    // What the visit left in it is freed here, off its thread.
    unit->Clear();
    return unit;
  }

  /// Keeps a visited unit for reuse, unless there are enough or it grew large.
  void Recycle(std::unique_ptr<Unit>& unit) {
    if (!unit) return;
    if (unit->bytes.capacity() + unit->names.capacity() <= kKeptBytes) {
      std::lock_guard<std::mutex> lock(poolMutex_);
      if (pool_.size() < threads_ + 4) {
        pool_.push_back(std::move(unit));
        return;
      }
    }
    unit.reset();
  }

  void StartWorkers() {
    // The workers leave every signal to this thread.
    SignalsHeld held;
    try {
      for (unsigned i = 0; i < threads_; ++i) workers_.emplace_back([this] { Work(); });
    } catch (const std::exception&) {
      // Fewer threads, or none: the visit reads what they do not.
    }
  }

  // The queue: the tasks pending or being read, in visit order, with the
  // mutex held (or before the workers start).
  void Append(Task* task) {
    task->before = tail_;
    task->after = nullptr;
    (tail_ ? tail_->after : head_) = task;
    tail_ = task;
  }
  void InsertBefore(Task* task, Task* place) {
    task->after = place;
    task->before = place->before;
    (place->before ? place->before->after : head_) = task;
    place->before = task;
  }
  void Unlink(Task* task) {
    (task->before ? task->before->after : head_) = task->after;
    (task->after ? task->after->before : tail_) = task->before;
    task->before = task->after = nullptr;
  }

  /// Marks `task` read, with the mutex held: the tasks it left take its
  /// place in the queue.
  void Finish(Task& task) {
    if (task.byWorker) {
      task.held = task.unit ? task.unit->bytes.size() + task.unit->names.size() : 0;
      if (task.held >= kUnitBytes)
        ahead_ += task.held - kUnitBytes;
      else
        ahead_ -= kUnitBytes - task.held;
    }
    if (task.unit) {
      for (std::unique_ptr<Task>& left : task.unit->tasks) InsertBefore(left.get(), &task);
      pending_ += task.unit->tasks.size();
    }
    Unlink(&task);
    task.state.store(Task::State::kRead, std::memory_order_release);
  }

  /// How many more sleeping workers to wake, with the mutex held: one for
  /// each pending task up to the idle ones, less those woken already and
  /// not yet running, so that no worker wakes to find nothing to do.
  std::size_t WakesWanted() {
    if (ahead_.load() >= limit_) return 0;
    // The busy workers take the first pending tasks when they are done.
    std::size_t idle = idle_.load(), pending = pending_.load();
    std::size_t busy = workersRunning_ > idle ? workersRunning_ - idle : 0;
    std::size_t wanted = pending > busy ? std::min(pending - busy, idle) : 0;
    if (wanted <= waking_) return 0;
    wanted -= waking_;
    waking_ += wanted;
    return wanted;
  }

  void Wake(std::size_t workers) {
    for (std::size_t i = 0; i < workers; ++i) workAvailable_.notify_one();
  }

  /// The first task in visit order that nobody reads yet, claimed for a
  /// worker with the mutex held; null when there is none or no room.
  Task* Claim() {
    if (pending_.load() == 0 || ahead_.load() >= limit_) return nullptr;
    for (Task* task = head_; task; task = task->after) {
      if (task->state.load(std::memory_order_relaxed) != Task::State::kPending) continue;
      task->state.store(Task::State::kReading, std::memory_order_relaxed);
      task->byWorker = true;
      --pending_;
      // Room for a full unit until its size is known.
      ahead_ += kUnitBytes;
      return task;
    }
    return nullptr;
  }

  void Work() {
    std::unique_ptr<UnitReader> reader;
    try {
      reader = MakeReader();
    } catch (const std::exception&) {
      // No memory for this worker: the others, or the visit, read its share.
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    ++workersRunning_;
    for (;;) {
      if (stop_) return;
      Task* task = Claim();
      if (!task) {
        // Each return from the wait counts as the wake it was, even when
        // another thread took the work first.
        ++idle_;
        // The visit frees room without the lock: it looks at the idle
        // workers after it does, so one of the two sees the other.
        if (pending_.load() > 0 && ahead_.load() < limit_) {
          --idle_;
          continue;
        }
        workAvailable_.wait(lock);
        --idle_;
        if (waking_ > 0) --waking_;
        continue;
      }
      // More to do than this worker takes: the next sleeper wakes.
      std::size_t wake = WakesWanted();
      lock.unlock();
      Wake(wake);
      Read(*reader, *task);
      lock.lock();
      Finish(*task);
      const bool awaited = awaited_ == task;
      wake = WakesWanted();
      if (awaited || wake > 0) {
        lock.unlock();
        if (awaited) unitRead_.notify_one();
        Wake(wake);
        lock.lock();
      }
    }
  }

  /// Waits for `task` to be read, or reads it here when no worker has begun.
  void Take(Task& task) {
    // A unit being read is often done within microseconds: waiting a
    // moment for it costs less than sleeping and being woken.
    constexpr int kSpins = 1000;
    for (int i = 0; i < kSpins && task.state.load(std::memory_order_acquire) == Task::State::kReading; ++i)
      SpinPause();
    if (task.state.load(std::memory_order_acquire) != Task::State::kRead) {
      std::unique_lock<std::mutex> lock(mutex_);
      if (task.state.load(std::memory_order_relaxed) == Task::State::kPending) {
        task.state.store(Task::State::kReading, std::memory_order_relaxed);
        --pending_;
        lock.unlock();
        Read(*self_, task);
        lock.lock();
        Finish(task);
        std::size_t wake = WakesWanted();
        lock.unlock();
        Wake(wake);
        return;
      }
      if (task.state.load(std::memory_order_relaxed) != Task::State::kRead) {
        awaited_ = &task;
        unitRead_.wait(lock, [&] { return task.state.load(std::memory_order_relaxed) == Task::State::kRead; });
        awaited_ = nullptr;
      }
    }
    if (!task.byWorker) return;
    // Workers that waited for room go on once half the room is free, so
    // that each wakes for several units rather than one.
    if (ahead_.fetch_sub(task.held) - task.held <= limit_ / 2 && idle_.load() > 0 && pending_.load() > 0) {
      std::unique_lock<std::mutex> lock(mutex_);
      std::size_t wake = WakesWanted();
      lock.unlock();
      Wake(wake);
    }
  }

  /// Writes the units from the top one in order, with a stack of units
  /// instead of recursion.
  void VisitUnits(std::string& path) {
    struct Frame {
      std::unique_ptr<Unit>* unit;
      std::size_t item = 0;
      std::size_t written = 0;  ///< the bytes written so far
    };
    std::vector<Frame> frames{Frame{&top_}};
    while (!frames.empty()) {
      Frame& frame = frames.back();
      Unit& unit = **frame.unit;
      if (frame.item == unit.items.size()) {
        Recycle(*frame.unit);
        frames.pop_back();
        continue;
      }
      const Unit::Item item = unit.items[frame.item++];
      switch (item.kind) {
        case Unit::Kind::kLines:
          formatting_->write(std::string_view(unit.bytes).substr(frame.written, item.value - frame.written),
                             item.lines);
          frame.written = item.value;
          break;
        case Unit::Kind::kVisit: {
          const Unit::Visited& entry = unit.visited[item.value];
          path.assign(unit.names, entry.name, entry.length);
          DirNode node{std::string_view(unit.names).substr(entry.name + entry.length - entry.ownLength, entry.ownLength),
                       entry.size,
                       entry.time,
                       entry.attributes,
                       entry.statusError,
                       entry.inode};
          visit_.HandNamed(path, node, entry.matches);
          break;
        }
        case Unit::Kind::kReport: {
          const Unit::Report& report = unit.reports[item.value];
          ReportError(visit_.options, unit.names.substr(report.name, report.length), report.error);
          break;
        }
        case Unit::Kind::kTask: {
          Task& task = *unit.tasks[item.value];
          Take(task);
          // A read that an interrupt stopped ends the walk here, on the
          // visiting thread, as the walk on one thread would have ended.
          if (Interrupted()) throw InterruptedRun();
          if (task.error != 0 || task.unit->items.empty()) {
            if (task.error != 0 && task.error != kOtherFileSystem) ReportError(visit_.options, task.prefix, task.error);
            Recycle(task.unit);
            break;
          }
          frames.push_back(Frame{&task.unit});
          break;
        }
      }
    }
  }

  Visit& visit_;
  const EntryFormatting* formatting_;
  const std::size_t topLength_;  ///< as WalkedEntry::topLength
  const std::string mask_;
  const DirReadOptions options_;
  const char* sortKeys_;
  const std::size_t limit_;  ///< bytes read by workers ahead of the visit
  const unsigned threads_;
  /// Directories kept open (by the readers, and for tasks), and how many
  /// may be: a process with few descriptors reads the same tree, opening
  /// more directories from further up.
  std::atomic<std::size_t> kept_{0};
  std::size_t keepBudget_ = 0;
  std::shared_ptr<const DirectoryHandle> topAnchor_;
  std::unique_ptr<UnitReader> self_;  ///< the visit's own, for what no worker took
  std::unique_ptr<Unit> top_;

  std::mutex mutex_;
  std::condition_variable workAvailable_;  ///< a task to read, room ahead, or the stop
  std::condition_variable unitRead_;
  Task* head_ = nullptr;
  Task* tail_ = nullptr;
  // Changed with the mutex held, but for `ahead_`, which the visit lowers
  // without it; read without it by the visit.
  std::atomic<std::size_t> ahead_{0};    ///< bytes of the units claimed by workers and not yet taken by the visit
  std::atomic<std::size_t> idle_{0};     ///< workers waiting for a task
  std::atomic<std::size_t> pending_{0};  ///< tasks in the queue that nobody reads yet
  std::size_t waking_ = 0;               ///< of the idle workers, the ones woken and not yet running
  std::size_t workersRunning_ = 0;       ///< workers that began
  const Task* awaited_ = nullptr;        ///< the task the visit waits for
  bool stop_ = false;
  std::atomic<bool> stopping_{false};  ///< the walk ends: units are cut short
  std::mutex poolMutex_;
  std::vector<std::unique_ptr<Unit>> pool_;  ///< visited units, for reuse
  std::vector<std::thread> workers_;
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
    ReportError(options, target, errno);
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
      ReportError(options, path, errno);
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
  readOptions.pruneNames = options.pruneNames;
  readOptions.prune = options.matchers.prune;
  readOptions.mask = options.matchers.mask;
  readOptions.depthLimit = options.depthLimit;
  readOptions.readThreads = options.readThreads;
  if (options.oneFileSystem && readOptions.subtrees) {
    std::optional<FileIdentity> top = ReadFileIdentity(directory.empty() ? std::string(".") : directory, true);
    if (!top) {
      // A directory that does not exist holds nothing to list.
      if (errno != ENOENT) ReportError(options, path, errno);
      return;
    }
    readOptions.oneFileSystem = true;
    readOptions.device = top->device;
  }

  Visit visit{mask, !exactMask && MaskTakesAll(mask), exactMask, options, visitor, {path}};
  if (options.streaming) {
    // An empty directory is the current one.
    const std::string top = directory.empty() ? std::string(".") : directory;
    if (directory.size() > PathLimit() || SearchPathTooLong(directory, mask)) {
      ReportError(options, path, ENAMETOOLONG);
      return;
    }
    Stream stream{visit, DirLevelReader(mask, readOptions, sortKeys), {}};
    int error = stream.reader.Read(DirPlace{-1, top.c_str(), false}, stream.LevelAt(0), true);
    // A directory that does not exist holds nothing to list.
    if (error == ENOENT) return;
    if (error != 0) {
      ReportError(options, path, error);
      return;
    }
    if (options.readThreads > 1 && readOptions.subtrees) {
      // Walked here as on one thread until readers are wanted; then they
      // take over what is left.
      ReadersWanted readers{options.readersOnDemand};
      readers.Count(stream.levels[0]->entries.size());
      stream.readers = &readers;
      if (stream.VisitAll(path)) return;
      ParallelStream parallel(visit, mask, readOptions, sortKeys, options.readThreads);
      parallel.Resume(stream, path);
      return;
    }
    stream.VisitAll(path);
    return;
  }
  // Commands may change the disk: the whole tree is read before the first.
  std::unique_ptr<DirTree, DirTreeDeleter> tree(DirRead(directory, mask, readOptions, sortKeys));
  if (!tree) {
    ReportError(options, path, errno);
    return;
  }
  VisitTree(visit, tree.get(), path);
}
