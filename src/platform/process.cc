#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>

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
  const char* pathVariable = std::getenv("PATH");
  return FindProgramFrom(name, pathVariable ? std::optional<std::string>(pathVariable) : std::nullopt, ".");
}

std::string FindProgramFrom(const std::string& name, const std::optional<std::string>& searchPath,
                            const std::string& directory) {
  if (name.empty()) return std::string();
  // What the system checks is the name as seen from `directory`.
  auto executable = [&directory](const std::string& candidate) {
    bool relative = candidate.front() != '/' && directory != ".";
    return IsExecutableFile(relative ? directory + "/" + candidate : candidate);
  };
  if (name.find('/') != std::string::npos) return executable(name) ? name : std::string();
  std::string path = searchPath ? *searchPath : "/bin:/usr/bin";
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find(':', start);
    std::string entry = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty entry means the current directory, as execvp reads it.
    std::string candidate = (entry.empty() ? std::string(".") : entry) + "/" + name;
    if (executable(candidate)) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::string();
}

int ProcessorCount() {
  unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : static_cast<int>(count);
}

int RunProgram(const std::vector<std::string>& args) {
  if (args.empty()) return -1;
  std::string program = FindProgram(args[0]);
  if (program.empty()) return -1;
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  DefaultSignalAttributes attributes;
  pid_t child = 0;
  if (posix_spawn(&child, program.c_str(), nullptr, attributes.get(), argv.data(), environ) != 0) return -1;
  // An exec that fails after the spawn shows as exit code 127.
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
