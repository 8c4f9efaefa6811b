#include "platform/captured_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/child_process.h"
#include "platform/process.h"

namespace {

/// How long a wait lasts at most before the children are looked at again:
/// a child that ended while something it started keeps its pipes open
/// shows no end on the pipes.
constexpr int kPollMilliseconds = 100;

int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

/// File actions of one start, released at the end of their scope.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace

CollectedOutput::~CollectedOutput() {
  if (spill_) std::fclose(spill_);
}

bool CollectedOutput::Append(const char* data, std::size_t size) {
  if (!spill_ && memory_.size() + size <= kMemoryLimit) {
    memory_.append(data, size);
    return true;
  }
  if (!spill_) {
    spill_ = std::tmpfile();
    if (!spill_) return false;
    if (std::fwrite(memory_.data(), 1, memory_.size(), spill_) != memory_.size()) return false;
    std::string().swap(memory_);
  }
  return std::fwrite(data, 1, size, spill_) == size;
}

bool CollectedOutput::WriteTo(OutputBuffer& output) {
  bool ok = output.Write(memory_);
  std::string().swap(memory_);
  if (!spill_) return ok;
  ok = std::fflush(spill_) == 0 && ok;
  std::rewind(spill_);
  char block[1 << 16];
  std::size_t count;
  while ((count = std::fread(block, 1, sizeof block, spill_)) > 0)
    ok = output.Write(std::string_view(block, count)) && ok;
  ok = !std::ferror(spill_) && ok;
  std::fclose(spill_);
  spill_ = nullptr;
  return ok;
}

CapturedChild::~CapturedChild() {
  CloseFd(outFd_);
  CloseFd(errFd_);
  if (pid_ > 0) {
    ForgetRunningChild(pid_);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

int CapturedChild::Start(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& environment, const std::string& directory, int directoryFd) {
  if (program.empty() || args.empty()) return ENOENT;
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) return errno;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    int error = errno;
    close(outPipe[0]);
    close(outPipe[1]);
    return error;
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  FileActions actions;
  // The directory first: a child that cannot enter it never runs.
  if (directoryFd >= 0)
    posix_spawn_file_actions_addfchdir_np(actions.get(), directoryFd);
  else if (!directory.empty())
    posix_spawn_file_actions_addchdir_np(actions.get(), directory.c_str());
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), outPipe[1], 1);
  posix_spawn_file_actions_adddup2(actions.get(), errPipe[1], 2);
  DefaultSignalAttributes attributes;
  pid_t child = 0;
  int error = posix_spawn(&child, program.c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
  close(outPipe[1]);
  close(errPipe[1]);
  if (error != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return error;
  }
  fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
  fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
  pid_ = child;
  // From here a SIGINT sent to cmdall alone reaches it too.
  NoteRunningChild(child);
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
  return 0;
}

void CapturedChild::Interrupt() {
  if (pid_ > 0) kill(pid_, SIGINT);
}

void CapturedChild::Collect(int& fd, CollectedOutput& output) {
  char block[1 << 16];
  while (fd >= 0) {
    ssize_t count = read(fd, block, sizeof block);
    if (count > 0) {
      // A temporary file that fails loses this child's output, not the run.
      output.Append(block, static_cast<std::size_t>(count));
      continue;
    }
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) return;
    CloseFd(fd);
  }
}

bool CapturedChild::Reap() {
  if (pid_ <= 0) return false;
  bool pipesDone = outFd_ < 0 && errFd_ < 0;
  int status = 0;
  // Both pipes at their end: the child is ending, so it is waited for.
  pid_t reaped = waitpid(pid_, &status, pipesDone ? 0 : WNOHANG);
  if (reaped == 0) return false;
  if (reaped < 0) {
    // A signal cut the wait short: the caller looks at the interrupt flag.
    if (errno == EINTR) return false;
    status_ = -1;
  } else {
    status_ = DecodeStatus(status);
  }
  ForgetRunningChild(pid_);
  pid_ = -1;
  return true;
}

void CapturedChild::Drain() {
  // What the child wrote is in the pipes now; a program it left running may
  // keep them open, so no end is waited for.
  for (int* fd : {&outFd_, &errFd_}) {
    if (*fd < 0) continue;
    Collect(*fd, fd == &outFd_ ? out_ : err_);
    CloseFd(*fd);
  }
}

void CapturedChild::Service(std::span<CapturedChild* const> children) {
  std::vector<pollfd> fds;
  fds.reserve(children.size() * 2);
  bool someoneToReap = false;
  for (CapturedChild* child : children) {
    if (child->outFd_ >= 0) fds.push_back(pollfd{child->outFd_, POLLIN, 0});
    if (child->errFd_ >= 0) fds.push_back(pollfd{child->errFd_, POLLIN, 0});
    if (child->pid_ > 0 && child->outFd_ < 0 && child->errFd_ < 0) someoneToReap = true;
  }
  if (!someoneToReap && !fds.empty()) {
    // Wakes on SIGINT too (EINTR); the caller looks at the interrupt flag.
    if (poll(fds.data(), fds.size(), kPollMilliseconds) < 0) return;
  }
  for (CapturedChild* child : children) {
    child->Collect(child->outFd_, child->out_);
    child->Collect(child->errFd_, child->err_);
    if (child->Reap()) child->Drain();
  }
}
