/*
 * Runs commands side by side while their output reaches the standard streams in the order they
 * were submitted. Submit and SubmitUnlessTooLong append jobs to queue_, Service collects from the
 * children still running, and WriteFinished writes and removes jobs from the front while the front
 * one is done. The directory, environment and search path are values kept here, changed by Export
 * and the directory calls and applied to a child in Start. A caller closes with Finish, which
 * reports failures, or with Abandon, which only drains the queue.
 */
#include "run/parallel_runner.h"

#include <cerrno>

#include "common/fatal_error.h"
#include "platform/argument_limit.h"
#include "platform/directory.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace {

/// The name of a "NAME=value" entry, with its '='.
std::string_view NameOf(std::string_view entry) { return entry.substr(0, entry.find('=') + 1); }

/// The file `command` is started as, as its reports name it.
std::string StartedName(const Command& command) {
  if (!command.program.empty()) return command.program;
  return command.words.empty() ? std::string() : command.words.front();
}

// The stored status counts only for a job without a child, such as the -1 of a failed start.
int StatusOf(const CapturedChild* child, int status) { return child ? child->Status() : status; }

}  // namespace

// startDirectory_ copies directory_ and searchPath_ reads environment_, so the class must declare
// those sources first: members are initialised in declaration order.
ParallelRunner::ParallelRunner(int jobs, int quitThreshold, std::string directory, StandardStreams streams,
                               std::string programName)
    : jobs_(jobs < 1 ? 1 : jobs),
      quitThreshold_(quitThreshold),
      streams_(streams),
      directory_(std::move(directory)),
      startDirectory_(directory_),
      programName_(std::move(programName)),
      environment_(EnvironmentEntries()),
      searchPath_(Variable("PATH")) {}

ParallelRunner::~ParallelRunner() = default;

// A setting needs a name and an '=': "x" and "=x" are refused. The first entry of the same name is
// replaced, which is also the one Variable finds.
bool ParallelRunner::Export(const std::string& setting) {
  std::size_t equals = setting.find('=');
  if (equals == std::string::npos || equals == 0) return false;
  std::string_view name = NameOf(setting);
  // Start looks programs up along searchPath_, not in environment_, so a new PATH has to reach
  // both.
  if (name == "PATH=") searchPath_ = setting.substr(equals + 1);
  for (std::string& entry : environment_) {
    // The '=' belongs to the compared name, so "PATH=" does not match "PATHS=". An entry without
    // '=' has an empty name here and is left alone.
    if (NameOf(entry) == name) {
      entry = setting;
      return true;
    }
  }
  environment_.push_back(setting);
  return true;
}

bool ParallelRunner::ChangeDirectory(const std::string& path) {
  // Resolved as the system would name it after entering it.
  std::optional<std::string> resolved = ResolveDirectory(path);
  int error = resolved ? DirectoryEntryError(*resolved) : errno;
  if (error != 0) {
    errno = error;
    return false;
  }
  directory_ = *resolved;
  // Start prefers an open handle to directory_; one kept from an earlier walk would send commands
  // to the old directory.
  directoryHandle_.Reset();
  return true;
}

// With "/a/b/c" and a topLength of 2, "/b/c" is opened beneath the top. Both members change only
// after the open succeeds, so a failure leaves the previous directory in force.
bool ParallelRunner::ChangeDirectoryBelow(const std::string& path, std::size_t topLength) {
  if (topLength >= path.size()) return ChangeDirectory(path);
  DirectoryHandle handle;
  if (!OpenDirectoryHandleBeneath(TopOf(path, topLength), path.substr(topLength), handle)) return false;
  directory_ = path;
  directoryHandle_ = std::move(handle);
  return true;
}

std::optional<std::string> ParallelRunner::CurrentDirectory() { return directory_; }

// A variable set to nothing gives an empty string; nullopt means it is not set.
std::optional<std::string> ParallelRunner::Variable(const std::string& name) {
  for (const std::string& entry : environment_)
    if (entry.size() > name.size() && entry[name.size()] == '=' && entry.compare(0, name.size(), name) == 0)
      return entry.substr(name.size() + 1);
  return std::nullopt;
}

