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
  // The starts handed are made before their children are let go of.
  starters_.reset();
  // Collected children are waited for by their own end.
  for (Job& job : running_)
    if (job.pid > 0) WaitForProgram(job.pid);
}

const ProgramLookup::Found& RealCommandRunner::FindProgram(const Command& command) {
  std::optional<std::string> ownPath;
  const std::optional<std::string>& searchPath = SearchPathOf(command, searchPath_, ownPath);
  // A relative name or PATH entry is taken from the directory the command
  // starts in.
  return programs_.Find(command.program, command.words[0], searchPath,
                        command.workDir.empty() ? std::string(".") : command.workDir);
}

int RealCommandRunner::Start(JobId job, const Command& command, bool captured) {
  if (command.words.empty()) return ENOENT;
  const ProgramLookup::Found& found = FindProgram(command);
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

int RealCommandRunner::StartAlongside(JobId job, const Command& command) {
  if (command.words.empty()) return ENOENT;
  const ProgramLookup::Found& found = FindProgram(command);
  if (found.error != 0) return found.error;
  // One thread for each command that runs at once.
  if (!starters_)
    starters_ = std::make_unique<StarterPool>(atOnce_ > 0 ? atOnce_ : static_cast<std::size_t>(ProcessorCount()));
  auto child = std::make_unique<CapturedChild>();
  ChildStart start{job,         child.get(),         found.path, command.words, command.environment,
                   command.workDir, command.workDirHandle};
  // Starts that wait for what they lack go first.
  bool wait = !waiting_.empty();
  const bool alone = !AnyUnderWay();
  running_.push_back(Job{job, -1, std::move(child), wait ? Stage::kWaiting : Stage::kStarting, 0, endsGiven_, alone});
  if (wait)
    waiting_.push_back(std::move(start));
  else
    starters_->Hand(std::move(start));
  return 0;
}

std::size_t RealCommandRunner::IndexOf(JobId id) const {
  std::size_t index = 0;
  while (index < running_.size() && running_[index].id != id) ++index;
  return index;
}

bool RealCommandRunner::AnyUnderWay(std::optional<JobId> except) const {
  for (const Job& job : running_)
    if (job.id != except &&
        (job.stage == Stage::kStarted || job.stage == Stage::kStarting || job.stage == Stage::kEnded))
      return true;
  return false;
}

void RealCommandRunner::TakeMadeStarts() {
  if (!starters_) return;
  for (MadeStart& made : starters_->TakeMade()) {
    std::size_t index = IndexOf(made.start.tag);
    if (index == running_.size()) continue;
    Job& job = running_[index];
    if (made.outcome == StartOutcome::kEnded) {
      job.stage = Stage::kEnded;
      continue;
    }
    if (made.outcome == StartOutcome::kNotStarted) {
      job.stage = Stage::kDropped;
      continue;
    }
    // A start that lacks what another job gives back when it ends waits for
    // that end.
    bool wanting = made.error == EMFILE || made.error == ENFILE || made.error == EAGAIN;
    if (wanting && startNoMore_) {
      job.stage = Stage::kDropped;
      continue;
    }
    // It lacked them for good only when it was tried alone and nothing
    // ended since.
    if (wanting && (!job.handedAlone || AnyUnderWay(job.id) || job.endsBefore != endsGiven_)) {
      job.stage = Stage::kWaiting;
      waiting_.push_front(std::move(made.start));
      continue;
    }
    job.stage = Stage::kFailed;
    job.startError = made.error;
  }
}

void RealCommandRunner::HandWaiting() {
  if (waiting_.empty()) return;
  if (Interrupted()) {
    StartNoMore();
    return;
  }
  ChildStart start = std::move(waiting_.front());
  waiting_.pop_front();
  if (std::size_t index = IndexOf(start.tag); index < running_.size()) {
    running_[index].handedAlone = !AnyUnderWay(start.tag);
    running_[index].stage = Stage::kStarting;
    running_[index].endsBefore = endsGiven_;
  }
  starters_->Hand(std::move(start));
}

void RealCommandRunner::StartNoMore() {
  startNoMore_ = true;
  // What the starter threads have not taken yet never starts.
  if (starters_) {
    starters_->StopStarting();
    TakeMadeStarts();
  }
  for (ChildStart& start : waiting_)
    if (std::size_t index = IndexOf(start.tag); index < running_.size()) running_[index].stage = Stage::kDropped;
  waiting_.clear();
}

JobEnd RealCommandRunner::EndOf(std::size_t index, int status) {
  Job& job = running_[index];
  JobEnd end{job.id, status, std::string(), nullptr};
  if (job.stage == Stage::kFailed) {
    end.startFailure = ErrorText(job.startError);
  } else if (job.stage == Stage::kDropped) {
    end.notStarted = true;
  } else {
    end.output = std::move(job.child);
    // What it held is given back.
    ++endsGiven_;
  }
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
  // An end known already: a child that ended, or a start that will not be.
  auto known = [this]() -> std::optional<JobEnd> {
    for (std::size_t i = 0; i < running_.size(); ++i) {
      Job& job = running_[i];
      if (job.stage == Stage::kFailed || job.stage == Stage::kDropped) {
        JobEnd end = EndOf(i, -1);
        // What the failed start lacked may be there now that none runs.
        if (!AnyUnderWay()) HandWaiting();
        return end;
      }
      if (job.stage == Stage::kEnded || (job.stage == Stage::kStarted && !job.child->Running())) {
        JobEnd end = EndOf(i, job.child->Status());
        HandWaiting();
        return end;
      }
    }
    return std::nullopt;
  };
  for (;;) {
    TakeMadeStarts();
    // Nothing more starts after an interrupt; a start waits for a job under
    // way, and with none it is tried again.
    if (Interrupted())
      StartNoMore();
    else if (!AnyUnderWay())
      HandWaiting();
    if (std::optional<JobEnd> end = known()) return end;
    if (!wait) return std::nullopt;
    children.clear();
    for (Job& job : running_)
      if (job.stage == Stage::kStarted) children.push_back(job.child.get());
    CapturedChild::Service(children, starters_ ? starters_->ReadyFd() : -1);
    if (Interrupted()) {
      StartNoMore();
      return known();
    }
  }
}

void RealCommandRunner::SignalAll(bool terminate) {
  // Every start under way is made first, so that no child escapes the
  // signal; one not taken yet, or still waiting for what it lacked, is
  // never started.
  StartNoMore();
  for (Job& job : running_) {
    // A child on a starter thread is signalled as it runs there.
    if (job.stage != Stage::kStarted && job.stage != Stage::kStarting) continue;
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
