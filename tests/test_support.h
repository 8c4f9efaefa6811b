#pragma once
/// Helpers shared by the tests: temporary directories, files, and running the
/// built binary with a controlled environment.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

/// A fresh temporary directory, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  /// The absolute path, without a trailing '/'.
  const std::string& path() const { return path_; }
  /// path() + "/" + relative.
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

/// Writes `content` to `path`, creating parent directories.
void WriteFile(const std::string& path, const std::string& content);

/// The whole content of `path`, or "<missing>" when it cannot be read.
std::string ReadFile(const std::string& path);

/// What a run of the binary left behind.
struct RunResult {
  std::string out;         ///< standard output
  std::string err;         ///< standard error
  int status = -1;         ///< exit status, or 128 + signal
  long peakKilobytes = 0;  ///< the largest resident size of the binary or of a program it waited for
};

/// Options of RunBinary.
struct RunOptions {
  std::string cwd;                         ///< working directory (required)
  std::map<std::string, std::string> env;  ///< added to the base environment
  std::string input;                       ///< standard input
  std::string program = CMDALL_BINARY;     ///< the binary to run
  std::string argv0 = "cmdall";            ///< argument 0
  int uid = -1;                            ///< run as this user and group id (-1: unchanged)
  /// Standard error goes into the pipe of standard output: `out` holds
  /// both, in the order they were written.
  bool mergeOutput = false;
  /// Started without CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH in its
  /// bounding set, so that permission bits keep it out even as root.
  bool permissionsBind = false;
};

/// The binary started by StartBinary: its process and the ends of the pipes
/// of its standard streams (under mergeOutput, err reads nothing).
struct StartedBinary {
  int pid = -1;
  int in = -1;
  int out = -1;
  int err = -1;
};

/// Starts the binary as RunBinary does, without waiting: its standard
/// streams are pipes, the one of standard output `outputPipeSize` bytes
/// when that is not 0. The caller reads, writes, closes and waits.
StartedBinary StartBinary(const std::vector<std::string>& args, const RunOptions& options, int outputPipeSize = 0);

/// Runs the binary with `args` after argv0, in a controlled environment
/// (PATH of the system, HOME, TZ=UTC, LC_ALL=C, SHELL=/bin/sh, no option
/// variable, no COMSPEC, no PAGER) plus options.env, and collects its output.
RunResult RunBinary(const std::vector<std::string>& args, const RunOptions& options);

/// While it lives, the calling thread (and the threads it starts) have no
/// CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH in effect, so that permission
/// bits keep even root out of what an in-process test reads; they are in
/// effect again afterwards. Nothing changes for a user without them.
class PermissionsBind {
 public:
  PermissionsBind();
  ~PermissionsBind();
  PermissionsBind(const PermissionsBind&) = delete;
  PermissionsBind& operator=(const PermissionsBind&) = delete;

 private:
  bool dropped_ = false;
  std::uint32_t effective_[2] = {0, 0};
};

/// 1996-Nov-20 14:30:15 UTC: the "today" of the date examples.
constexpr std::int64_t kExampleToday = 848500215;
