#include "run/command_runner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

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

Command Words(std::vector<std::string> words) {
  Command command;
  command.words = std::move(words);
  return command;
}

TEST_F(CommandRunnerTest, TheProgramIsLookedUpAgainWhenPathOrTheDirectoryDecide) {
  WriteProgram(temp / "one/prog", 1);
  WriteProgram(temp / "two/prog", 2);
  RealCommandRunner runner;
  ASSERT_TRUE(runner.Export("PATH=" + temp / "one"));
  EXPECT_EQ(runner.Run(Words({"prog"})).status, 1);
  // Found once; a new PATH finds it again.
  ASSERT_TRUE(runner.Export("PATH=" + temp / "two"));
  EXPECT_EQ(runner.Run(Words({"prog"})).status, 2);
  // Another variable changes nothing.
  ASSERT_TRUE(runner.Export("PATHS=" + temp / "one"));
  EXPECT_EQ(runner.Run(Words({"prog"})).status, 2);
  // A relative PATH entry: the directory decides.
  ASSERT_TRUE(runner.Export("PATH=."));
  ASSERT_TRUE(runner.ChangeDirectory(temp / "one"));
  EXPECT_EQ(runner.Run(Words({"prog"})).status, 1);
  ASSERT_TRUE(runner.ChangeDirectory(temp / "two"));
  EXPECT_EQ(runner.Run(Words({"prog"})).status, 2);
  // So does it for a relative name with a directory.
  ASSERT_TRUE(runner.ChangeDirectory(temp.path()));
  EXPECT_EQ(runner.Run(Words({"one/prog"})).status, 1);
  ASSERT_TRUE(runner.ChangeDirectory(temp / "two"));
  CommandResult missing = runner.Run(Words({"one/prog"}));
  EXPECT_EQ(missing.status, -1);
  EXPECT_EQ(missing.startFailure, "No such file or directory");
  EXPECT_EQ(runner.Run(Words({})).status, -1);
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

}  // namespace
