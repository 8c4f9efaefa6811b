#include "platform/process.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/child_process.h"

extern char** environ;

namespace {

volatile std::sig_atomic_t interruptSeen = 0;

void OnInterrupt(int) { interruptSeen = 1; }

bool IsExecutableFile(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string FindProgram(const std::string& name) {
  if (name.empty()) return std::string();
  if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
  const char* pathVariable = std::getenv("PATH");
  std::string searchPath = pathVariable ? pathVariable : "/bin:/usr/bin";
  std::size_t start = 0;
  for (;;) {
    std::size_t end = searchPath.find(':', start);
    std::string entry = searchPath.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty entry means the current directory, as execvp reads it.
    std::string candidate = (entry.empty() ? std::string(".") : entry) + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::string();
}

bool ProgramLookupIsRelative(const std::string& name) {
  if (name.find('/') != std::string::npos) return name.front() != '/';
  const char* pathVariable = std::getenv("PATH");
  std::string searchPath = pathVariable ? pathVariable : "/bin:/usr/bin";
  std::size_t start = 0;
  for (;;) {
    std::size_t end = searchPath.find(':', start);
    if (start == searchPath.size() || start == end || searchPath[start] != '/') return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

int RunProgram(const std::vector<std::string>& args, int* startError) {
  if (args.empty()) {
    if (startError) *startError = ENOENT;
    return -1;
  }
  return RunProgramAt(FindProgram(args[0]), args, startError);
}

namespace {

/// What the child of vfork leaves for its parent: it shares the parent's
/// memory until the exec.
struct ExecOutcome {
  int error = 0;  ///< why the exec failed; 0 when it did not
};

/// The child between vfork and exec: only system calls, nothing that
/// touches the parent's state but `outcome`.
[[noreturn]] void ExecChild(const char* program, char* const* argv, const sigset_t& savedMask,
                            volatile ExecOutcome* outcome) {
  // Only the dispositions this program changes go back to their defaults
  // (a handler does by itself at the exec; an ignored SIGPIPE would not).
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  sigaction(SIGINT, &defaults, nullptr);
  sigaction(SIGPIPE, &defaults, nullptr);
  sigprocmask(SIG_SETMASK, &savedMask, nullptr);
  execve(program, argv, environ);
  outcome->error = errno;
  _exit(127);
}

}  // namespace

int RunProgramAt(const std::string& program, const std::vector<std::string>& args, int* startError) {
  if (program.empty() || args.empty()) {
    if (startError) *startError = ENOENT;
    return -1;
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // No signal handler may run in the child while it shares this memory.
  sigset_t all, saved;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &saved);
  volatile ExecOutcome outcome;
  pid_t child = vfork();
  if (child == 0) ExecChild(program.c_str(), argv.data(), saved, &outcome);
  int forkError = child < 0 ? errno : 0;
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  if (child < 0) {
    if (startError) *startError = forkError;
    return -1;
  }
  if (outcome.error != 0) {
    WaitForChild(child);
    if (startError) *startError = outcome.error;
    return -1;
  }
  return WaitForChild(child);
}

void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
}

bool Interrupted() { return interruptSeen != 0; }

void ClearInterrupt() { interruptSeen = 0; }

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
