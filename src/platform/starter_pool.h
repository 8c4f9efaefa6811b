#pragma once
/// A few threads that start collected children and see each through to its
/// end, so that many commands run at once: each start suspends only the
/// thread that makes it until the child has exec'd, and a thread whose
/// child ended takes the next start handed without waiting for anyone.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/captured_child.h"
#include "platform/dir_reader.h"

struct ThreadSignalMask;

/// All that one start needs, as CapturedChild::Start takes it; held by the
/// pool until the start is made.
struct ChildStart {
  std::uint64_t tag = 0;               ///< the caller's name for it
  CapturedChild* child = nullptr;      ///< started and run there; untouched by the caller meanwhile
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> environment;
  std::string directory;
  /// The directory to enter, kept open until the child has entered it.
  std::shared_ptr<const DirectoryHandle> directoryHandle;
};

/// What became of a start handed.
enum class StartOutcome {
  kEnded,       ///< the child ran to its end, and all it wrote is collected
  kFailed,      ///< it could not start: `error` tells why
  kNotStarted,  ///< starts were stopped before a thread took it
};

/// A start finished with, with all it needed for another try.
struct MadeStart {
  ChildStart start;
  StartOutcome outcome = StartOutcome::kEnded;
  int error = 0;  ///< the errno of a failed start
};

/// Starts children on threads of its own and waits there for their ends,
/// one child per thread at a time, at most a given number of threads: so
/// no more children run at once than that. The threads take no signals;
/// the children start with the signal mask of the thread that made the
/// pool.
class StarterPool {
 public:
  explicit StarterPool(std::size_t mostThreads);
  /// Starts nothing more, waits for the children running, then ends the
  /// threads.
  ~StarterPool();
  StarterPool(const StarterPool&) = delete;
  StarterPool& operator=(const StarterPool&) = delete;

  /// Hands a start on; returns at once. Starts are taken in the order
  /// handed.
  void Hand(ChildStart start);

  /// The starts finished with since the last call, in the order finished.
  std::vector<MadeStart> TakeMade();

  /// Starts nothing more: what no thread has taken yet comes back as not
  /// started. Returns once every start taken is made, so that every child
  /// there will be is known (and can be signalled) from here on.
  void StopStarting();

  /// Readable while a finished start may not have been taken: to wait on
  /// alongside the children's pipes.
  int ReadyFd() const { return readyFd_; }

 private:
  void Serve();
  /// Files a start finished with; under the lock.
  void Finished(ChildStart start, StartOutcome outcome, int error);

  const std::size_t mostThreads_;
  std::unique_ptr<ThreadSignalMask> childMask_;
  int readyFd_ = -1;
  std::mutex mutex_;
  std::condition_variable handed_;
  std::condition_variable made_;
  std::deque<ChildStart> toMake_;
  std::vector<MadeStart> finished_;
  std::size_t idle_ = 0;
  std::size_t starting_ = 0;  ///< taken by a thread, its child not started yet
  bool stopped_ = false;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};
