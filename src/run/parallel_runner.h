#pragma once
/// Running up to N commands at once while everything is written as if they
/// had run one after another.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/captured_child.h"
#include "platform/dir_reader.h"
#include "run/command_runner.h"
#include "run/program_lookup.h"

/// How a target's command is judged when it ends.
struct JobEnd {
  std::string name;      ///< the entry's name, for the -Q report
  bool endsRun = false;  ///< reaching the -Q threshold ends the run (a walked entry)
};

/// A runner that starts commands without waiting for them. It keeps the
/// environment and the directory each command starts with apart from the
/// process's own, as they would be if every earlier command had run, and
/// sets them in the child as it starts. Each command's standard output and
/// standard error are collected, and written with the target's own lines
/// once every earlier target is written. Standard input is /dev/null.
class ParallelRunner : public CommandRunner {
 public:
  /// `jobs` commands at once; `quitThreshold` as -Q gives it (0: off);
  /// `directory` is where commands start until ChangeDirectory;
  /// `programName` begins the report of a command that cannot start.
  ParallelRunner(int jobs, int quitThreshold, std::string directory, StandardStreams streams,
                 std::string programName = "cmdall");
  /// Waits for what still runs, writing nothing.
  ~ParallelRunner() override;

  bool Export(const std::string& setting) override;
  /// Refuses (false, errno set) a directory that cannot be entered.
  bool ChangeDirectory(const std::string& path) override;
  bool ChangeDirectoryBelow(const std::string& path, std::size_t topLength) override;
  std::optional<std::string> CurrentDirectory() override;
  std::optional<std::string> Variable(const std::string& name) override;
  std::size_t EnvironmentBytes() override;
  /// Waits for everything submitted, then runs `command` alone and writes
  /// its output.
  CommandResult Run(const Command& command) override;

  /// Queues a target: its lines and, unless null, its command, started as
  /// soon as fewer than N run. A command that cannot start has the status
  /// -1, and its report is added to the target's lines. May first wait, and write what is finished.
  /// Throws InterruptedRun on Ctrl-C; when a walked entry's command reached
  /// the threshold, nothing more starts: everything started is waited for
  /// and written, and the run ends with code 7 naming the first such entry
  /// in target order.
  void Submit(const Command* command, TargetLines lines, JobEnd end);

  /// As Submit for a command, except that when the system refuses its
  /// argument list as too long (E2BIG) nothing is queued, `lines` stay the
  /// caller's, and E2BIG is given back; else 0.
  int SubmitUnlessTooLong(const Command& command, TargetLines& lines, JobEnd end);

  /// Waits for every command and writes everything, then ends the run as
  /// Submit does for a failure. Gives 7 for every other target whose
  /// command reached the threshold, added up.
  int Finish();

  /// After the run failed or was interrupted: sends SIGINT to every running
  /// command when `interrupt`, waits for all of them and writes everything
  /// in order.
  void Abandon(bool interrupt);

 private:
  struct Job {
    std::unique_ptr<CapturedChild> child;  ///< null when nothing was started
    std::optional<TargetLines> lines;
    JobEnd end;
    int status = 0;
    /// The file the command was started as, which a report of its lost
    /// output names when there is no target.
    std::string started;
    bool Done() const { return !child || !child->Running(); }
  };

  int Running() const;
  /// Waits until another command may start, writing what is finished.
  void WaitForRoom();
  /// Starts `command` as `child`: 0, or the errno of the failure.
  int Start(const Command& command, CapturedChild& child);
  /// Waits for some progress of the running commands.
  void Service();
  /// Writes the finished jobs at the head of the queue.
  void WriteFinished();
  /// Whether a finished walked entry reached the threshold, or a command's
  /// output was lost.
  bool FailureSeen() const;
  /// Waits for all, writes all, and ends the run naming the failing entry
  /// (code 7), or the first target whose output was lost (code 4).
  [[noreturn]] void EndWithFailure();
  /// Reports, after the output of `child`, what of it was lost; gives
  /// whether anything was.
  bool ReportLoss(CapturedChild& child, const std::string& name);
  bool Fails(const Job& job) const { return quitThreshold_ != 0 && job.status >= quitThreshold_; }

  int jobs_;
  int quitThreshold_;
  StandardStreams streams_;
  std::string directory_;
  /// The process's own directory, which a child starting there need not enter.
  const std::string startDirectory_;
  /// The directory a walk found, open, which commands start in instead of
  /// `directory_`'s path: nothing swapped in since can redirect them.
  DirectoryHandle directoryHandle_;
  std::string programName_;
  std::vector<std::string> environment_;
  /// The PATH of environment_, what program names are searched along.
  std::optional<std::string> searchPath_;
  ProgramLookup programs_;
  std::deque<Job> queue_;
  std::optional<std::string> firstFailure_;
  /// The first target in order whose output was lost: the run ends there.
  std::optional<std::string> lostOutput_;
  bool lostFirst_ = false;  ///< the loss came before the first -Q failure
  bool failureSeen_ = false;
  int addedStatus_ = 0;
};
