#include "platform/process.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include "platform/child_process.h"

extern char** environ;

namespace {

// The signal state: how many interrupts arrived (up to 2), and the programs
// that run now (0: a free slot), which are given an interrupt sent to us
// alone.
constexpr int kNotedChildren = 256;
/// Read by the threads that read trees ahead of a walk as well: an atomic
/// that needs no lock, which a signal handler may change.
std::atomic<int> interruptCount{0};
static_assert(std::atomic<int>::is_always_lock_free);
/// Noted and forgotten by the threads that start children as well: a slot
/// is claimed by an exchange, so that two starts never take the same one.
std::atomic<pid_t> runningChildren[kNotedChildren] = {};
static_assert(std::atomic<pid_t>::is_always_lock_free);

void OnInterrupt(int, siginfo_t* info, void*) {
  if (interruptCount.load() < 2) interruptCount.fetch_add(1);
  // The terminal's Ctrl-C reaches the whole foreground group, the children
  // included; a signal sent by a process may have reached us alone.
  if (info && info->si_code == SI_KERNEL) return;
  for (int slot = 0; slot < kNotedChildren; ++slot) {
    pid_t child = runningChildren[slot].load();
    if (child > 0) kill(child, SIGINT);
  }
}

/// 0 when `path` is an executable regular file, else the reason as an errno
/// value: ENOENT when nothing is there, EACCES when it cannot be executed.
int ExecutableError(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return errno;
  if (!S_ISREG(status.st_mode) || access(path.c_str(), X_OK) != 0) return EACCES;
  return 0;
}

}  // namespace

void NoteRunningChild(int pid) {
  if (pid <= 0) return;
  for (int slot = 0; slot < kNotedChildren; ++slot) {
    pid_t free = 0;
    if (runningChildren[slot].compare_exchange_strong(free, static_cast<pid_t>(pid))) break;
  }
  // An interrupt that came while it was being started is passed on too: the
  // handler counts before it reads the slots, and this reads the count after
  // the slot is taken, so one of the two sends it.
  if (interruptCount.load() > 0) kill(static_cast<pid_t>(pid), SIGINT);
}

void ForgetRunningChild(int pid) {
  if (pid <= 0) return;
  for (int slot = 0; slot < kNotedChildren; ++slot) {
    pid_t noted = static_cast<pid_t>(pid);
    runningChildren[slot].compare_exchange_strong(noted, 0);
  }
}

std::string FindProgram(const std::string& name) {
  const char* pathVariable = std::getenv("PATH");
  return FindProgramFrom(name, pathVariable ? std::optional<std::string>(pathVariable) : std::nullopt, ".");
}

std::string FindProgramFrom(const std::string& name, const std::optional<std::string>& searchPath,
                            const std::string& directory) {
  int error = 0;
  return FindProgramFrom(name, searchPath, directory, error);
}

std::string FindProgramFrom(const std::string& name, const std::optional<std::string>& searchPath,
                            const std::string& directory, int& error) {
  error = ENOENT;
  if (name.empty()) return std::string();
  // What the system checks is the name as seen from `directory`.
  auto executableError = [&directory](const std::string& candidate) {
    bool relative = candidate.front() != '/' && directory != ".";
    return ExecutableError(relative ? directory + "/" + candidate : candidate);
  };
  if (name.find('/') != std::string::npos) {
    error = executableError(name);
    return error == 0 ? name : std::string();
  }
  std::string path = searchPath ? *searchPath : "/bin:/usr/bin";
  bool denied = false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find(':', start);
    std::string entry = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty entry means the current directory, as execvp reads it.
    std::string candidate = (entry.empty() ? std::string(".") : entry) + "/" + name;
    int candidateError = executableError(candidate);
    if (candidateError == 0) {
      error = 0;
      return candidate;
    }
    if (candidateError == EACCES) denied = true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  error = denied ? EACCES : ENOENT;
  return std::string();
}

std::size_t DescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t FreeDescriptors() {
  std::size_t limit = DescriptorLimit();
  if (limit == std::numeric_limits<std::size_t>::max()) return limit;
  // The descriptors open now, less the one that lists them.
  std::size_t open = 0;
  if (DIR* list = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(list))
      if (entry->d_name[0] != '.') ++open;
    closedir(list);
    open = open > 0 ? open - 1 : 0;
  } else {
    open = 3;
  }
  return limit > open ? limit - open : 0;
}

int ProcessorCount() {
  unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : static_cast<int>(count);
}

std::string FindStartedProgram(const std::vector<std::string>& args, const std::string& named, int& error) {
  if (args.empty()) {
    error = ENOENT;
    return std::string();
  }
  if (named.empty()) {
    const char* pathVariable = std::getenv("PATH");
    return FindProgramFrom(args[0], pathVariable ? std::optional<std::string>(pathVariable) : std::nullopt, ".", error);
  }
  error = ExecutableError(named);
  return error == 0 ? named : std::string();
}

