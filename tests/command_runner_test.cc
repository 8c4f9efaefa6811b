#include "run/command_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/directory.h"
#include "platform/process.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

/// An executable shell script at `path` that ends with `status`.
void WriteProgram(const std::string& path, int status) {
  WriteFile(path, "#!/bin/sh\nexit " + std::to_string(status) + "\n");
  fs::permissions(path, fs::perms::owner_all);
}

/// Keeps PATH and the current directory as they were before the test.
class CommandRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    savedPath_ = path ? path : "";
    savedDirectory_ = fs::current_path();
  }
  void TearDown() override {
    setenv("PATH", savedPath_.c_str(), 1);
    fs::current_path(savedDirectory_);
  }
  TempDir temp;

 private:
  std::string savedPath_;
  fs::path savedDirectory_;
};

Command Words(std::vector<std::string> words, std::vector<std::string> environment = {}, std::string workDir = {}) {
  Command command;
  command.words = std::move(words);
  command.environment = std::move(environment);
  command.workDir = std::move(workDir);
  return command;
}

/// Starts `command` alone and waits for its end; a start that fails at once
/// ends it there.
JobEnd RunAlone(RealCommandRunner& runner, const Command& command, bool captured = false) {
  if (int error = runner.Start(7, command, captured); error != 0) return JobEnd{7, -1, ErrorText(error), nullptr};
  std::optional<JobEnd> end = runner.WaitForEnd();
  EXPECT_TRUE(end.has_value());
  if (!end) return JobEnd{};
  EXPECT_EQ(end->job, 7u);
  EXPECT_EQ(runner.Running(), 0u);
  return std::move(*end);
}

TEST_F(CommandRunnerTest, TheProgramIsLookedUpAgainWhenPathOrTheDirectoryDecide) {
  WriteProgram(temp / "one/prog", 1);
  WriteProgram(temp / "two/prog", 2);
  RealCommandRunner runner;
  const std::vector<std::string> one{"PATH=" + temp / "one"};
  EXPECT_EQ(RunAlone(runner, Words({"prog"}, one)).status, 1);
  // Found once; a new PATH finds it again.
  const std::vector<std::string> two{"PATH=" + temp / "two"};
  EXPECT_EQ(RunAlone(runner, Words({"prog"}, two)).status, 2);
  // Another variable changes nothing.
  EXPECT_EQ(RunAlone(runner, Words({"prog"}, {two[0], "PATHS=" + temp / "one"})).status, 2);
  // A relative PATH entry: the directory decides.
  EXPECT_EQ(RunAlone(runner, Words({"prog"}, {"PATH=."}, temp / "one")).status, 1);
  EXPECT_EQ(RunAlone(runner, Words({"prog"}, {"PATH=."}, temp / "two")).status, 2);
  // So does it for a relative name with a directory.
  EXPECT_EQ(RunAlone(runner, Words({"one/prog"}, {}, temp.path())).status, 1);
  JobEnd missing = RunAlone(runner, Words({"one/prog"}, {}, temp / "two"));
  EXPECT_EQ(missing.status, -1);
  EXPECT_EQ(missing.startFailure, "No such file or directory");
  EXPECT_EQ(RunAlone(runner, Words({})).status, -1);
}

