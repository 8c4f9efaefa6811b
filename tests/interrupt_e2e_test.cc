// Ctrl-C at every moment a run can wait: the prompt, a child, a full pipe,
// the open of a FIFO. Each run is watched as it goes; the interrupt is sent
// once the program is known to wait.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

/// The binary running alongside the test, its standard streams in pipes.
class LiveRun {
 public:
  LiveRun(const std::vector<std::string>& args, const std::string& cwd, int outputPipeSize = 0) {
    RunOptions options;
    options.cwd = cwd;
    StartedBinary started = StartBinary(args, options, outputPipeSize);
    pid_ = started.pid;
    input_ = started.in;
    fds_[0] = started.out;
    fds_[1] = started.err;
  }
  ~LiveRun() {
    if (pid_ > 0) Finish();
  }

  /// Reads standard output (0) or standard error (1) until it holds `text`.
  bool ReadUntil(int stream, const std::string& text) {
    std::string& seen = seen_[stream];
    while (seen.find(text) == std::string::npos) {
      if (!ReadSome(stream)) return false;
    }
    return true;
  }

  /// Waits until the program sleeps in a system call: it then waits for
  /// what the test is about to do. Used where nothing else can make it
  /// sleep (the prompt is out and only the key is awaited).
  void WaitUntilAsleep() {
    AwaitThread("asleep", [](const std::string& state, const std::string&) { return state == "S"; });
  }

  /// Waits until a thread of the program sleeps in a write to standard
  /// output: the pipe is full and the program waits for its reader.
  void WaitUntilBlockedOnOutput() {
    AwaitThread("blocked writing to standard output", [](const std::string& state, const std::string& call) {
      return state == "S" && StartsWithAnyOf(call, {SYS_write, SYS_writev, SYS_pwrite64}, " 0x1 ");
    });
  }

  /// Waits until the program sleeps in the open of a file (a FIFO that has
  /// no other end yet).
  void WaitUntilBlockedInOpen() {
    AwaitThread("blocked in an open", [](const std::string& state, const std::string& call) {
      return state == "S" && (StartsWithAnyOf(call, {SYS_openat}, " ") || StartsWithOpen(call));
    });
  }

  void Interrupt() { kill(pid_, SIGINT); }

  void Write(const std::string& text) {
    if (write(input_, text.data(), text.size()) < 0) {
      // The reader is gone: nothing more can reach it.
    }
  }

  /// Closes standard input, reads everything left and waits for the end.
  RunResult Finish() {
    if (input_ >= 0) close(input_);
    input_ = -1;
    for (int stream = 0; stream < 2; ++stream)
      while (ReadSome(stream)) {
      }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    RunResult result;
    result.out = seen_[0];
    result.err = seen_[1];
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
  }

 private:
  bool ReadSome(int stream) {
    if (fds_[stream] < 0) return false;
    char buffer[65536];
    ssize_t n = read(fds_[stream], buffer, sizeof buffer);
    if (n > 0) {
      seen_[stream].append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) return true;
    close(fds_[stream]);
    fds_[stream] = -1;
    return false;
  }

  static bool StartsWithAnyOf(const std::string& call, std::initializer_list<long> numbers, const std::string& then) {
    for (long number : numbers)
      if (call.rfind(std::to_string(number) + then, 0) == 0) return true;
    return false;
  }

  /// The old open(), which not every architecture has.
  static bool StartsWithOpen([[maybe_unused]] const std::string& call) {
#ifdef SYS_open
    return StartsWithAnyOf(call, {SYS_open}, " ");
#else
    return false;
#endif
  }

  /// Polls the program's threads until one of them, by its state (the
  /// letter of /proc/PID/task/TID/stat) and the system call it sleeps in
  /// (/proc/PID/task/TID/syscall), is `what`. A loaded machine may take
  /// long to get there: a minute at most, then the test fails saying so.
  template <typename Matches>
  void AwaitThread(const char* what, Matches matches) {
    const std::string task = "/proc/" + std::to_string(pid_) + "/task";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string seen;
    while (std::chrono::steady_clock::now() < deadline) {
      seen.clear();
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator(task, error)) {
        std::string stat = ReadFirstLine(entry.path() / "stat");
        std::string call = ReadFirstLine(entry.path() / "syscall");
        std::size_t end = stat.rfind(')');
        std::string state = end != std::string::npos && end + 2 < stat.size() ? stat.substr(end + 2, 1) : "";
        if (matches(state, call)) return;
        seen += "\n  " + entry.path().filename().string() + ": " + state + " " + call;
      }
      usleep(1000);
    }
    ADD_FAILURE() << "the program was never " << what << "; its threads last:" << seen;
  }

  static std::string ReadFirstLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int fds_[2] = {-1, -1};
  std::string seen_[2];
};

/// A list file of `count` names of 99 characters each.
std::string WriteNameList(const TempDir& dir, int count) {
  std::string names;
  for (int i = 0; i < count; ++i) {
    std::string name = "n" + std::to_string(i);
    names += name + std::string(99 - name.size(), 'x') + "\n";
  }
  WriteFile(dir / "names", names);
  return names;
}

