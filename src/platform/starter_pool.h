#pragma once
/// A few threads that start collected children, so that many commands can
/// start at once: each start suspends only the thread that makes it until
/// the child has exec'd.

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
  CapturedChild* child = nullptr;      ///< started there; untouched by the caller meanwhile
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> environment;
  std::string directory;
  /// The directory to enter, kept open until the child has entered it.
  std::shared_ptr<const DirectoryHandle> directoryHandle;
};

/// A start made: 0, or the errno of the failure, with all it needed for
/// another try.
struct MadeStart {
  ChildStart start;
  int error = 0;
};

/// Starts children on threads of its own, as many as are needed up to a
/// limit. The threads take no signals; the children start with the signal
/// mask of the thread that made the pool.
class StarterPool {
 public:
  explicit StarterPool(std::size_t mostThreads);
  /// Makes the starts handed, then ends the threads.
  ~StarterPool();
  StarterPool(const StarterPool&) = delete;
  StarterPool& operator=(const StarterPool&) = delete;

  /// Hands a start to a thread; returns at once.
  void Hand(ChildStart start);

  /// The starts made since the last call, in the order made.
  std::vector<MadeStart> TakeMade();

  /// Waits until every start handed is made.
  void WaitForAll();

  /// Readable while a made start may not have been taken: to wait on
  /// alongside the children's pipes.
  int ReadyFd() const { return readyFd_; }

 private:
  void Serve();
  /// Files a start made; under the lock.
  void Made(ChildStart start, int error);

  const std::size_t mostThreads_;
  std::unique_ptr<ThreadSignalMask> childMask_;
  int readyFd_ = -1;
  std::mutex mutex_;
  std::condition_variable handed_;
  std::condition_variable made_;
  std::deque<ChildStart> toMake_;
  std::vector<MadeStart> madeStarts_;
  std::size_t idle_ = 0;
  std::size_t inFlight_ = 0;  ///< handed, not made yet
  bool closing_ = false;
  std::vector<std::thread> threads_;
};