TEST_F(CommandRunnerTest, TheChildAppliesTheCommandsEnvironmentAndDirectory) {
  fs::create_directories(temp / "here");
  const fs::path before = fs::current_path();
  setenv("CMDALL_TEST_KEPT", "kept", 1);
  for (bool captured : {false, true}) {
    RealCommandRunner runner;
    std::string script = "echo \"$V|$CMDALL_TEST_KEPT|$(pwd)\"" + std::string(captured ? "" : " > out");
    JobEnd end = RunAlone(runner, Words({"/bin/sh", "-c", script}, {"V=one", "V=two"}, temp / "here"), captured);
    EXPECT_EQ(end.status, 0);
    std::string expected = "two|kept|" + fs::canonical(temp / "here").string() + "\n";
    if (captured) {
      ASSERT_TRUE(end.output);
      // What was collected, written to a file to be read back.
      std::string path = temp / "collected";
      OutputOpen outcome;
      std::unique_ptr<OutputBuffer> file = OutputBuffer::OpenFile(path, 1 << 16, outcome);
      ASSERT_TRUE(file);
      end.output->out().WriteTo(*file);
      file->Close();
      EXPECT_EQ(ReadFile(path), expected);
    } else {
      EXPECT_FALSE(end.output);
      EXPECT_EQ(ReadFile(temp / "here/out"), expected);
    }
  }
  unsetenv("CMDALL_TEST_KEPT");
  // Nothing of the command stays in this process.
  EXPECT_EQ(std::getenv("V"), nullptr);
  EXPECT_EQ(fs::current_path(), before);
}

TEST_F(CommandRunnerTest, ADirectoryIsCheckedAsTheChildWouldEnterIt) {
  RealCommandRunner runner;
  WriteFile(temp / "file", "");
  fs::create_directories(temp / "real");
  fs::create_directory_symlink(temp / "real", temp / "link");
  const std::string top = fs::canonical(temp.path()).string();
  struct Case {
    std::string path;
    std::size_t topLength;  ///< what a walk found below, entered without symlinks
    int error;
    bool opened;
  };
  const Case cases[] = {
      {temp / "missing", std::string::npos, ENOENT, false},
      {temp / "file", std::string::npos, ENOTDIR, false},
      {temp / "link", std::string::npos, 0, false},
      {top + "/real", top.size() + 1, 0, true},
      // A symlink below the walk's top is refused, never followed.
      {top + "/link", top.size() + 1, -1, false},
  };
  for (const Case& c : cases) {
    std::string resolved;
    std::shared_ptr<const DirectoryHandle> handle;
    int error = runner.CheckDirectory(c.path, std::min(c.topLength, c.path.size()), resolved, handle);
    if (c.error < 0)
      EXPECT_NE(error, 0) << c.path;
    else
      EXPECT_EQ(error, c.error) << c.path;
    EXPECT_EQ(handle != nullptr, c.opened) << c.path;
    if (error == 0) {
      EXPECT_EQ(resolved, top + "/real") << c.path;
    }
  }
}

TEST_F(CommandRunnerTest, AProgramThatCannotStartGivesMinusOneAndWhy) {
  WriteFile(temp / "noformat", "no interpreter line\n");
  fs::permissions(temp / "noformat", fs::perms::owner_all);
  WriteFile(temp / "plain", "");
  struct Case {
    std::string program;
    int error;
  };
  const Case cases[] = {
      {temp / "missing", ENOENT},
      {temp / "noformat", ENOEXEC},
      {temp / "plain", EACCES},  // there, but not executable
      {"", ENOENT},
  };
  for (const Case& c : cases) {
    ProgramOutcome outcome = RunProgram({c.program});
    EXPECT_EQ(outcome.status, -1) << c.program;
    EXPECT_EQ(outcome.startError, c.error) << c.program;
  }
  ProgramOutcome outcome = RunProgramAt(temp / "noformat", {"noformat"});
  EXPECT_EQ(outcome.status, -1);
  EXPECT_EQ(outcome.startError, ENOEXEC);
}

TEST_F(CommandRunnerTest, TheChildStartsWithTheDefaultSignalActions) {
  // This process ignores SIGPIPE (as it does while the pager runs): the
  // child must not.
  auto previous = std::signal(SIGPIPE, SIG_IGN);
  int status = RunProgram({"/bin/sh", "-c", "kill -PIPE $$; exit 3"}).status;
  std::signal(SIGPIPE, previous);
  EXPECT_EQ(status, 128 + SIGPIPE);
  EXPECT_EQ(RunProgram({"/bin/sh", "-c", "exit 42"}).status, 42);
}