TEST(InterruptE2eTest, CtrlCReadAsTheAnswerEndsTheRun) {
  TempDir dir;
  RunOptions options;
  options.cwd = dir.path();
  options.input = "y\x03y";
  RunResult result = RunBinary({"-qq", "-c", "-t", "a", "b", "c", "-o", "cmds.txt", ":", "@x", "%f"}, options);
  EXPECT_EQ(result.status, 130);
  EXPECT_EQ(result.out, "y");  // the interrupt key is not echoed
  EXPECT_EQ(ReadFile(dir / "cmds.txt"), "x a\n");

  options.input = "\x03";
  result = RunBinary({"-qq", "-c", "-t", "a", ":", "@sh", "-c", "echo ran"}, options);
  EXPECT_EQ(result.status, 130);
  EXPECT_EQ(result.out, "");
}

TEST(InterruptE2eTest, AnInterruptEndsTheWaitForAKey) {
  TempDir dir;
  LiveRun run({"-qq", "-c", "-t", "a", ":", "@sh", "-c", "echo ran"}, dir.path());
  ASSERT_TRUE(run.ReadUntil(1, " Execute? [y,n,Yes(for all),None] "));
  run.WaitUntilAsleep();
  run.Interrupt();
  run.Write("y");
  RunResult result = run.Finish();
  EXPECT_EQ(result.status, 130);
  EXPECT_EQ(result.out, "");
}

TEST(InterruptE2eTest, ARunningChildGetsAnInterruptSentToUsAlone) {
  TempDir dir;
  RunOptions options;
  options.cwd = dir.path();
  // The child sends the interrupt to cmdall alone, then waits: it is ended
  // by the interrupt passed on to it, before it can say that it survived.
  RunResult result = RunBinary(
      {"-qq", "-t", "a", "b", ":", "@sh", "-c", "kill -INT $PPID; sleep 3 </dev/null >/dev/null 2>&1; echo survived"},
      options);
  EXPECT_EQ(result.status, 130);
  EXPECT_EQ(result.out, "");
}

TEST(InterruptE2eTest, AFullPipeAtTheLastFlushIsWrittenWholeAndEndsWith130) {
  TempDir dir;
  // Less than the output's buffer, more than the pipe holds: all of it is
  // written at the end, and the write waits for the reader.
  std::string names = WriteNameList(dir, 300);
  LiveRun run({"-qq", "-t", "-o", "-", "@names", ":", "@%f"}, dir.path(), 4096);
  run.WaitUntilBlockedOnOutput();
  run.Interrupt();
  RunResult result = run.Finish();
  EXPECT_EQ(result.status, 130);
  EXPECT_EQ(result.out, names);
  EXPECT_EQ(result.err, "");
}

TEST(InterruptE2eTest, AFullPipeDuringTheRunEndsWith130InWholeLines) {
  TempDir dir;
  std::string names = WriteNameList(dir, 5000);
  LiveRun run({"-qq", "-t", "-o", "-", "@names", ":", "@%f"}, dir.path(), 4096);
  run.WaitUntilBlockedOnOutput();
  run.Interrupt();
  RunResult result = run.Finish();
  EXPECT_EQ(result.status, 130);
  EXPECT_EQ(result.err, "");
  ASSERT_FALSE(result.out.empty());
  EXPECT_EQ(names.compare(0, result.out.size(), result.out), 0) << "the output is the listing's start";
  EXPECT_EQ(result.out.back(), '\n');
}

// A walked tree listed into a full pipe, read on the visiting thread alone
// (-j1) and, without -j, on reader threads: Ctrl-C ends both alike, with
// 130 and the listing's start in whole lines.
TEST(InterruptE2eTest, AListingOfATreeEndsWith130InWholeLinesOnOneThreadOrMore) {
  TempDir dir;
  for (int d = 0; d < 40; ++d)
    for (int f = 0; f < 100; ++f)
      WriteFile(dir / ("d" + std::to_string(d) + "/" + std::string(60, 'f') + std::to_string(f) + ".c"), "");
  RunOptions options;
  options.cwd = dir.path();
  const std::string listing = RunBinary({"-j1", "-qq", "-r", "-o", "-", "*", ":", "@%F"}, options).out;
  ASSERT_GT(listing.size(), 300000u);
  for (std::vector<std::string> args :
       {std::vector<std::string>{"-j1", "-qq", "-r", "-o", "-", "*", ":", "@%F"},
        std::vector<std::string>{"-qq", "-r", "-o", "-", "*", ":", "@%F"}}) {
    LiveRun run(args, dir.path(), 4096);
    run.WaitUntilBlockedOnOutput();
    run.Interrupt();
    RunResult result = run.Finish();
    EXPECT_EQ(result.status, 130) << args[0];
    EXPECT_EQ(result.err, "") << args[0];
    ASSERT_FALSE(result.out.empty()) << args[0];
    EXPECT_EQ(listing.compare(0, result.out.size(), result.out), 0) << args[0] << ": the output is the listing's start";
    EXPECT_EQ(result.out.back(), '\n') << args[0];
  }
}

TEST(InterruptE2eTest, AnInterruptEndsTheOpenOfAFifo) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  LiveRun run({"-qq", "-t", "a", "-o", "fifo", ":", "@x"}, dir.path());
  run.WaitUntilBlockedInOpen();
  run.Interrupt();
  RunResult result = run.Finish();
  EXPECT_EQ(result.status, 130);
  EXPECT_EQ(result.err, "");
}

}  // namespace
