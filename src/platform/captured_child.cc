#include "platform/captured_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <string_view>

#include "platform/child_process.h"
#include "platform/process.h"

namespace {

/// How long a wait lasts at most before the children are looked at again:
/// a child that ended while something it started keeps its pipes open
/// shows no end on the pipes.
constexpr int kPollMilliseconds = 100;

int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

/// All a child started by vfork needs, made before it starts: until its
/// exec it shares this process's memory, so it only makes system calls.
struct ExecPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* directory = nullptr;  ///< entered first; null: stay
  int directoryFd = -1;             ///< entered first, when not -1
  int out = -1;                     ///< becomes standard output
  int err = -1;                     ///< becomes standard error
  sigset_t mask;                    ///< the child's signal mask
  struct sigaction defaultAction {};
};

/// Makes `fd` the child's descriptor `target`, kept across the exec; in the
/// child only.
bool MoveTo(int fd, int target) {
  if (fd == target) return fcntl(fd, F_SETFD, 0) == 0;
  return dup2(fd, target) == target;
}

/// Starts the program of `plan` in a child that shares this thread's memory
/// and stack until it exec'd (no stack to make and unmap for each start, as
/// a spawn does). 0 with `pid` set, or the errno of the failure; a child
/// that failed is reaped.
int VforkExec(const ExecPlan& plan, pid_t& pid) {
  // No handler may run in the child: all signals wait until it set the
  // actions it takes into the program.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  volatile int childError = 0;
  const pid_t child = vfork();
  if (child == 0) {
    // This program's handler for SIGINT, and SIGPIPE held back, are not the
    // command's; an exec resets every other handler.
    sigaction(SIGINT, &plan.defaultAction, nullptr);
    sigaction(SIGPIPE, &plan.defaultAction, nullptr);
    bool ready = plan.directoryFd >= 0 ? fchdir(plan.directoryFd) == 0
                 : plan.directory      ? chdir(plan.directory) == 0
                                       : true;
    if (ready) {
      int input = open("/dev/null", O_RDONLY);
      ready = input >= 0 && (input == 0 || (dup2(input, 0) == 0 && close(input) == 0));
    }
    ready = ready && MoveTo(plan.out, 1) && MoveTo(plan.err, 2);
    if (ready) {
      sigprocmask(SIG_SETMASK, &plan.mask, nullptr);
      execve(plan.program, plan.argv, plan.envp);
    }
    childError = errno;
    _exit(127);
  }
  int error = child < 0 ? errno : childError;
  if (child > 0 && error != 0) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (error == 0) pid = child;
  return error;
}

/// Moves `fd` to a number above the standard streams, so that making it a
/// standard stream of the child never replaces another it still needs.
bool AboveStandardStreams(int& fd) {
  if (fd > 2) return true;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return false;
  close(fd);
  fd = moved;
  return true;
}

}  // namespace

namespace {

/// An unnamed file for output past the memory limit, in TMPDIR or /tmp: a
/// file without a name where the system makes one, else a named one removed
/// at once. -1 with errno set when none can be made.
int MakeSpillFile() {
  const char* variable = std::getenv("TMPDIR");
  std::string directory = variable && *variable ? variable : "/tmp";
  int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string name = directory + "/cmdall-XXXXXX";
  fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

/// Writes `size` bytes to `fd`; gives how many were written, with errno
/// set when not all.
std::size_t WriteAll(int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t written = write(fd, data + done, size - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      if (written == 0) errno = ENOSPC;
      break;
    }
  }
  return done;
}

}  // namespace

CollectedOutput::~CollectedOutput() {
  if (spill_ >= 0) close(spill_);
}

bool CollectedOutput::Keep(const char* data, std::size_t size) {
  if (size > memoryAllowance_ - std::min(memoryAllowance_, memory_.size())) {
    lost_ = spillError_ != 0 ? spillError_ : ENOMEM;
    return false;
  }
  try {
    memory_.append(data, size);
  } catch (const std::bad_alloc&) {
    lost_ = spillError_ != 0 ? spillError_ : ENOMEM;
    return false;
  }
  return true;
}

bool CollectedOutput::Append(const char* data, std::size_t size) {
  if (lost_ != 0) return false;
  if (spillError_ != 0 || (spill_ < 0 && memory_.size() + size <= kMemoryLimit)) return Keep(data, size);
  if (spill_ < 0) {
    spill_ = MakeSpillFile();
    if (spill_ < 0) {
      spillError_ = errno;
      return Keep(data, size);
    }
  }
  // What memory holds goes first; a file that takes only part of it keeps
  // the order, the rest staying in memory.
  if (!memory_.empty()) {
    std::size_t moved = WriteAll(spill_, memory_.data(), memory_.size());
    spilled_ += moved;
    memory_.erase(0, moved);
    if (!memory_.empty()) {
      spillError_ = errno;
      return Keep(data, size);
    }
    std::string().swap(memory_);
  }
  std::size_t written = WriteAll(spill_, data, size);
  spilled_ += written;
  if (written == size) return true;
  spillError_ = errno;
  return Keep(data + written, size - written);
}

