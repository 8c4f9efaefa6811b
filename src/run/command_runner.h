#pragma once
/// What one target's command is, and the narrow interfaces through which
/// commands start and the confirmation prompt is answered: real ones that
/// reach the system, fakes in the tests.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/captured_child.h"
#include "platform/dir_reader.h"
#include "platform/starter_pool.h"
#include "run/program_lookup.h"

/// One target's command, as a value: all that decides what runs. The child
/// applies it as it starts; nothing of it is kept by a runner.
struct Command {
  /// The argument vector: the shell, its switch and one script line, or the
  /// program and its arguments.
  std::vector<std::string> words;
  /// The file to start, when it is not words[0] looked up along PATH (a
  /// shell named with a path); else empty.
  std::string program;
  /// The directory it starts in, as the system takes it (no trailing '/'
  /// but the root's); empty: where this program runs.
  std::string workDir;
  /// That directory open, when a walk found it: the child enters it by
  /// this handle, so that nothing swapped in since can redirect it.
  std::shared_ptr<const DirectoryHandle> workDirHandle;
  /// The variables it sets over this program's environment, "NAME=value",
  /// in order (the -e settings exported for its target).
  std::vector<std::string> environment;
};

/// Which started command a JobEnd is about: numbered by the caller.
using JobId = std::uint64_t;

/// How a started command ended.
struct JobEnd {
  JobId job = 0;
  /// Its exit code, 128 + the signal number when a signal killed it, or -1
  /// when it could not start.
  int status = -1;
  /// Why it could not start, in the system's words ("No such file or
  /// directory"); empty when it started.
  std::string startFailure;
  /// What it wrote, when its output was collected; null otherwise.
  std::unique_ptr<CapturedChild> output;
  /// It never started: an interrupt came while it waited for what it
  /// lacked. Nothing of its target is written.
  bool notStarted = false;
};

/// Starts commands and tells when they end: one at a time or many at once,
/// the same way. How many run at once is the caller's choice.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;

  /// Starts `command` as `job` and returns without waiting. `captured`:
  /// its standard input is /dev/null and what it writes is collected for
  /// its JobEnd; otherwise it reads and writes this program's own
  /// standard streams. 0 when it started, or when why it could not start
  /// comes as its end; else the errno value of a start that failed at once
  /// (E2BIG: the system refused the argument list as too long), and no end
  /// comes for it.
  virtual int Start(JobId job, const Command& command, bool captured) = 0;

  /// Start with its output collected, where the start itself may be made
  /// on another thread while this one goes on: only a failure found before
  /// the start (the program not found) comes back here; any other comes as
  /// its end, and a start that lacks descriptors or processes waits for a
  /// running job to end and is tried again.
  virtual int StartAlongside(JobId job, const Command& command) { return Start(job, command, true); }

  /// At most `most` commands started alongside run at once; those handed
  /// beyond wait their turn in the order handed. By default one per core.
  virtual void RunAtOnce(std::size_t most) { (void)most; }

  /// Waits until a started job ends and gives its end. Nothing when no job
  /// is left, or when an interrupt cut the wait short (the caller looks at
  /// the interrupt flag, and may wait again). With `wait` false, gives only
  /// an end that is known already, without waiting.
  virtual std::optional<JobEnd> WaitForEnd(bool wait = true) = 0;

  /// Sends SIGINT to every job that runs; their ends come from WaitForEnd.
  virtual void StopAll() = 0;

  /// Gives up the starts that still wait for what they lacked: they end as
  /// never started.
  virtual void StartNoMore() {}

  /// Sends SIGTERM to every job that runs; their ends come from WaitForEnd.
  virtual void EndAll() = 0;

  /// Jobs started whose end has not been given yet.
  virtual std::size_t Running() const = 0;

  /// The absolute directory a command without a directory of its own starts
  /// in, '/'-separated, without a trailing '/' except for the root; nothing
  /// when it cannot be read.
  virtual std::optional<std::string> CurrentDirectory() = 0;

  /// 0 when a command can start in `path`, with `resolved` the name the
  /// system gives that directory; else the errno entering it gives. When
  /// `topLength` is below the length of `path`, its first `topLength`
  /// characters are the directory a walk started in, as the system resolved
  /// it, and the names after them are entered one by one without following
  /// a symlink, the directory kept open in `handle` for the commands.
  virtual int CheckDirectory(const std::string& path, std::size_t topLength, std::string& resolved,
                             std::shared_ptr<const DirectoryHandle>& handle) = 0;

  /// The bytes the environment of a command that sets `environment` takes
  /// in a start: its strings, their pointers and the null pointer.
  virtual std::size_t EnvironmentBytes(const std::vector<std::string>& environment);

  /// The bytes the words, the environment and their pointers may take in
  /// one start; by default the system's.
  virtual std::size_t ArgumentSpace();
};