ProgramOutcome RunProgram(const std::vector<std::string>& args, const std::string& named) {
  int error = 0;
  std::string program = FindStartedProgram(args, named, error);
  if (error != 0) {
    ProgramOutcome outcome;
    outcome.startError = error;
    return outcome;
  }
  return RunProgramAt(program, args);
}

namespace {

/// What the child of vfork leaves for its parent: it shares the parent's
/// memory until the exec.
struct ExecOutcome {
  int error = 0;  ///< why the exec failed; 0 when it did not
};

/// The child between vfork and exec: only system calls, nothing that
/// touches the parent's state but `outcome`.
[[noreturn]] void ExecChild(const char* program, char* const* argv, char* const* envp, const char* directory,
                            int directoryFd, const sigset_t& savedMask, volatile ExecOutcome* outcome) {
  // Only the dispositions this program changes go back to their defaults
  // (a handler does by itself at the exec; an ignored SIGPIPE would not).
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  sigaction(SIGINT, &defaults, nullptr);
  sigaction(SIGPIPE, &defaults, nullptr);
  sigprocmask(SIG_SETMASK, &savedMask, nullptr);
  // The directory first: a child that cannot enter it never runs.
  if (directoryFd >= 0 ? fchdir(directoryFd) != 0 : directory && chdir(directory) != 0) {
    outcome->error = errno;
    _exit(127);
  }
  execve(program, argv, envp);
  outcome->error = errno;
  _exit(127);
}

}  // namespace

StartedProgram StartProgramAt(const std::string& program, const std::vector<std::string>& args,
                              const std::vector<std::string>& environment, const std::string& directory,
                              int directoryFd) {
  StartedProgram started;
  if (program.empty() || args.empty()) {
    started.startError = ENOENT;
    return started;
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // Built before the fork: the child of vfork may not allocate.
  std::vector<char*> envp;
  if (!environment.empty()) envp = ChildEnvironment(environment);

  // No signal handler may run in the child while it shares this memory.
  sigset_t all, saved;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &saved);
  volatile ExecOutcome exec;
  pid_t child = vfork();
  if (child == 0)
    ExecChild(program.c_str(), argv.data(), envp.empty() ? environ : envp.data(),
              directory.empty() ? nullptr : directory.c_str(), directoryFd, saved, &exec);
  int forkError = child < 0 ? errno : 0;
  // Noted before SIGINT is let through again: an interrupt from now on, or
  // one that came already, reaches the child.
  if (child > 0 && exec.error == 0) NoteRunningChild(child);
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  if (child < 0) {
    started.startError = forkError;
    return started;
  }
  if (exec.error != 0) {
    WaitForChild(child);
    started.startError = exec.error;
    return started;
  }
  started.pid = child;
  return started;
}

void InterruptProgram(int pid) {
  if (pid > 0) kill(static_cast<pid_t>(pid), SIGINT);
}

void TerminateProgram(int pid) {
  if (pid > 0) kill(static_cast<pid_t>(pid), SIGTERM);
}

int WaitForProgram(int pid) {
  int status = WaitForChild(pid);
  ForgetRunningChild(pid);
  return status;
}

ProgramOutcome RunProgramAt(const std::string& program, const std::vector<std::string>& args) {
  ProgramOutcome outcome;
  StartedProgram started = StartProgramAt(program, args, {}, std::string());
  if (started.startError != 0) {
    outcome.startError = started.startError;
    return outcome;
  }
  outcome.status = WaitForProgram(started.pid);
  return outcome;
}

std::string ErrorText(int error) { return std::strerror(error); }

BrokenPipeHeld::BrokenPipeHeld() {
  struct sigaction previous {};
  sigaction(SIGPIPE, nullptr, &previous);
  // Only the default action is replaced: an ignored SIGPIPE stays ignored.
  if (previous.sa_handler != SIG_DFL) return;
  std::signal(SIGPIPE, SIG_IGN);
  restore_ = true;
}

BrokenPipeHeld::~BrokenPipeHeld() {
  if (restore_) std::signal(SIGPIPE, SIG_DFL);
}

void DieOfBrokenPipe() {
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
  raise(SIGPIPE);
  // SIGPIPE was ignored when the run began: the status tells the same.
  _exit(128 + SIGPIPE);
}

void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_sigaction = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocked call returns, and its caller sees the flag.
  action.sa_flags = SA_SIGINFO;
  sigaction(SIGINT, &action, nullptr);
}

bool Interrupted() { return interruptCount > 0; }

bool InterruptedTwice() { return interruptCount > 1; }

void ClearInterrupt() { interruptCount = 0; }

SignalsHeld::SignalsHeld() {
  static_assert(sizeof(sigset_t) <= 128 && alignof(sigset_t) <= 8);
  sigset_t all;
  sigfillset(&all);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &all, &before);
  std::memcpy(saved_, &before, sizeof before);
}

SignalsHeld::~SignalsHeld() {
  sigset_t before;
  std::memcpy(&before, saved_, sizeof before);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}
