#include "walk/target_walker.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <list>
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
    if (node.statusError != 0) {
      // Without its status the entry has no size or time to judge: it is
      // reported and passed over, never taken for empty and old.
      ReportError(options, path, node.statusError);
      return;
    }
    visitor(path, WalkedEntry{node, Matches(node), prefixes[0].size()});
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

  /// Visits the level read for depth 0, reading and visiting each
  /// directory's contents right after the directory, with a stack of
  /// places instead of recursion.
  void VisitAll(std::string& path) {
    std::vector<std::size_t> next{0};  ///< per depth, the entry visited next
    std::string relative;
    while (!next.empty()) {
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
  }
};

/// One directory of a walk read on several threads: where it is and, once
/// read, its sorted entries and a task for each directory inside it.
struct ReadTask {
  ReadTask() = default;
  ReadTask(const ReadTask&) = delete;
  ReadTask& operator=(const ReadTask&) = delete;
  /// A long chain of levels goes one task at a time, not by recursion.
  ~ReadTask() {
    std::vector<std::unique_ptr<ReadTask>> rest = std::move(children);
    while (!rest.empty()) {
      std::unique_ptr<ReadTask> task = std::move(rest.back());
      rest.pop_back();
      if (!task) continue;  // visited already
      for (std::unique_ptr<ReadTask>& child : task->children) rest.push_back(std::move(child));
      task->children.clear();
    }
  }

  enum class State : std::uint8_t { kPending, kReading, kRead };
  /// Written with the walk's mutex held; read without it by the visit while
  /// it waits a moment for the level.
  std::atomic<State> state{State::kPending};
  ReadTask* parent = nullptr;
  /// The task whose open directory this one opens from: its parent, or
  /// below kOpenLevels the parent's own opener.
  ReadTask* opener = nullptr;
  /// The directory's name inside its parent, NUL-terminated in the
  /// parent's names.
  const char* name = nullptr;
  std::size_t depth = 0;  ///< the depth of its entries
  std::string prefix;     ///< the directory's path and a '/'
  DirLevel level;
  int error = 0;  ///< why it could not be read; 0 when it was
  /// One per directory among the entries, in their order.
  std::vector<std::unique_ptr<ReadTask>> children;
  /// Tasks not yet read that open from this one's directory: it stays open
  /// for them until then.
  std::size_t unread = 0;
  /// Its place in the queue while pending or being read.
  std::list<ReadTask*>::iterator place;
  /// With formatting: what each entry gave, in order, and where its bytes
  /// end in `bytes`. Empty: every entry goes to the visitor.
  struct Made {
    std::size_t end;
    EntryFormatter::Made kind;
  };
  std::vector<Made> made;
  std::string bytes;
};

/// A streaming walk whose directories are read and sorted by worker
/// threads, in the order the visit reaches them and at most a few levels
/// per thread ahead of it; the visit, on the calling thread, takes each
/// level when it gets there (reading it itself when no worker has begun),
/// reports its error there, and frees it once visited. No thread outlives
/// the walk, however it ends.
class ParallelStream {
 public:
  /// With `onDemand`, the workers start only once the directories read
  /// turn out large.
  ParallelStream(Visit& visit, const std::string& mask, const DirReadOptions& options, const char* sortKeys,
                 unsigned threads, bool onDemand)
      : visit_(visit),
        formatting_(visit.options.formatting),
        formatter_(formatting_ ? formatting_->makeFormatter() : nullptr),
        topLength_(visit.prefixes[0].size()),
        mask_(mask),
        options_(options),
        sortKeys_(sortKeys),
        reader_(mask, options, sortKeys),
        limit_(16 * std::size_t{threads}),
        threads_(threads),
        onDemand_(onDemand) {}

  ~ParallelStream() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    workAvailable_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  ParallelStream(const ParallelStream&) = delete;
  ParallelStream& operator=(const ParallelStream&) = delete;

