#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/child_process.h"

extern char** environ;

namespace {

// The signal state: how many interrupts arrived (up to 2), and the programs
// that run now (0: a free slot), which are given an interrupt sent to us
// alone.
constexpr int kNotedChildren = 256;
volatile std::sig_atomic_t interruptCount = 0;
volatile std::sig_atomic_t runningChildren[kNotedChildren] = {};

void OnInterrupt(int, siginfo_t* info, void*) {
  if (interruptCount < 2) interruptCount = interruptCount + 1;
  // The terminal's Ctrl-C reaches the whole foreground group, the children
  // included; a signal sent by a process may have reached us alone.
  if (info && info->si_code == SI_KERNEL) return;
  for (int slot = 0; slot < kNotedChildren; ++slot) {
    pid_t child = static_cast<pid_t>(runningChildren[slot]);
    if (child > 0) kill(child, SIGINT);
  }
}

/// Notes the running program for the handler for as long as it lives.
class RunningChild {
 public:
  explicit RunningChild(pid_t child) : child_(child) { NoteRunningChild(child); }
  ~RunningChild() { ForgetRunningChild(child_); }
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;

 private:
  pid_t child_;
};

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
    if (runningChildren[slot] == 0) {
      runningChildren[slot] = static_cast<std::sig_atomic_t>(pid);
      break;
    }
  }
  // An interrupt that came while it was being started is passed on too.
  if (interruptCount > 0) kill(static_cast<pid_t>(pid), SIGINT);
}

void ForgetRunningChild(int pid) {
  if (pid <= 0) return;
  for (int slot = 0; slot < kNotedChildren; ++slot)
    if (runningChildren[slot] == static_cast<std::sig_atomic_t>(pid)) runningChildren[slot] = 0;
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

int ProcessorCount() {
  unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : static_cast<int>(count);
}

ProgramOutcome RunProgram(const std::vector<std::string>& args, const std::string& named) {
  ProgramOutcome outcome;
  if (args.empty()) {
    outcome.startError = ENOENT;
    return outcome;
  }
  std::string program = named;
  if (named.empty()) {
    const char* pathVariable = std::getenv("PATH");
    program = FindProgramFrom(args[0], pathVariable ? std::optional<std::string>(pathVariable) : std::nullopt, ".",
                              outcome.startError);
  } else {
    outcome.startError = ExecutableError(named);
  }
  if (program.empty() || outcome.startError != 0) return outcome;
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  DefaultSignalAttributes attributes;
  pid_t child = 0;
  int error = posix_spawn(&child, program.c_str(), nullptr, attributes.get(), argv.data(), environ);
  if (error != 0) {
    outcome.startError = error;
    return outcome;
  }
  RunningChild running(child);
  outcome.status = WaitForChild(child);
  return outcome;
}

std::string ErrorText(int error) { return std::strerror(error); }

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
