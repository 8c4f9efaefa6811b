#pragma once
/// The one writer of a run: each target's own lines, each command's output,
/// every report of the walk and the -Q verdict, written in target order,
/// whether commands run one at a time or many at once.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/output_stream.h"
#include "platform/process.h"
#include "run/command_runner.h"

/// This program's own lines for one target (the progress line, exports,
/// reports), for standard output and standard error, in the order made.
class TargetLines {
 public:
  /// A line for standard output.
  void Out(std::string_view text) { Add(false, text); }
  /// A line for standard error.
  void Err(std::string_view text) { Add(true, text); }

  bool empty() const { return pieces_.empty(); }

  /// Writes the lines to `streams` in the order they were made.
  void WriteTo(StandardStreams streams) const;

 private:
  struct Piece {
    bool toErr = false;
    std::string text;
  };
  void Add(bool toErr, std::string_view text);
  std::vector<Piece> pieces_;
};

/// How a target's command is judged when it ends.
struct TargetVerdict {
  std::string name;      ///< the target's name, for the -Q report
  bool endsRun = false;  ///< reaching the -Q threshold ends the run (a walked entry)
};

/// How the sequencer runs commands.
struct SequencerOptions {
  /// Commands at once. One runs each command alone, on this program's own
  /// standard streams, and waits for it before the next target; more
  /// collect each command's output (its input is /dev/null) and write it in
  /// its place.
  int slots = 1;
  int quitThreshold = 0;  ///< as -Q gives it; 0: off
  /// Begins the report of a command that cannot start.
  std::string programName = "cmdall";
};

/// Writes what the targets hand on, in target order, and starts their
/// commands through a CommandRunner. Text for standard output is buffered
/// and written out before any command's output; text for standard error
/// goes out at once.
class Sequencer {
 public:
  Sequencer(CommandRunner& runner, StandardStreams streams, SequencerOptions options);
  Sequencer(const Sequencer&) = delete;
  Sequencer& operator=(const Sequencer&) = delete;

  /// The lines of a target that starts nothing, or a report of the walk:
  /// written once everything before them is.
  void Write(TargetLines lines);
  void Report(std::string_view text);

  /// A target's lines and its command, started as soon as the held output
  /// leaves room; then waits while every slot is busy (with one slot: until
  /// the command ended and its target is written). A command that cannot
  /// start has the status -1, and its report follows the target's lines.
  /// With `mayRefuse`, a command whose argument list the system refuses as
  /// too long (E2BIG) is not taken: false, and whatever of `lines` was not
  /// written yet stays the caller's. Else true, and `lines` are taken.
  /// Throws InterruptedRun on Ctrl-C; when a walked entry's command reached
  /// the threshold, nothing more starts: everything started is waited for
  /// and written, and the run ends with code 7 naming the first such entry
  /// in target order.
  bool Run(TargetLines& lines, const Command& command, TargetVerdict verdict, bool mayRefuse = false);

  /// Waits for every command and writes everything, then ends the run as
  /// Run does for a failure. Gives 7 for every other target whose command
  /// reached the threshold, added up.
  int Finish();

  /// After the run failed or was interrupted: sends SIGINT to every running
  /// command when `interrupt`, waits for all of them and writes everything
  /// in order, judging nothing.
  void Abandon(bool interrupt);

  StandardStreams streams() const { return streams_; }

  /// The most commands that can run at once with `freeDescriptors` files
  /// still to open: each holds two pipes and may spill into two files, and
  /// some are kept for the rest of the run. At least 1.
  static std::size_t MostAtOnce(std::size_t freeDescriptors);

 private:
  struct Item {
    TargetLines lines;
    bool linesWritten = false;
    std::optional<JobId> job;  ///< the target's command, when it has one
    bool ended = false;
    JobEnd end;
    TargetVerdict verdict;
    std::string started;  ///< the file the command is started as, for a start failure
    bool direct = false;  ///< collected, but started here rather than alongside
  };
  bool Captured() const { return options_.slots > 1; }
  /// The most commands handed to the runner before a start waits for an
  /// end.
  std::size_t MostHanded() const;
  /// Waits for the next end and files it; false when an interrupt cut the
  /// wait short.
  bool TakeEnd();
  /// Files `end` with its item.
  void File(JobEnd end);
  /// Writes the finished items at the head of the queue.
  void WriteFinished();
  /// Waits for all, writes all, and ends the run naming the failing entry
  /// (code 7), or the first target whose output was lost (code 4).
  [[noreturn]] void EndWithFailure();
  /// Reports, after the output of `item`'s command, what of it was lost.
  void ReportLoss(const Item& item);
  /// Throws InterruptedRun when Ctrl-C came, or ends the run at a failure.
  void Check();
  /// After a write to a pipe nobody reads, while commands run alongside:
  /// ends every running command (SIGTERM), waits for them all, and dies of
  /// SIGPIPE, as a run one at a time does.
  void CheckBrokenPipe();
  /// Starts `job` (`alongside`: through StartAlongside), and when the
  /// system lacks descriptors or processes for it, waits for a running
  /// command to end and tries again.
  int StartWhenPossible(JobId job, const Command& command, bool alongside);

  CommandRunner& runner_;
  StandardStreams streams_;
  SequencerOptions options_;
  /// While commands run alongside: SIGPIPE held back, so that they are
  /// ended before this program dies of it.
  std::optional<BrokenPipeHeld> brokenPipe_;
  std::deque<Item> queue_;
  JobId nextJob_ = 0;
  std::size_t directRunning_ = 0;  ///< direct items whose end has not come
  bool judging_ = true;
  bool failureEnded_ = false;  ///< a walked entry's command reached the threshold
  std::optional<std::string> firstFailure_;
  /// The first target in order whose output was lost: the run ends there.
  std::optional<std::string> lostOutput_;
  bool lostFirst_ = false;  ///< the loss came before the first -Q failure
  int addedStatus_ = 0;
};