std::size_t ParallelRunner::EnvironmentBytes() {
  // Counts the null pointer that ends the list, so an empty environment still takes its size.
  std::size_t bytes = sizeof(char*);
  for (const std::string& entry : environment_) bytes += ArgumentBytes(1, entry.size());
  return bytes;
}

int ParallelRunner::Start(const Command& command, CapturedChild& child) {
  if (command.words.empty()) return ENOENT;
  // A shell named with a path is started by that path, as seen from the
  // command's directory; a name alone is looked up along the PATH the
  // command gets.
  const ProgramLookup::Found& found = programs_.Find(command.program, command.words[0], searchPath_, directory_);
  if (found.path.empty()) return found.error;
  // A directory a walk found is entered by its open handle.
  if (directoryHandle_.IsOpen())
    return child.Start(found.path, command.words, environment_, directory_, directoryHandle_.fd());
  // A child that starts where this process is needs to enter nothing.
  return child.Start(found.path, command.words, environment_, directory_ == startDirectory_ ? std::string() : directory_);
}

CommandResult ParallelRunner::Run(const Command& command) {
  // Earlier jobs are written, and their failures end the run, before this command starts, so its
  // output cannot overtake theirs.
  Finish();
  CapturedChild child;
  CommandResult result;
  if (int error = Start(command, child); error != 0) {
    result.status = -1;
    result.startFailure = ErrorText(error);
    return result;
  }
  CapturedChild* children[] = {&child};
  while (child.Running()) {
    CapturedChild::Service(children);
    // The loop goes on until the child has ended, so what it wrote up to then is still written.
    if (Interrupted()) child.Interrupt();
  }
  child.out().WriteTo(streams_.out);
  child.err().WriteTo(streams_.err);
  streams_.out.Flush();
  if (ReportLoss(child, StartedName(command)))
    ErrorExit(ReturnCode::kWrite, *lostOutput_);
  result.status = child.Status();
  return result;
}

int ParallelRunner::Running() const {
  int running = 0;
  for (const Job& job : queue_)
    if (!job.Done()) ++running;
  return running;
}

void ParallelRunner::Service() {
  std::vector<CapturedChild*> children;
  for (Job& job : queue_)
    if (!job.Done()) children.push_back(job.child.get());
  if (!children.empty()) CapturedChild::Service(children);
}

// Looks past the front of the queue: a later job that failed stops new submissions before its
// output can be written. A threshold of 3 counts status 3 but not 2; 0 turns the check off.
bool ParallelRunner::FailureSeen() const {
  if (failureSeen_ || lostOutput_) return true;
  for (const Job& job : queue_)
    if (job.end.endsRun && job.Done() && quitThreshold_ != 0 && StatusOf(job.child.get(), job.status) >= quitThreshold_)
      return true;
  return false;
}

void ParallelRunner::WriteFinished() {
  while (!queue_.empty() && queue_.front().Done()) {
    Job& job = queue_.front();
    streams_.out.Write(job.lines->out);
    streams_.err.Write(job.lines->err);
    if (job.child) {
      job.child->out().WriteTo(streams_.out);
      job.child->err().WriteTo(streams_.err);
      ReportLoss(*job.child, job.end.name.empty() ? job.started : job.end.name);
    }
    streams_.out.Flush();
    job.status = StatusOf(job.child.get(), job.status);
    if (Fails(job)) {
      // A failure that does not end the run only adds to what Finish returns: two of them make 14.
      if (!job.end.endsRun)
        addedStatus_ += 7;
      else if (!firstFailure_)
        firstFailure_ = job.end.name;
      if (job.end.endsRun) failureSeen_ = true;
    }
    queue_.pop_front();
  }
}

