/*
 * Gives the tests a scratch directory, file helpers, a way to run a program in a child process,
 * and a scope in which file permissions bind even a privileged thread. StartBinary forks and hands
 * back the process id with the parent's pipe ends; RunBinary builds on it, feeding the input,
 * collecting both outputs and reaping the child. Whoever calls StartBinary directly has to close
 * those ends and wait for the child. TempDir and PermissionsBind undo their work in their
 * destructors.
 */
#include "test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string base = fs::temp_directory_path().string() + "/cmdall-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with a terminating
  // null.
  std::vector<char> buffer(base.begin(), base.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
  // Resolve symlinks so paths compare equal to what the program reports.
  path_ = fs::canonical(buffer.data()).string();
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Restore permissions a test may have taken away, then remove everything.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // The body runs before the iterator descends, so a locked directory is opened up in time to be
    // entered. Symlinks are left out because changing permissions follows them and could reach
    // outside the tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // The marker lets a test tell a file that cannot be opened from an empty one.
  if (!file) return "<missing>";
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

StartedBinary StartBinary(const std::vector<std::string>& args, const RunOptions& options, int outputPipeSize) {
  std::map<std::string, std::string> env;
  const char* path = std::getenv("PATH");
  env["PATH"] = path ? path : "/usr/bin:/bin";
  const char* home = std::getenv("HOME");
  if (home) env["HOME"] = home;
  env["TZ"] = "UTC";
  env["LC_ALL"] = "C";
  env["SHELL"] = "/bin/sh";
  // Applied last, so a test can replace any default: a TZ given here wins over UTC.
  for (const auto& [key, value] : options.env) env[key] = value;
  std::vector<std::string> envStrings;
  for (const auto& [key, value] : env) envStrings.push_back(key + "=" + value);

  std::vector<std::string> argStrings{options.argv0};
  argStrings.insert(argStrings.end(), args.begin(), args.end());

  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) throw std::runtime_error("pipe failed");
  if (outputPipeSize > 0) fcntl(outPipe[1], F_SETPIPE_SZ, outputPipeSize);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    // When merged, both streams share one pipe and keep the order in which they were written; the
    // error pipe then just reports its end.
    dup2(options.mergeOutput ? outPipe[1] : errPipe[1], 2);
    // A child that kept inPipe[1] would hold its own input open and never see the end of it.
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    // Without a controlling terminal the prompt reads standard input.
    setsid();
    // The binary starts as a shell would start it, whatever this process
    // ignores.
    signal(SIGPIPE, SIG_DFL);
    // Groups go first, since giving up root with setuid also gives up the right to change them. A
    // negative uid keeps the current user.
    if (options.uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(options.uid)) != 0 ||
                             setuid(static_cast<uid_t>(options.uid)) != 0))
      _exit(125);
    if (chdir(options.cwd.c_str()) != 0) _exit(126);
    // Only a privileged user has the capabilities to drop.
    if (options.permissionsBind && geteuid() == 0 &&
        (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
         prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0))
      _exit(125);
    std::vector<char*> argv, envp;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    execve(options.program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The parent must let go of the child's ends, or reading the outputs would never reach an end.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  // Writing to a child that has already exited now fails with an error instead of killing the test
  // process. This holds for the whole process from here on.
  signal(SIGPIPE, SIG_IGN);
  return StartedBinary{pid, inPipe[1], outPipe[0], errPipe[0]};
}

RunResult RunBinary(const std::vector<std::string>& args, const RunOptions& options) {
  StartedBinary started = StartBinary(args, options);
  const pid_t pid = started.pid;
  std::size_t written = 0;
  int inFd = started.in;
  if (options.input.empty()) {
    close(inFd);
    inFd = -1;
  }
  RunResult result;
  std::string* sinks[2] = {&result.out, &result.err};
  int fds[2] = {started.out, started.err};
  int open = 2;
  while (open > 0 || inFd >= 0) {
    pollfd polls[3];
    int count = 0;
    for (int i = 0; i < 2; ++i)
      if (fds[i] >= 0) polls[count++] = {fds[i], POLLIN, 0};
    if (inFd >= 0) polls[count++] = {inFd, POLLOUT, 0};
    if (poll(polls, count, -1) < 0) break;
    for (int p = 0; p < count; ++p) {
      // Any event counts, not just readable data: a hang-up leads to a read of 0 bytes, which
      // closes that pipe below.
      if (!polls[p].revents) continue;
      if (polls[p].fd == inFd) {
        ssize_t n = write(inFd, options.input.data() + written, options.input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        // Closing tells the child that its input is complete; a failed write means that it no
        // longer reads.
        if (n <= 0 || written == options.input.size()) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      for (int i = 0; i < 2; ++i) {
        if (polls[p].fd != fds[i]) continue;
        char buffer[65536];
        ssize_t n = read(fds[i], buffer, sizeof buffer);
        if (n > 0) {
          sinks[i]->append(buffer, static_cast<std::size_t>(n));
        } else {
          close(fds[i]);
          fds[i] = -1;
          --open;
        }
      }
    }
  }
  int status = 0;
  struct rusage usage {};
  // wait4 gives the resource usage of this one child; on Linux ru_maxrss is in kilobytes.
  wait4(pid, &status, 0, &usage);
  result.peakKilobytes = usage.ru_maxrss;
  // Death by a signal is reported as a shell does it: SIGKILL, number 9, gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

namespace {

/// The capability sets of the calling thread (version 3: two words each).
struct ThreadCapabilities {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  bool Read() { return syscall(SYS_capget, &header, data) == 0; }
  bool Write() { return syscall(SYS_capset, &header, data) == 0; }
};

}  // namespace

PermissionsBind::PermissionsBind() {
  ThreadCapabilities caps;
  if (!caps.Read()) return;
  effective_[0] = caps.data[0].effective;
  effective_[1] = caps.data[1].effective;
  // Both bits lie in the first word. Only the effective set is cut; the permitted set keeps them,
  // which lets the destructor raise them again. The change applies to the calling thread and to
  // threads it starts afterwards.
  caps.data[0].effective &= ~(std::uint32_t{1} << CAP_DAC_OVERRIDE | std::uint32_t{1} << CAP_DAC_READ_SEARCH);
  dropped_ = caps.Write();
}

PermissionsBind::~PermissionsBind() {
  if (!dropped_) return;
  ThreadCapabilities caps;
  // The sets are read afresh so that only the effective words are put back and the others stay as
  // they now are.
  if (!caps.Read()) return;
  caps.data[0].effective = effective_[0];
  caps.data[1].effective = effective_[1];
  caps.Write();
}