bool CollectedOutput::WriteTo(OutputBuffer& output) {
  bool ok = true;
  if (spill_ >= 0) {
    char block[1 << 16];
    std::size_t offset = 0;
    while (offset < spilled_) {
      ssize_t count = pread(spill_, block, std::min(sizeof block, spilled_ - offset), static_cast<off_t>(offset));
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) {
        // What the file held cannot be read back: it is lost.
        if (lost_ == 0) lost_ = count < 0 ? errno : EIO;
        break;
      }
      ok = output.Write(std::string_view(block, static_cast<std::size_t>(count))) && ok;
      offset += static_cast<std::size_t>(count);
    }
    close(spill_);
    spill_ = -1;
    spilled_ = 0;
  }
  ok = output.Write(memory_) && ok;
  std::string().swap(memory_);
  return ok;
}

CapturedChild::~CapturedChild() {
  CloseFd(outFd_);
  CloseFd(errFd_);
  if (pid_ > 0) {
    ForgetRunningChild(pid_);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

int CapturedChild::Start(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& environment, const std::string& directory, int directoryFd,
                         const ThreadSignalMask* mask) {
  if (program.empty() || args.empty()) return ENOENT;
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) return errno;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    int error = errno;
    close(outPipe[0]);
    close(outPipe[1]);
    return error;
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp = ChildEnvironment(environment);

  ExecPlan plan;
  plan.program = program.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.directoryFd = directoryFd;
  if (directoryFd < 0 && !directory.empty()) plan.directory = directory.c_str();
  plan.out = outPipe[1];
  plan.err = errPipe[1];
  if (mask)
    plan.mask = mask->mask;
  else
    pthread_sigmask(SIG_BLOCK, nullptr, &plan.mask);
  plan.defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&plan.defaultAction.sa_mask);
  pid_t child = 0;
  int error = AboveStandardStreams(plan.out) && AboveStandardStreams(plan.err) ? VforkExec(plan, child) : errno;
  close(plan.out);
  close(plan.err);
  if (error != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return error;
  }
  fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
  fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
  {
    std::lock_guard<std::mutex> lock(pidLock_);
    pid_ = child;
  }
  // From here a SIGINT sent to cmdall alone reaches it too.
  NoteRunningChild(child);
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
  return 0;
}

void CapturedChild::Signal(int signal) {
  std::lock_guard<std::mutex> lock(pidLock_);
  if (pid_ > 0) kill(pid_, signal);
}

void CapturedChild::Interrupt() { Signal(SIGINT); }

void CapturedChild::Terminate() { Signal(SIGTERM); }

void CapturedChild::Collect(int& fd, CollectedOutput& output) {
  char block[1 << 16];
  while (fd >= 0) {
    ssize_t count = read(fd, block, sizeof block);
    if (count > 0) {
      // Once output is lost the rest is read and dropped, so that the
      // child is never held; the loss is reported when it is written.
      output.Append(block, static_cast<std::size_t>(count));
      continue;
    }
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) return;
    CloseFd(fd);
  }
}

bool CapturedChild::Reap() {
  if (pid_ <= 0) return false;
  bool pipesDone = outFd_ < 0 && errFd_ < 0;
  // Both pipes at their end: the child is ending, so it is waited for. It
  // is only seen to have ended here, not reaped: until it is, its number
  // stays its own, and a signal sent meanwhile reaches nobody else.
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | (pipesDone ? 0 : WNOHANG)) != 0) {
    // A signal cut the wait short: the caller looks at the interrupt flag.
    if (errno == EINTR) return false;
  } else if (info.si_pid == 0) {
    return false;
  }
  ForgetRunningChild(pid_);
  std::lock_guard<std::mutex> lock(pidLock_);
  int status = 0;
  pid_t reaped;
  while ((reaped = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  status_ = reaped == pid_ ? DecodeStatus(status) : -1;
  pid_ = -1;
  return true;
}

void CapturedChild::Drain() {
  // What the child wrote is in the pipes now; a program it left running may
  // keep them open, so no end is waited for.
  for (int* fd : {&outFd_, &errFd_}) {
    if (*fd < 0) continue;
    Collect(*fd, fd == &outFd_ ? out_ : err_);
    CloseFd(*fd);
  }
}

void CapturedChild::Service(std::span<CapturedChild* const> children, int wakeFd) {
  std::vector<pollfd> fds;
  fds.reserve(children.size() * 2 + 1);
  if (wakeFd >= 0) fds.push_back(pollfd{wakeFd, POLLIN, 0});
  bool someoneToReap = false;
  for (CapturedChild* child : children) {
    if (child->outFd_ >= 0) fds.push_back(pollfd{child->outFd_, POLLIN, 0});
    if (child->errFd_ >= 0) fds.push_back(pollfd{child->errFd_, POLLIN, 0});
    if (child->pid_ > 0 && child->outFd_ < 0 && child->errFd_ < 0) someoneToReap = true;
  }
  if (!someoneToReap && !fds.empty()) {
    // Wakes on SIGINT too (EINTR); the caller looks at the interrupt flag.
    if (poll(fds.data(), fds.size(), kPollMilliseconds) < 0) return;
  }
  for (CapturedChild* child : children) {
    child->Collect(child->outFd_, child->out_);
    child->Collect(child->errFd_, child->err_);
    if (child->Reap()) child->Drain();
  }
}