void ParallelRunner::EndWithFailure() {
  // Commands that were already running ran: they are waited for and written.
  while (Running() > 0) Service();
  WriteFinished();
  // Whichever came first in target order ends the run.
  if (lostOutput_ && (!firstFailure_ || lostFirst_)) ErrorExit(ReturnCode::kWrite, *lostOutput_);
  ErrorExit(ReturnCode::kExecution, firstFailure_.value_or(std::string()));
}

// When both streams lost output, the reason given is standard output's. WriteFinished calls this
// before it judges the job's status, so a job that both loses output and fails counts as a loss
// first.
bool ParallelRunner::ReportLoss(CapturedChild& child, const std::string& name) {
  int lost = child.out().Lost() != 0 ? child.out().Lost() : child.err().Lost();
  if (lost == 0) return false;
  streams_.err.Write(programName_ + ": " + name + ": output of the command lost: " + ErrorText(lost) + "\n");
  if (!lostOutput_) {
    lostOutput_ = name;
    lostFirst_ = !firstFailure_;
  }
  return true;
}

// A null command queues its lines alone, keeping their place among the commands' output. A failed
// start is queued too, so its report appears in turn.
void ParallelRunner::Submit(const Command* command, TargetLines lines, JobEnd end) {
  if (Interrupted()) throw InterruptedRun();
  WriteFinished();
  if (FailureSeen()) EndWithFailure();
  Job job;
  job.lines.emplace(std::move(lines));
  job.end = std::move(end);
  if (command) job.started = StartedName(*command);
  if (command) {
    WaitForRoom();
    auto child = std::make_unique<CapturedChild>();
    if (int error = Start(*command, *child); error == 0) {
      job.child = std::move(child);
    } else {
      job.status = -1;
      job.lines->Err(StartFailureReport(programName_, *command, ErrorText(error)));
    }
  }
  queue_.push_back(std::move(job));
  WriteFinished();
}

// With jobs_ at 4, a new command waits while 4 run, and also while 8 jobs are queued even if only
// the first still runs. The exception leaves running children in queue_, where Abandon can
// interrupt and wait for them.
void ParallelRunner::WaitForRoom() {
  // Finished output waits for the slowest earlier command; the queue is
  // kept short so that what waits stays bounded.
  while (Running() >= jobs_ || static_cast<int>(queue_.size()) >= 2 * jobs_) {
    Service();
    if (Interrupted()) throw InterruptedRun();
    WriteFinished();
    if (FailureSeen()) EndWithFailure();
  }
}

int ParallelRunner::SubmitUnlessTooLong(const Command& command, TargetLines& lines, JobEnd end) {
  if (Interrupted()) throw InterruptedRun();
  WriteFinished();
  if (FailureSeen()) EndWithFailure();
  WaitForRoom();
  auto child = std::make_unique<CapturedChild>();
  int error = Start(command, *child);
  // Returned before `lines` is moved from and before anything is queued, so the caller still holds
  // its lines for another try. Other start errors become a queued job, and the result is 0.
  if (error == E2BIG) return E2BIG;
  Job job;
  job.lines.emplace(std::move(lines));
  job.end = std::move(end);
  job.started = StartedName(command);
  if (error == 0) {
    job.child = std::move(child);
  } else {
    job.status = -1;
    job.lines->Err(StartFailureReport(programName_, command, ErrorText(error)));
  }
  queue_.push_back(std::move(job));
  WriteFinished();
  return 0;
}

int ParallelRunner::Finish() {
  while (Running() > 0) {
    Service();
    if (Interrupted()) throw InterruptedRun();
    WriteFinished();
  }
  // Needed when nothing was running on entry, as the loop then wrote nothing.
  WriteFinished();
  if (FailureSeen()) EndWithFailure();
  return addedStatus_;
}

void ParallelRunner::Abandon(bool interrupt) {
  if (interrupt)
    for (Job& job : queue_)
      if (job.child) job.child->Interrupt();
  while (Running() > 0) Service();
  // With endsRun cleared, a failure found while draining sets neither firstFailure_ nor
  // failureSeen_.
  for (Job& job : queue_) job.end.endsRun = false;
  quitThreshold_ = 0;
  WriteFinished();
}
