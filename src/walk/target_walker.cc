#include "walk/target_walker.h"

#include <algorithm>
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
#include "platform/process.h"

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

/// Directories stay open down to a depth that leaves the process room for
/// its other files; deeper ones open by their paths.
constexpr std::size_t kOpenDepth = 64;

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

/// One directory of a walk read on several threads: where it is and, once
/// read, its sorted entries and a task for each directory inside it.
struct ReadTask {
  enum class State : std::uint8_t { kPending, kReading, kRead };
  State state = State::kPending;
  ReadTask* parent = nullptr;
  /// The directory's name inside its parent, NUL-terminated in the
  /// parent's names.
  const char* name = nullptr;
  std::size_t depth = 0;  ///< the depth of its entries
  std::string prefix;     ///< the directory's path and a '/'
  DirLevel level;
  int error = 0;  ///< why it could not be read; 0 when it was
  /// One per directory among the entries, in their order.
  std::vector<std::unique_ptr<ReadTask>> children;
  /// Children not yet read: the directory stays open for them until then.
  std::size_t unread = 0;
  /// Its place in the queue while pending or being read.
  std::list<ReadTask*>::iterator place;
};

/// A streaming walk whose directories are read and sorted by worker
/// threads, in the order the visit reaches them and at most a few levels
/// per thread ahead of it; the visit, on the calling thread, takes each
/// level when it gets there (reading it itself when no worker has begun),
/// reports its error there, and frees it once visited. No thread outlives
/// the walk, however it ends.
class ParallelStream {
 public:
  ParallelStream(Visit& visit, const std::string& mask, const DirReadOptions& options, const char* sortKeys,
                 unsigned threads)
      : visit_(visit),
        mask_(mask),
        options_(options),
        sortKeys_(sortKeys),
        reader_(mask, options, sortKeys),
        limit_(4 * std::size_t{threads}),
        threads_(threads) {}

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
    Read(reader_, top_, queued, &directory);
    Finish(top_, queued);
    EndIfInterrupted(top_);
    return top_.error;
  }

  /// Visits the top level, starting the workers first.
  void VisitTop(std::string& path) {
    if (top_.children.empty()) {
      VisitLevel(top_, path, 0);
      return;
    }
    {
      // The workers leave every signal to this thread.
      SignalsHeld held;
      try {
        for (unsigned i = 0; i < threads_; ++i) workers_.emplace_back([this] { Work(); });
      } catch (const std::exception&) {
        // Fewer threads, or none: the visit reads what they do not.
      }
    }
    VisitLevel(top_, path, 0);
  }

 private:
  /// Reads `task` with `reader` (from `directory`, else from its prefix)
  /// and makes its children, queued in order in `queued`. Every error,
  /// even want of memory, stays with the level.
  void Read(DirLevelReader& reader, ReadTask& task, std::list<ReadTask*>& queued,
            const std::string* directory = nullptr) {
    try {
      std::string own;
      if (!directory) {
        own.assign(task.prefix, 0, task.prefix.size() - 1);
        directory = &own;
      }
      const DirLevel* parent = task.parent ? &task.parent->level : nullptr;
      task.error = SearchPathTooLong(*directory, reader.mask())
                       ? ENAMETOOLONG
                       : reader.Read(*directory, task.level, parent, task.name, task.depth < kOpenDepth);
      if (task.error != 0) return;
      for (const LevelEntry& entry : task.level.entries) {
        if (!(entry.attributes & ATTR_DIRECTORY)) continue;
        task.children.push_back(std::make_unique<ReadTask>());
        ReadTask& child = *task.children.back();
        child.parent = &task;
        child.name = task.level.names.data() + entry.nameOffset;
        child.depth = task.depth + 1;
        child.prefix.reserve(task.prefix.size() + entry.nameLength + 1);
        child.prefix.assign(task.prefix).append(task.level.NameOf(entry)).push_back('/');
        queued.push_back(&child);
      }
      // Nothing inside opens from it.
      if (task.children.empty()) task.level.directory.Reset();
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

  /// Marks `task` read, with the mutex held (or before the workers start):
  /// its children take its place in the queue, and its parent's directory
  /// closes once every child of it is read. Gives how many workers to wake.
  std::size_t Finish(ReadTask& task, std::list<ReadTask*>& queued) {
    std::size_t added = queued.size();
    for (auto it = queued.begin(); it != queued.end(); ++it) (*it)->place = it;
    task.unread = task.children.size();
    if (task.parent) {
      queue_.splice(task.place, queued);
      queue_.erase(task.place);
      if (--task.parent->unread == 0) task.parent->level.directory.Reset();
    } else {
      queue_.splice(queue_.end(), queued);
    }
    task.state = ReadTask::State::kRead;
    return ahead_ < limit_ ? std::min(added, idle_) : 0;
  }

  /// The first task in visit order that nobody reads yet.
  ReadTask* FirstPending() const {
    for (ReadTask* task : queue_)
      if (task->state == ReadTask::State::kPending) return task;
    return nullptr;
  }

  void Wake(std::size_t workers) {
    for (std::size_t i = 0; i < workers; ++i) workAvailable_.notify_one();
  }

  void Work() {
    try {
      DirLevelReader reader(mask_, options_, sortKeys_);
      std::unique_lock<std::mutex> lock(mutex_);
      for (;;) {
        ReadTask* task = nullptr;
        ++idle_;
        workAvailable_.wait(lock, [&] { return stop_ || (ahead_ < limit_ && (task = FirstPending()) != nullptr); });
        --idle_;
        if (stop_) return;
        task->state = ReadTask::State::kReading;
        ++ahead_;
        lock.unlock();
        std::list<ReadTask*> queued;
        Read(reader, *task, queued);
        lock.lock();
        std::size_t wake = Finish(*task, queued);
        bool awaited = awaited_ == task;
        lock.unlock();
        if (awaited) levelRead_.notify_one();
        Wake(wake);
        lock.lock();
      }
    } catch (const std::exception&) {
      // Out of memory for this worker's reader: the others, or the visit,
      // read its share.
    }
  }

  /// Waits for `task` to be read, or reads it here when no worker has begun.
  void Take(ReadTask& task) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::size_t wake = 0;
    if (task.state == ReadTask::State::kPending) {
      task.state = ReadTask::State::kReading;
      lock.unlock();
      std::list<ReadTask*> queued;
      Read(reader_, task, queued);
      lock.lock();
      wake = Finish(task, queued);
    } else {
      if (task.state != ReadTask::State::kRead) {
        awaited_ = &task;
        levelRead_.wait(lock, [&] { return task.state == ReadTask::State::kRead; });
        awaited_ = nullptr;
      }
      // Workers that waited for room go on once half the room is free, so
      // that each wakes for several levels rather than one.
      if (--ahead_ <= limit_ / 2 && idle_ > 0 && FirstPending()) wake = idle_;
    }
    lock.unlock();
    Wake(wake);
  }

  /// A level whose read an interrupt stopped ends the walk here, on the
  /// visiting thread, as the walk on one thread would have ended.
  static void EndIfInterrupted(const ReadTask&) {
    if (Interrupted()) throw InterruptedRun();
  }

  void VisitLevel(ReadTask& task, std::string& path, std::size_t depth) {
    const DirLevel& level = task.level;
    std::size_t next = 0;
    for (const LevelEntry& entry : level.entries) {
      DirNode node = level.NodeOf(entry);
      visit_.Hand(path, depth, node);
      if (!(node.attributes & ATTR_DIRECTORY)) continue;
      const std::string& prefix = visit_.EnterPrefix(path, depth, node.name);
      std::unique_ptr<ReadTask>& child = task.children[next++];
      Take(*child);
      EndIfInterrupted(*child);
      if (child->error != 0)
        ReportError(prefix, child->error);
      else if (!child->level.entries.empty())
        VisitLevel(*child, path, depth + 1);
      // Visited: its memory goes.
      child.reset();
    }
  }

  Visit& visit_;
  const std::string mask_;
  const DirReadOptions options_;
  const char* sortKeys_;
  DirLevelReader reader_;  ///< the visit's own, for what no worker took
  const std::size_t limit_;
  const unsigned threads_;
  ReadTask top_;

  std::mutex mutex_;
  std::condition_variable workAvailable_;  ///< a task to read, room ahead, or the stop
  std::condition_variable levelRead_;
  /// Tasks pending or being read, in visit order.
  std::list<ReadTask*> queue_;
  std::size_t ahead_ = 0;              ///< levels claimed by workers and not yet taken by the visit
  std::size_t idle_ = 0;               ///< workers waiting for a task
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
    if (options.readThreads > 1 && readOptions.subtrees) {
      ParallelStream stream(visit, mask, readOptions, sortKeys, options.readThreads);
      int error = stream.ReadTop(directory.empty() ? std::string(".") : directory, path);
      if (error == ENOENT) return;
      if (error != 0) {
        ReportError(path, error);
        return;
      }
      stream.VisitTop(path);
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
