#include "platform/pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/child_process.h"

extern char** environ;

namespace {

/// Moves `fd` above the standard streams, close-on-exec, so that the child's
/// dup2 onto its standard input can never be a no-op on the same number.
int MoveAboveStandardStreams(int fd) {
  if (fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

pid_t SpawnShell(const std::string& command, int readEnd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, readEnd, 0);
  DefaultSignalAttributes attributes;
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  pid_t child = -1;
  int error = posix_spawn(&child, "/bin/sh", &actions, attributes.get(), const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? child : -1;
}

}  // namespace

std::unique_ptr<PipeToProgram> PipeToProgram::Open(const std::string& command) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return nullptr;
  int readEnd = MoveAboveStandardStreams(ends[0]);
  int writeEnd = MoveAboveStandardStreams(ends[1]);
  if (readEnd < 0 || writeEnd < 0) {
    if (readEnd >= 0) close(readEnd);
    if (writeEnd >= 0) close(writeEnd);
    return nullptr;
  }
  // Both ends are close-on-exec: the child keeps only its standard input, so
  // it sees the end of input when we close the write end.
  pid_t child = SpawnShell(command, readEnd);
  close(readEnd);
  if (child < 0) {
    close(writeEnd);
    return nullptr;
  }
  std::FILE* stream = fdopen(writeEnd, "w");
  if (!stream) {
    close(writeEnd);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return nullptr;
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction saved {};
  sigaction(SIGPIPE, &ignore, &saved);
  return std::unique_ptr<PipeToProgram>(new PipeToProgram(stream, child, saved));
}

PipeToProgram::~PipeToProgram() { Close(); }

int PipeToProgram::Close() {
  if (!stream_) return -1;
  // Write errors (the program quit early) are not ours to report.
  std::fclose(stream_);
  stream_ = nullptr;
  sigaction(SIGPIPE, &savedPipeAction_, nullptr);
  return WaitForChild(child_);
}