/// The file `command` is started as: its program, else its first word (up
/// to a NUL, as reports have always written it).
std::string StartedName(const Command& command);

/// The report for a command that could not start: "PROGRAM: NAME: reason"
/// and a line end, NAME being StartedName.
std::string StartFailureReport(std::string_view programName, std::string_view started, std::string_view reason);

/// The runner of the real system: programs started by the platform, their
/// files looked up once per name.
class RealCommandRunner : public CommandRunner {
 public:
  RealCommandRunner();
  /// Waits for every job still running, collecting nothing more.
  ~RealCommandRunner() override;
  RealCommandRunner(const RealCommandRunner&) = delete;
  RealCommandRunner& operator=(const RealCommandRunner&) = delete;

  int Start(JobId job, const Command& command, bool captured) override;
  int StartAlongside(JobId job, const Command& command) override;
  void RunAtOnce(std::size_t most) override { atOnce_ = most; }
  std::optional<JobEnd> WaitForEnd(bool wait = true) override;
  void StopAll() override;
  void StartNoMore() override;
  void EndAll() override;
  std::size_t Running() const override { return running_.size(); }
  std::optional<std::string> CurrentDirectory() override;
  int CheckDirectory(const std::string& path, std::size_t topLength, std::string& resolved,
                     std::shared_ptr<const DirectoryHandle>& handle) override;

 private:
  /// Where a job's start stands.
  enum class Stage {
    kStarted,   ///< running here (or ended, to be collected)
    kStarting,  ///< handed to a starter thread: its child is that thread's until it ended
    kEnded,     ///< ended on a starter thread, all it wrote collected
    kWaiting,   ///< lacked descriptors or processes: handed again when a job ends
    kFailed,    ///< could not start: its end tells why
    kDropped,   ///< never to start: an interrupt came while it waited
  };
  struct Job {
    JobId id = 0;
    int pid = -1;                           ///< a job that writes to our streams
    std::unique_ptr<CapturedChild> child;   ///< a job whose output is collected
    Stage stage = Stage::kStarted;
    int startError = 0;                     ///< why a failed start failed
    std::uint64_t endsBefore = 0;           ///< endsGiven_ when it was last handed to a starter
    /// Nothing else was under way when it was last handed: what it lacked
    /// was not held by another start.
    bool handedAlone = false;
  };
  /// Sends SIGTERM (`terminate`) or SIGINT to every running job.
  void SignalAll(bool terminate);
  /// Ends the job at `index` of running_ with `status`.
  JobEnd EndOf(std::size_t index, int status);
  /// The job numbered `id` in running_; running_.size() when none.
  std::size_t IndexOf(JobId id) const;
  /// Files the starts the starter threads finished with since the last
  /// look.
  void TakeMadeStarts();
  /// Hands the first waiting start to a starter thread again, or drops
  /// every waiting start after an interrupt.
  void HandWaiting();
  /// Whether a job of running_ but `except` runs, is being started or has
  /// an end not given yet (so that its end gives back what a waiting start
  /// lacks).
  bool AnyUnderWay(std::optional<JobId> except = std::nullopt) const;

  /// The starts still to be handed again, by job, in the order they came.
  std::deque<ChildStart> waiting_;
  /// Set by StartNoMore: a start that lacks what it needs is given up.
  bool startNoMore_ = false;
  /// Made on the first start alongside, with atOnce_ threads (0: one per
  /// core).
  std::unique_ptr<StarterPool> starters_;
  std::size_t atOnce_ = 0;

  /// The program `command` starts, looked up along its PATH (the run's,
  /// or the one its own environment sets).
  const ProgramLookup::Found& FindProgram(const Command& command);

  /// PATH as the run started: the process environment never changes.
  std::optional<std::string> searchPath_;
  ProgramLookup programs_;
  std::vector<Job> running_;
  /// Ends given so far: a start that lacked descriptors or processes while
  /// an end came may find them now.
  std::uint64_t endsGiven_ = 0;
};

/// Answers the confirmation prompt of -c.
class Prompt {
 public:
  virtual ~Prompt() = default;

  /// Waits for one key and gives it (echoed as it is read); 'N' at the end
  /// of input.
  virtual int ReadKey() = 0;
};

/// The prompt of the real system: the terminal, or standard input.
class TerminalPrompt : public Prompt {
 public:
  int ReadKey() override;
};
