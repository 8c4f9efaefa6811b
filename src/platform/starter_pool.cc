#include "platform/starter_pool.h"

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "platform/child_process.h"

StarterPool::StarterPool(std::size_t mostThreads)
    : mostThreads_(mostThreads < 1 ? 1 : mostThreads), childMask_(std::make_unique<ThreadSignalMask>()) {
  pthread_sigmask(SIG_BLOCK, nullptr, &childMask_->mask);
  readyFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (readyFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

StarterPool::~StarterPool() {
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
  toMake_.push_back(std::move(start));
  ++inFlight_;
  if (idle_ >= toMake_.size() || threads_.size() >= mostThreads_) {
    lock.unlock();
    handed_.notify_one();
    return;
  }
  // A thread of its own: it takes no signal, so that Ctrl-C reaches the
  // thread that waits for the children.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  bool started = true;
  try {
    threads_.emplace_back([this] { Serve(); });
  } catch (const std::system_error&) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (started || !threads_.empty()) return;
  // No thread at all: the start is made here, as without a pool.
  ChildStart here = std::move(toMake_.back());
  toMake_.pop_back();
  lock.unlock();
  int directoryFd = here.directoryHandle ? here.directoryHandle->fd() : -1;
  int error = here.child->Start(here.program, here.args, here.environment, here.directory, directoryFd);
  lock.lock();
  Made(std::move(here), error);
}

void StarterPool::Made(ChildStart start, int error) {
  madeStarts_.push_back(MadeStart{std::move(start), error});
  --inFlight_;
  if (inFlight_ == 0) made_.notify_all();
  const std::uint64_t one = 1;
  // A full counter is readable already.
  while (write(readyFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void StarterPool::Serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    handed_.wait(lock, [this] { return closing_ || !toMake_.empty(); });
    --idle_;
    if (toMake_.empty()) return;
    ChildStart start = std::move(toMake_.front());
    toMake_.pop_front();
    lock.unlock();
    int directoryFd = start.directoryHandle ? start.directoryHandle->fd() : -1;
    int error = start.child->Start(start.program, start.args, start.environment, start.directory, directoryFd,
                                   childMask_.get());
    lock.lock();
    Made(std::move(start), error);
  }
}

std::vector<MadeStart> StarterPool::TakeMade() {
  std::uint64_t count = 0;
  while (read(readyFd_, &count, sizeof count) < 0 && errno == EINTR) {
  }
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<MadeStart> made;
  made.swap(madeStarts_);
  return made;
}

void StarterPool::WaitForAll() {
  std::unique_lock<std::mutex> lock(mutex_);
  made_.wait(lock, [this] { return inFlight_ == 0; });
}
