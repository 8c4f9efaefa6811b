#include "platform/starter_pool.h"

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <system_error>

#include "platform/child_process.h"
#include "platform/process.h"

StarterPool::StarterPool(std::size_t mostThreads)
    : mostThreads_(mostThreads < 1 ? 1 : mostThreads), childMask_(std::make_unique<ThreadSignalMask>()) {
  pthread_sigmask(SIG_BLOCK, nullptr, &childMask_->mask);
  readyFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (readyFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

StarterPool::~StarterPool() {
  StopStarting();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  handed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  close(readyFd_);
}

void StarterPool::Hand(ChildStart start) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopped_) {
    Finished(std::move(start), StartOutcome::kNotStarted, 0);
    return;
  }
  toMake_.push_back(std::move(start));
  if (idle_ >= toMake_.size() || threads_.size() >= mostThreads_) {
    lock.unlock();
    handed_.notify_one();
    return;
  }
  // A thread of its own: it takes no signal, so that Ctrl-C reaches the
  // thread that waits for the ends.
  int error = 0;
  {
    SignalsHeld held;
    try {
      threads_.emplace_back([this] { Serve(); });
    } catch (const std::system_error& failure) {
      error = failure.code().value();
    } catch (const std::bad_alloc&) {
      error = ENOMEM;
    }
  }
  if (error == 0 || !threads_.empty()) return;
  // No thread to make it: the start fails for want of one, and may be
  // tried again once something else ended.
  ChildStart unmade = std::move(toMake_.back());
  toMake_.pop_back();
  Finished(std::move(unmade), StartOutcome::kFailed, error);
}

void StarterPool::Finished(ChildStart start, StartOutcome outcome, int error) {
  finished_.push_back(MadeStart{std::move(start), outcome, error});
  const std::uint64_t one = 1;
  // A full counter is readable already.
  while (write(readyFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void StarterPool::Serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    // After an interrupt no start is taken: they wait to be given back as
    // not started.
    handed_.wait(lock, [this] { return closing_ || (!toMake_.empty() && !Interrupted()); });
    --idle_;
    if (toMake_.empty() || Interrupted()) {
      if (closing_) return;
      continue;
    }
    ChildStart start = std::move(toMake_.front());
    toMake_.pop_front();
    ++starting_;
    lock.unlock();
    int directoryFd = start.directoryHandle ? start.directoryHandle->fd() : -1;
    int error = start.child->Start(start.program, start.args, start.environment, start.directory, directoryFd,
                                   childMask_.get());
    lock.lock();
    if (--starting_ == 0) made_.notify_all();
    if (error != 0) {
      Finished(std::move(start), StartOutcome::kFailed, error);
      continue;
    }
    lock.unlock();
    // The child is this thread's until it ended: only signals reach it from
    // elsewhere.
    CapturedChild* const child = start.child;
    while (child->Running()) CapturedChild::Service(std::span<CapturedChild* const>(&child, 1));
    lock.lock();
    Finished(std::move(start), StartOutcome::kEnded, 0);
  }
}

std::vector<MadeStart> StarterPool::TakeMade() {
  std::uint64_t count = 0;
  while (read(readyFd_, &count, sizeof count) < 0 && errno == EINTR) {
  }
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<MadeStart> made;
  made.swap(finished_);
  return made;
}

void StarterPool::StopStarting() {
  std::unique_lock<std::mutex> lock(mutex_);
  stopped_ = true;
  while (!toMake_.empty()) {
    Finished(std::move(toMake_.front()), StartOutcome::kNotStarted, 0);
    toMake_.pop_front();
  }
  made_.wait(lock, [this] { return starting_ == 0; });
}
