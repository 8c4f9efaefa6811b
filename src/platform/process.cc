#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/child_process.h"

extern char** environ;

namespace {

// The signal state: how many interrupts arrived (up to 2), and the program
// that runs now (0: none), which is given an interrupt sent to us alone.
volatile std::sig_atomic_t interruptCount = 0;
volatile std::sig_atomic_t runningChild = 0;

void OnInterrupt(int, siginfo_t* info, void*) {
  if (interruptCount < 2) interruptCount = interruptCount + 1;
  // The terminal's Ctrl-C reaches the whole foreground group, the child
  // included; a signal sent by a process may have reached us alone.
  pid_t child = static_cast<pid_t>(runningChild);
  if (child > 0 && (!info || info->si_code != SI_KERNEL)) kill(child, SIGINT);
}

/// Notes the running program for the handler for as long as it lives.
class RunningChild {
 public:
  explicit RunningChild(pid_t child) {
    runningChild = static_cast<std::sig_atomic_t>(child);
    // An interrupt that came while it was being started is passed on too.
    if (interruptCount > 0) kill(child, SIGINT);
  }
  ~RunningChild() { runningChild = 0; }
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;
};

/// 0 when `path` is an executable regular file, else the reason as an errno
/// value: ENOENT when nothing is there, EACCES when it cannot be executed.
int ExecutableError(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return errno;
  if (!S_ISREG(status.st_mode) || access(path.c_str(), X_OK) != 0) return EACCES;
  return 0;
}

/// FindProgram, with the reason when nothing is found, as execvp reports
/// it: EACCES when a candidate was found that cannot be executed, else
/// ENOENT (or the error of a name with '/').
std::string LookUpProgram(const std::string& name, int& error) {
  error = ENOENT;
  if (name.empty()) return std::string();
  if (name.find('/') != std::string::npos) {
    error = ExecutableError(name);
    return error == 0 ? name : std::string();
  }
  const char* pathVariable = std::getenv("PATH");
  std::string searchPath = pathVariable ? pathVariable : "/bin:/usr/bin";
  bool denied = false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = searchPath.find(':', start);
    std::string entry = searchPath.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty entry means the current directory, as execvp reads it.
    std::string candidate = (entry.empty() ? std::string(".") : entry) + "/" + name;
    int candidateError = ExecutableError(candidate);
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

}  // namespace

std::string FindProgram(const std::string& name) {
  int error = 0;
  return LookUpProgram(name, error);
}

ProgramOutcome RunProgram(const std::vector<std::string>& args, const std::string& named) {
  ProgramOutcome outcome;
  if (args.empty()) {
    outcome.startError = ENOENT;
    return outcome;
  }
  std::string program = named.empty() ? LookUpProgram(args[0], outcome.startError) : named;
  if (!named.empty()) outcome.startError = ExecutableError(named);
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
