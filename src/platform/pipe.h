#pragma once
/// A pipe to a program that runs alongside, for the pager.

#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>

/// The write end of a pipe to a program started through /bin/sh, as
/// popen(command, "w") gives it. The program starts with the default SIGPIPE
/// action; this process ignores SIGPIPE while the pipe is open, so that a
/// program that quits early makes writes fail instead of killing us.
class PipeToProgram {
 public:
  /// Starts `command`; null when the pipe or the shell cannot be started.
  static std::unique_ptr<PipeToProgram> Open(const std::string& command);

  /// Closes the pipe and waits for the program, if not done yet.
  ~PipeToProgram();
  PipeToProgram(const PipeToProgram&) = delete;
  PipeToProgram& operator=(const PipeToProgram&) = delete;

  /// The stream to write to.
  std::FILE* stream() const { return stream_; }

  /// Closes the stream and waits for the program, as pclose does. Gives the
  /// program's exit code, 128 + the signal number when a signal killed it,
  /// or -1 when it was closed before or the wait failed.
  int Close();

 private:
  PipeToProgram(std::FILE* stream, pid_t child, const struct sigaction& saved)
      : stream_(stream), child_(child), savedPipeAction_(saved) {}

  std::FILE* stream_;
  pid_t child_;
  struct sigaction savedPipeAction_;
};
