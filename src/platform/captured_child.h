#pragma once
/// Programs that run alongside each other, each with its standard output
/// and standard error collected apart, to be written out later as a whole.

#include <cstdio>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/output_stream.h"

struct ThreadSignalMask;

/// Output of one stream of one child, in memory up to a limit and past it
/// in an unnamed temporary file in TMPDIR (else /tmp), so that memory stays
/// bounded however much a child writes. When no such file can be made or
/// filled, the rest stays in memory while memory allows; only then is
/// output lost, and Lost() tells why.
class CollectedOutput {
 public:
  /// Bytes held in memory before the rest goes to a temporary file.
  static constexpr std::size_t kMemoryLimit = 1 << 20;

  /// `memoryAllowance`: the most bytes ever held in memory (the tests' stand
  /// for memory running out); by default as much as memory allows.
  explicit CollectedOutput(std::size_t memoryAllowance = static_cast<std::size_t>(-1))
      : memoryAllowance_(memoryAllowance) {}
  ~CollectedOutput();
  CollectedOutput(const CollectedOutput&) = delete;
  CollectedOutput& operator=(const CollectedOutput&) = delete;

  /// Adds `size` bytes; false once output is lost.
  bool Append(const char* data, std::size_t size);

  /// Writes everything collected to `output`; false when a write failed.
  /// Output lost while it was held is not written: Lost() is then set.
  bool WriteTo(OutputBuffer& output);

  /// Why output was lost (an errno value: why the temporary file failed, or
  /// ENOMEM); 0 while nothing is lost.
  int Lost() const { return lost_; }

 private:
  /// Keeps `size` bytes in memory; false (and lost_ set) when it cannot.
  bool Keep(const char* data, std::size_t size);

  const std::size_t memoryAllowance_;
  /// What is collected is the file's first `spilled_` bytes, then memory_.
  std::string memory_;
  int spill_ = -1;
  std::size_t spilled_ = 0;
  int spillError_ = 0;  ///< why the file could not be made or filled; it is not tried again
  int lost_ = 0;
};

/// One program started with standard input from /dev/null and its standard
/// output and standard error into pipes of its own.
class CapturedChild {
 public:
  CapturedChild() = default;
  ~CapturedChild();
  CapturedChild(const CapturedChild&) = delete;
  CapturedChild& operator=(const CapturedChild&) = delete;

  /// Starts `program` (a path as FindProgramFrom gives it) with the argument
  /// vector `args` and this process's environment with `environment`
  /// ("NAME=value", in order) set over it, in the directory `directory`,
  /// entered by the child as it starts (empty: this process's own
  /// directory; the open `directoryFd` instead when that is not -1), with
  /// `mask` as its signal mask when given (else the calling thread's). 0, or
  /// the errno of the failure (nothing runs then). Safe on any thread while
  /// no other touches this child.
  int Start(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& environment, const std::string& directory, int directoryFd = -1,
            const ThreadSignalMask* mask = nullptr);

  /// True until the child has ended and all it wrote was collected.
  bool Running() const { return pid_ > 0 || outFd_ >= 0 || errFd_ >= 0; }

  /// The exit code, 128 + the signal number when a signal killed it, or -1
  /// when it could not be started or waited for. Valid once not Running().
  int Status() const { return status_; }

  /// Sends SIGINT to the child while it runs; safe on any thread, also
  /// while another services the child.
  void Interrupt();

  /// Sends SIGTERM to the child while it runs; as safe as Interrupt.
  void Terminate();

  /// What it wrote to standard output and to standard error.
  CollectedOutput& out() { return out_; }
  CollectedOutput& err() { return err_; }

  /// Waits until at least one of `children` has something to collect or has
  /// ended, and collects it; returns early when a signal arrives, or when
  /// `wakeFd` (when not -1) becomes readable. Children not Running() are
  /// passed over.
  static void Service(std::span<CapturedChild* const> children, int wakeFd = -1);

 private:
  /// Reads what the pipe `fd` holds into `output` without blocking; closes
  /// it at its end. `drain`: read until nothing is left.
  void Collect(int& fd, CollectedOutput& output);
  /// Reaps the child when it has ended; true when it was reaped.
  bool Reap();
  /// Gives up on the child's pipes (the child ended; what it wrote is read).
  void Drain();
  /// Sends `signal` to the child while it has not been reaped.
  void Signal(int signal);

  /// Held while pid_ changes and while the child is signalled, so that a
  /// signal never reaches a process that took its number after it.
  std::mutex pidLock_;
  int pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  int status_ = -1;
  CollectedOutput out_;
  CollectedOutput err_;
};