  /// Reads the top directory; 0 or its errno.
  int ReadTop(const std::string& directory, const std::string& prefix) {
    top_.prefix = prefix;
    top_.state = ReadTask::State::kReading;
    std::list<ReadTask*> queued;
    Read(reader_, formatter_.get(), top_, queued, &directory);
    Finish(top_, queued);
    if (onDemand_) Sample(top_);
    EndIfInterrupted(top_);
    return top_.error;
  }

  /// Visits the top level, starting the workers first.
  void VisitTop(std::string& path) {
    if (top_.children.empty()) {
      VisitFrom(top_, path);
      return;
    }
    if (!onDemand_) StartWorkers();
    VisitFrom(top_, path);
  }

 private:
  /// Reads `task` with `reader` (from `directory`, else from its prefix)
  /// and makes its children, queued in order in `queued`. Every error,
  /// even want of memory, stays with the level.
  void Read(DirLevelReader& reader, EntryFormatter* formatter, ReadTask& task, std::list<ReadTask*>& queued,
            const std::string* directory = nullptr) {
    try {
      std::string_view path =
          directory ? std::string_view(*directory) : std::string_view(task.prefix.data(), task.prefix.size() - 1);
      DirPlace place{-1, directory ? directory->c_str() : nullptr, false};
      std::string relative;
      if (task.opener && task.opener == task.parent) {
        place = DirPlace{task.opener->level.directory.fd(), task.name, false};
      } else if (task.opener) {
        std::size_t from = task.opener->prefix.size();
        relative.assign(task.prefix, from, task.prefix.size() - from - 1);
        place = DirPlace{task.opener->level.directory.fd(), relative.c_str(), true};
      }
      task.error = SearchPathTooLong(path, reader.mask()) ? ENAMETOOLONG
                                                          : reader.Read(place, task.level, task.depth < kOpenLevels);
      if (task.error != 0) return;
      const bool enters = visit_.Enters(task.depth);
      ReadTask* opener = task.depth < kOpenLevels ? &task : task.opener;
      for (const LevelEntry& entry : task.level.entries) {
        if (!enters) break;
        if (!(entry.attributes & ATTR_DIRECTORY)) continue;
        task.children.push_back(std::make_unique<ReadTask>());
        ReadTask& child = *task.children.back();
        child.parent = &task;
        child.opener = opener;
        child.name = task.level.names.data() + entry.nameOffset;
        child.depth = task.depth + 1;
        child.prefix.reserve(task.prefix.size() + entry.nameLength + 1);
        child.prefix.assign(task.prefix).append(task.level.NameOf(entry)).push_back('/');
        queued.push_back(&child);
      }
      // Nothing inside opens from it.
      if (task.children.empty()) task.level.directory.Reset();
      if (formatter) Format(*formatter, task);
    } catch (const InterruptedRun&) {
      // The read stopped at an interrupt: the visit, on its own thread,
      // ends the walk when it reaches this level.
      queued.clear();
      task.children.clear();
      task.level.entries.clear();
      task.level.names.clear();
      task.level.directory.Reset();
      task.error = EINTR;
    } catch (const std::exception&) {
      queued.clear();
      task.children.clear();
      task.level.entries.clear();
      task.level.names.clear();
      task.level.directory.Reset();
      task.error = ENOMEM;
    }
  }

  /// Makes what every entry of `task` gives. An entry whose status could
  /// not be read goes to the visitor, which reports it in its place; so does
  /// every entry of a level whose formatting failed.
  void Format(EntryFormatter& formatter, ReadTask& task) const {
    try {
      std::string name;
      task.made.reserve(task.level.entries.size());
      for (const LevelEntry& entry : task.level.entries) {
        DirNode node = task.level.NodeOf(entry);
        EntryFormatter::Made kind = EntryFormatter::Made::kVisit;
        if (node.statusError == 0) {
          name.assign(task.prefix).append(node.name);
          kind = formatter.Format(name, WalkedEntry{node, visit_.Matches(node), topLength_}, task.bytes);
        }
        task.made.push_back(ReadTask::Made{task.bytes.size(), kind});
      }
    } catch (...) {
      task.made.clear();
      std::string().swap(task.bytes);
    }
  }