/// Lowers the descriptor limit so that only a few more files can be open
/// (none: as it was), and puts it back after.
class FewDescriptors {
 public:
  explicit FewDescriptors(std::optional<std::size_t> more) {
    getrlimit(RLIMIT_NOFILE, &before_);
    if (!more) return;
    rlimit tight = before_;
    tight.rlim_cur = static_cast<rlim_t>(DescriptorLimit() - FreeDescriptors() + *more);
    setrlimit(RLIMIT_NOFILE, &tight);
  }
  ~FewDescriptors() { setrlimit(RLIMIT_NOFILE, &before_); }
  FewDescriptors(const FewDescriptors&) = delete;
  FewDescriptors& operator=(const FewDescriptors&) = delete;

 private:
  rlimit before_{};
};

/// Waits for every job of `runner`, giving their ends by job.
std::map<JobId, JobEnd> WaitForAll(RealCommandRunner& runner) {
  std::map<JobId, JobEnd> ends;
  while (runner.Running() > 0) {
    std::optional<JobEnd> end = runner.WaitForEnd();
    if (!end) continue;  // an interrupt cut the wait short
    EXPECT_EQ(ends.count(end->job), 0u) << "job " << end->job << " ended twice";
    ends[end->job] = std::move(*end);
  }
  return ends;
}

/// What `output` collected, written out through the file `path`.
std::string CollectedText(CollectedOutput& output, const std::string& path) {
  OutputOpen outcome{};
  std::unique_ptr<OutputBuffer> file = OutputBuffer::OpenFile(path, 1 << 16, outcome);
  EXPECT_NE(file, nullptr);
  if (!file) return std::string();
  EXPECT_TRUE(output.WriteTo(*file));
  EXPECT_TRUE(file->Close());
  return ReadFile(path);
}

// Started alongside, each command ends once with its own output, starts with
// no signal held back, and one whose exec fails says why in its end; with
// descriptors for only a few at a time the rest wait for ends and start.
TEST_F(CommandRunnerTest, CommandsStartedAlongsideEachEndOnceWithTheirOwnOutput) {
  WriteFile(temp / "broken", "#!/nonexistent/interpreter\n");
  fs::permissions(temp / "broken", fs::perms::owner_all);
  for (std::optional<std::size_t> more : {std::optional<std::size_t>(), std::optional<std::size_t>(12)}) {
    SCOPED_TRACE(more ? "few descriptors" : "no limit");
    RealCommandRunner runner;
    constexpr JobId kJobs = 30;
    {
      FewDescriptors limit(more);
      for (JobId job = 0; job < kJobs; ++job) {
        Command command = job % 10 == 3   ? Words({temp / "broken"})
                          : job % 10 == 7 ? Words({"grep", "SigBlk", "/proc/self/status"})
                                          : Words({"/bin/sh", "-c", "echo out $0; echo err $0 >&2", std::to_string(job)});
        ASSERT_EQ(runner.StartAlongside(job, command), 0);
      }
      std::map<JobId, JobEnd> ends = WaitForAll(runner);
      ASSERT_EQ(ends.size(), kJobs);
      for (auto& [job, end] : ends) {
        SCOPED_TRACE("job " + std::to_string(job));
        if (job % 10 == 3) {
          EXPECT_EQ(end.status, -1);
          EXPECT_EQ(end.startFailure, ErrorText(ENOENT));
          continue;
        }
        EXPECT_EQ(end.status, 0);
        EXPECT_EQ(end.startFailure, "");
        ASSERT_NE(end.output, nullptr);
        std::string expectedOut = job % 10 == 7 ? "SigBlk:\t0000000000000000\n" : "out " + std::to_string(job) + "\n";
        EXPECT_EQ(CollectedText(end.output->out(), temp / "collected"), expectedOut);
        EXPECT_EQ(CollectedText(end.output->err(), temp / "collected"), job % 10 == 7 ? "" : "err " + std::to_string(job) + "\n");
      }
    }
  }
}

