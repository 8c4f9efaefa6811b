#include "run/command_runner.h"

#include <cerrno>

#include "platform/argument_limit.h"
#include "platform/directory.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace {

/// The search path of `command`: the PATH it sets, else the run's.
const std::optional<std::string>& SearchPathOf(const Command& command, const std::optional<std::string>& runPath,
                                               std::optional<std::string>& own) {
  for (auto entry = command.environment.rbegin(); entry != command.environment.rend(); ++entry) {
    if (entry->compare(0, 5, "PATH=") == 0) {
      own = entry->substr(5);
      return own;
    }
  }
  return runPath;
}

}  // namespace

RealCommandRunner::RealCommandRunner() : searchPath_(GetEnv("PATH")) {}

RealCommandRunner::~RealCommandRunner() {
  // Collected children are waited for by their own end.
  for (Job& job : running_)
    if (job.pid > 0) WaitForProgram(job.pid);
}

int RealCommandRunner::Start(JobId job, const Command& command, bool captured) {
  if (command.words.empty()) return ENOENT;
  std::optional<std::string> ownPath;
  const std::optional<std::string>& searchPath = SearchPathOf(command, searchPath_, ownPath);
  // A relative name or PATH entry is taken from the directory the command
  // starts in.
  const ProgramLookup::Found& found = programs_.Find(command.program, command.words[0], searchPath,
                                                     command.workDir.empty() ? std::string(".") : command.workDir);
  if (found.error != 0) return found.error;
  const int directoryFd = command.workDirHandle ? command.workDirHandle->fd() : -1;
  if (captured) {
    auto child = std::make_unique<CapturedChild>();
    if (int error = child->Start(found.path, command.words, command.environment, command.workDir, directoryFd);
        error != 0)
      return error;
    running_.push_back(Job{job, -1, std::move(child)});
    return 0;
  }
  StartedProgram started =
      StartProgramAt(found.path, command.words, command.environment, command.workDir, directoryFd);
  if (started.startError != 0) return started.startError;
  running_.push_back(Job{job, started.pid, nullptr});
  return 0;
}

JobEnd RealCommandRunner::EndOf(std::size_t index, int status) {
  JobEnd end{running_[index].id, status, std::string(), std::move(running_[index].child)};
  running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(index));
  return end;
}

std::optional<JobEnd> RealCommandRunner::WaitForEnd(bool wait) {
  if (running_.empty()) return std::nullopt;
  // A job on our own streams runs alone: it is waited for to its end, which
  // an interrupt passed on to it brings.
  if (running_.front().pid > 0)
    return wait ? std::optional<JobEnd>(EndOf(0, WaitForProgram(running_.front().pid))) : std::nullopt;
  std::vector<CapturedChild*> children;
  children.reserve(running_.size());
  for (;;) {
    children.clear();
    for (std::size_t i = 0; i < running_.size(); ++i) {
      CapturedChild& child = *running_[i].child;
      if (!child.Running()) return EndOf(i, child.Status());
      children.push_back(&child);
    }
    if (!wait) return std::nullopt;
    CapturedChild::Service(children);
    if (Interrupted()) {
      for (std::size_t i = 0; i < running_.size(); ++i)
        if (!running_[i].child->Running()) return EndOf(i, running_[i].child->Status());
      return std::nullopt;
    }
  }
}

void RealCommandRunner::SignalAll(bool terminate) {
  for (Job& job : running_) {
    if (job.child)
      terminate ? job.child->Terminate() : job.child->Interrupt();
    else
      terminate ? TerminateProgram(job.pid) : InterruptProgram(job.pid);
  }
}

void RealCommandRunner::StopAll() { SignalAll(false); }

void RealCommandRunner::EndAll() { SignalAll(true); }

std::optional<std::string> RealCommandRunner::CurrentDirectory() { return ::CurrentDirectory(); }

int RealCommandRunner::CheckDirectory(const std::string& path, std::size_t topLength, std::string& resolved,
                                      std::shared_ptr<const DirectoryHandle>& handle) {
  if (topLength < path.size()) {
    auto opened = std::make_shared<DirectoryHandle>();
    if (!OpenDirectoryHandleBeneath(TopOf(path, topLength), path.substr(topLength), *opened)) return errno;
    // The top is resolved and nothing below it is a symlink.
    resolved = path;
    handle = std::move(opened);
    return 0;
  }
  // Resolved as the system names it once entered.
  std::optional<std::string> found = ResolveDirectory(path);
  if (!found) return errno;
  resolved = std::move(*found);
  return DirectoryEntryError(resolved);
}

std::string StartedName(const Command& command) {
  return !command.program.empty() ? command.program.c_str() : command.words.empty() ? "" : command.words[0].c_str();
}

std::string StartFailureReport(std::string_view programName, std::string_view started, std::string_view reason) {
  std::string report(programName);
  report.append(": ").append(started).append(": ").append(reason).push_back('\n');
  return report;
}

std::size_t CommandRunner::EnvironmentBytes(const std::vector<std::string>& environment) {
  return ChildEnvironmentBytes(environment);
}

std::size_t CommandRunner::ArgumentSpace() { return ::ArgumentSpace(); }

int TerminalPrompt::ReadKey() { return ReadOneKey(); }