  void StartWorkers() {
    started_ = true;
    // The workers leave every signal to this thread.
    SignalsHeld held;
    try {
      for (unsigned i = 0; i < threads_; ++i) workers_.emplace_back([this] { Work(); });
    } catch (const std::exception&) {
      // Fewer threads, or none: the visit reads what they do not.
    }
  }

  /// With the workers started on demand: counts a level the visit read
  /// itself, and starts them once most levels read so far are large. A tree
  /// of small directories gains nothing from threads that cost more to wake
  /// than a level costs to read: it is read here alone.
  void Sample(const ReadTask& task) {
    constexpr std::size_t kSampleLevels = 32;
    constexpr std::size_t kLargeLevel = 32;  // entries
    ++levelsSampled_;
    if (task.level.entries.size() >= kLargeLevel) ++largeLevels_;
    if (levelsSampled_ >= kSampleLevels && 2 * largeLevels_ >= levelsSampled_) StartWorkers();
  }

  /// Marks `task` read, with the mutex held (or before the workers start):
  /// its children take its place in the queue, and its parent's directory
  /// closes once every child of it is read.
  void Finish(ReadTask& task, std::list<ReadTask*>& queued) {
    pending_ += queued.size();
    for (auto it = queued.begin(); it != queued.end(); ++it) (*it)->place = it;
    // The children count on their opener before this task stops counting
    // on its own: a directory kept for deeper levels stays open for them.
    if (!task.children.empty()) task.children.front()->opener->unread += task.children.size();
    if (task.parent) {
      queue_.splice(task.place, queued);
      queue_.erase(task.place);
      if (--task.opener->unread == 0) task.opener->level.directory.Reset();
    } else {
      queue_.splice(queue_.end(), queued);
    }
    task.state.store(ReadTask::State::kRead, std::memory_order_release);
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
  ReadTask* Claim() {
    if (pending_.load() == 0 || ahead_.load() >= limit_) return nullptr;
    for (ReadTask* task : queue_) {
      if (task->state.load(std::memory_order_relaxed) != ReadTask::State::kPending) continue;
      task->state.store(ReadTask::State::kReading, std::memory_order_relaxed);
      --pending_;
      ++ahead_;
      return task;
    }
    return nullptr;
  }

  void Work() {
    try {
      DirLevelReader reader(mask_, options_, sortKeys_);
      std::unique_ptr<EntryFormatter> formatter = formatting_ ? formatting_->makeFormatter() : nullptr;
      std::vector<std::unique_ptr<ReadTask>> spent;
      std::unique_lock<std::mutex> lock(mutex_);
      ++workersRunning_;
      bool visitWaits = false;  // the level just read is the one the visit waits for
      for (;;) {
        ReadTask* task = stop_ ? nullptr : Claim();
        if (!task) {
          if (visitWaits) {
            lock.unlock();
            levelRead_.notify_one();
            visitWaits = false;
            lock.lock();
            continue;
          }
          if (stop_) return;
          // Each return from the wait counts as the wake it was, even when
          // another thread took the work first.
          ++idle_;
          // The visit frees room without the lock: it looks at the idle
          // workers after it does, so one of the two sees the other.
          if (!stop_ && pending_.load() > 0 && ahead_.load() < limit_) {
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
        spent.swap(spent_);
        lock.unlock();
        if (visitWaits) levelRead_.notify_one();
        visitWaits = false;
        Wake(wake);
        // What the visit is done with is freed here, off its thread.
        spent.clear();
        std::list<ReadTask*> queued;
        Read(reader, formatter.get(), *task, queued);
        // The task is finished and the next one claimed in one hold of the
        // lock: most often the next is a directory inside this one.
        lock.lock();
        Finish(*task, queued);
        visitWaits = awaited_ == task;
      }
    } catch (const std::exception&) {
      // Out of memory for this worker's reader: the others, or the visit,
      // read its share.
    }
  }

  /// Waits for `task` to be read, or reads it here when no worker has begun.
  void Take(ReadTask& task) {
    // A level being read is usually done within microseconds: waiting a
    // moment for it costs less than sleeping and being woken.
    constexpr int kSpins = 200;
    for (int i = 0; i < kSpins && task.state.load(std::memory_order_acquire) == ReadTask::State::kReading; ++i)
      SpinPause();
    if (task.state.load(std::memory_order_acquire) == ReadTask::State::kRead) {
      // Read already: taken without the lock, which the workers would
      // otherwise make the visit wait for. Workers that waited for room go
      // on once half the room is free, so that each wakes for several
      // levels rather than one.
      if (ahead_.fetch_sub(1) - 1 <= limit_ / 2 && idle_.load() > 0 && pending_.load() > 0) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::size_t wake = WakesWanted();
        HandOverRetired();
        lock.unlock();
        Wake(wake);
      } else if (retired_.size() >= kRetiredBatch) {
        std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
        if (lock.owns_lock()) HandOverRetired();
      }
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    std::size_t wake = 0;
    if (task.state.load(std::memory_order_relaxed) == ReadTask::State::kPending) {
      task.state.store(ReadTask::State::kReading, std::memory_order_relaxed);
      --pending_;
      lock.unlock();
      std::list<ReadTask*> queued;
      Read(reader_, formatter_.get(), task, queued);
      lock.lock();
      Finish(task, queued);
      wake = WakesWanted();
      if (!started_) {
        lock.unlock();
        Sample(task);
        return;
      }
    } else {
      if (task.state.load(std::memory_order_relaxed) != ReadTask::State::kRead) {
        awaited_ = &task;
        levelRead_.wait(lock, [&] { return task.state.load(std::memory_order_relaxed) == ReadTask::State::kRead; });
        awaited_ = nullptr;
      }
      if (ahead_.fetch_sub(1) - 1 <= limit_ / 2) wake = WakesWanted();
    }
    HandOverRetired();
    lock.unlock();
    Wake(wake);
  }

  /// Gives the visited tasks to the workers to free, with the mutex held,
  /// once there are enough of them and the last ones are gone.
  void HandOverRetired() {
    if (spent_.empty() && retired_.size() >= kRetiredBatch) spent_.swap(retired_);
  }

  /// Puts a visited task aside for a worker to free; the visit frees them
  /// itself only when the workers fall behind at that.
  void Retire(std::unique_ptr<ReadTask>& task) {
    if (!task) return;
    if (retired_.size() >= 4 * kRetiredBatch) retired_.clear();
    retired_.push_back(std::move(task));
  }

  /// A level whose read an interrupt stopped ends the walk here, on the
  /// visiting thread, as the walk on one thread would have ended.
  static void EndIfInterrupted(const ReadTask&) {
    if (Interrupted()) throw InterruptedRun();
  }

  /// Visits the levels from `top` in order, with a stack of levels
  /// instead of recursion.
  void VisitFrom(ReadTask& top, std::string& path) {
    struct Frame {
      ReadTask* task;
      std::size_t entry = 0;  ///< the entry visited next
      std::size_t child = 0;  ///< the child task of the next directory
      /// With formatting: the bytes written so far, and the lines made
      /// since, up to the entry before the next.
      std::size_t written = 0;
      std::size_t lines = 0;
    };
    // Writes the bytes made up to `end`.
    auto write = [this](Frame& frame, std::size_t end) {
      if (end > frame.written || frame.lines > 0)
        formatting_->write(std::string_view(frame.task->bytes).substr(frame.written, end - frame.written), frame.lines);
      frame.written = end;
      frame.lines = 0;
    };
    std::vector<Frame> frames{Frame{&top}};
    while (!frames.empty()) {
      Frame& frame = frames.back();
      const DirLevel& level = frame.task->level;
      const std::vector<ReadTask::Made>& made = frame.task->made;
      if (frame.entry == level.entries.size()) {
        if (!made.empty()) write(frame, frame.task->bytes.size());
        frames.pop_back();
        // Visited: its memory goes.
        if (!frames.empty()) Retire(frames.back().task->children[frames.back().child - 1]);
        continue;
      }
      const std::size_t depth = frames.size() - 1;
      const std::size_t index = frame.entry++;
      DirNode node = level.NodeOf(level.entries[index]);
      if (made.empty()) {
        visit_.Hand(path, depth, node);
      } else if (made[index].kind == EntryFormatter::Made::kVisit) {
        write(frame, made[index].end);
        visit_.Hand(path, depth, node);
      } else if (made[index].kind == EntryFormatter::Made::kLine) {
        ++frame.lines;
      }
      if (!(node.attributes & ATTR_DIRECTORY) || !visit_.Enters(depth)) continue;
      // What comes before the directory's contents is written first.
      if (!made.empty()) write(frame, made[index].end);
      const std::string& prefix = visit_.EnterPrefix(path, depth, node.name);
      std::unique_ptr<ReadTask>& child = frame.task->children[frame.child++];
      Take(*child);
      EndIfInterrupted(*child);
      if (child->error == kOtherFileSystem || child->level.entries.empty()) {
        if (child->error != 0 && child->error != kOtherFileSystem) ReportError(visit_.options, prefix, child->error);
        Retire(child);
        continue;
      }
      frames.push_back(Frame{child.get()});
    }
  }

  Visit& visit_;
  const EntryFormatting* formatting_;
  std::unique_ptr<EntryFormatter> formatter_;  ///< the visit's own, as its reader
  const std::size_t topLength_;                ///< as WalkedEntry::topLength
  const std::string mask_;
  const DirReadOptions options_;
  const char* sortKeys_;
  DirLevelReader reader_;  ///< the visit's own, for what no worker took
  const std::size_t limit_;
  const unsigned threads_;
  const bool onDemand_;
  bool started_ = false;  ///< the workers are started (the visit's own)
  std::size_t levelsSampled_ = 0;
  std::size_t largeLevels_ = 0;
  ReadTask top_;

  std::mutex mutex_;
  std::condition_variable workAvailable_;  ///< a task to read, room ahead, or the stop
  std::condition_variable levelRead_;
  /// Tasks pending or being read, in visit order.
  std::list<ReadTask*> queue_;
  // Changed with the mutex held, but for `ahead_`, which the visit lowers
  // without it; read without it by the visit.
  std::atomic<std::size_t> ahead_{0};    ///< levels claimed by workers and not yet taken by the visit
  std::atomic<std::size_t> idle_{0};     ///< workers waiting for a task
  std::atomic<std::size_t> pending_{0};  ///< tasks in the queue that nobody reads yet
  std::size_t waking_ = 0;               ///< of the idle workers, the ones woken and not yet running
  std::size_t workersRunning_ = 0;       ///< workers that began
  /// Visited tasks handed to the workers to free.
  std::vector<std::unique_ptr<ReadTask>> spent_;
  /// Visited tasks not yet handed over (the visit's own).
  static constexpr std::size_t kRetiredBatch = 16;
  std::vector<std::unique_ptr<ReadTask>> retired_;
  const ReadTask* awaited_ = nullptr;  ///< the task the visit waits for
  bool stop_ = false;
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
    if (options.readThreads > 1 && readOptions.subtrees) {
      ParallelStream stream(visit, mask, readOptions, sortKeys, options.readThreads, options.readersOnDemand);
      int error = stream.ReadTop(top, path);
      if (error == ENOENT) return;
      if (error != 0) {
        ReportError(options, path, error);
        return;
      }
      stream.VisitTop(path);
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