// An interrupt sent to this process alone, coming while commands are still
// being started on other threads, reaches every one of them (none is left
// running); one still waiting for descriptors or for a free thread never
// starts.
TEST_F(CommandRunnerTest, AnInterruptReachesEveryCommandStartedAlongside) {
  InstallInterruptHandler();
  for (std::optional<std::size_t> more : {std::optional<std::size_t>(), std::optional<std::size_t>(12)}) {
    SCOPED_TRACE(more ? "few descriptors" : "no limit");
    RealCommandRunner runner;
    constexpr JobId kJobs = 20;
    std::map<JobId, JobEnd> ends;
    {
      FewDescriptors limit(more);
      for (JobId job = 0; job < kJobs; ++job) ASSERT_EQ(runner.StartAlongside(job, Words({"sleep", "30"})), 0);
      std::raise(SIGINT);
      ends = WaitForAll(runner);
    }
    ClearInterrupt();
    ASSERT_EQ(ends.size(), kJobs);
    for (auto& [job, end] : ends) {
      SCOPED_TRACE("job " + std::to_string(job));
      EXPECT_EQ(end.startFailure, "");
      if (!end.notStarted) {
        EXPECT_EQ(end.status, 128 + SIGINT);
      }
    }
  }
}

// Commands that wait for a free thread when an interrupt comes never start;
// the one that runs gets it.
TEST_F(CommandRunnerTest, AfterAnInterruptNoWaitingCommandStarts) {
  InstallInterruptHandler();
  RealCommandRunner runner;
  runner.RunAtOnce(1);
  constexpr JobId kJobs = 5;
  const std::string log = temp / "started";
  for (JobId job = 0; job < kJobs; ++job)
    ASSERT_EQ(runner.StartAlongside(job, Words({"/bin/sh", "-c", "echo $0 >> \"$1\"; exec sleep 30", std::to_string(job), log})), 0);
  // The first runs (half a minute at most), then the interrupt comes.
  for (int wait = 0; wait < 3000 && !fs::exists(log); ++wait) usleep(10000);
  std::raise(SIGINT);
  std::map<JobId, JobEnd> ends = WaitForAll(runner);
  ClearInterrupt();
  ASSERT_EQ(ends.size(), kJobs);
  EXPECT_EQ(ends[0].status, 128 + SIGINT);
  for (JobId job = 1; job < kJobs; ++job) EXPECT_TRUE(ends[job].notStarted) << "job " << job;
  EXPECT_EQ(ReadFile(log), "0\n");
}

// No more commands run at once than asked; the rest start as ends free
// their threads, and every one runs.
TEST_F(CommandRunnerTest, CommandsHandedBeyondTheLimitWaitTheirTurn) {
  fs::create_directories(temp / "running");
  RealCommandRunner runner;
  runner.RunAtOnce(2);
  constexpr JobId kJobs = 6;
  // Each notes how many run beside it, itself included.
  const std::string script = "d=\"$1\"; : > \"$d/running/$0\"; ls \"$d/running\" | wc -l >> \"$d/counts\"; "
                             "sleep 0.1; rm \"$d/running/$0\"";
  for (JobId job = 0; job < kJobs; ++job)
    ASSERT_EQ(runner.StartAlongside(job, Words({"/bin/sh", "-c", script, std::to_string(job), temp.path()})), 0);
  EXPECT_EQ(runner.Running(), kJobs);
  std::map<JobId, JobEnd> ends = WaitForAll(runner);
  ASSERT_EQ(ends.size(), kJobs);
  for (auto& [job, end] : ends) EXPECT_EQ(end.status, 0) << "job " << job;
  std::string counts = ReadFile(temp / "counts");
  EXPECT_EQ(std::count(counts.begin(), counts.end(), '\n'), static_cast<long>(kJobs));
  EXPECT_EQ(counts.find_first_not_of("12\n"), std::string::npos) << counts;
}

}  // namespace
