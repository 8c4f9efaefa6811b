#include "targets/process_target.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

namespace {

TEST(JoinShellLine, QuotesWordsTheShellWouldSplit) {
  struct JoinCase {
    std::vector<std::string> words;
    const char* line;
  };
  const JoinCase cases[] = {
      {{"echo", "a.c"}, "echo a.c"},
      {{"echo", "a  b"}, "echo \"a  b\""},
      {{"echo", ""}, "echo \"\""},
      {{"echo", "tab\there"}, "echo \"tab\there\""},
      // A line that starts with a quote loses it and the last quote, so a
      // command given as one quoted word reaches the shell as written.
      {{"prog a", "b.c >> log"}, "prog a\" \"b.c >> log"},
      {{"a b"}, "a b"},
      {{}, ""},
  };
  for (const JoinCase& c : cases) EXPECT_EQ(JoinShellLine(c.words), c.line);
}

/// Runs the binary in a fresh directory.
class DispatchTest : public ::testing::Test {
 protected:
  RunResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    RunOptions options;
    options.cwd = dir.path();
    options.input = input;
    return RunBinary(args, options);
  }
  TempDir dir;
};

TEST_F(DispatchTest, RunsThroughTheShell) {
  RunResult result = Run({":", "echo", "hi"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("\nhi\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.err, "\n1: " + dir.path() + "/> sh -c echo hi\n");

  result = Run({"-qq", ":", "echo hi > out.txt"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(ReadFile(dir / "out.txt"), "hi\n");
}

TEST_F(DispatchTest, ShellLineKeepsNamesWithBlanksTogether) {
  RunResult result = Run({"-qq", ":", "printf", "'<%s>'", "a  b", "c"});
  EXPECT_EQ(result.out, "<a  b><c>");
  EXPECT_EQ(result.status, 0);
}

TEST_F(DispatchTest, StartsDirectlyWithSplitArguments) {
  RunResult result = Run({"-qq", ":", "@printf", "<%s>\\n", "a b", "c"});
  EXPECT_EQ(result.out, "<a b>\n<c>\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

TEST_F(DispatchTest, NamesFoundOnDiskKeepTheirBackslashes) {
  WriteFile(dir / "x\\y.c", "");
  WriteFile(dir / "p\\q/r.c", "");
  const std::string t = dir.path();
  struct NameCase {
    std::vector<std::string> args;
    std::string out;
  };
  const NameCase cases[] = {
      // A name read from disk is one component: %f is the whole name.
      {{"-qq", "-o", "-", "-r", "*", ":", "@[%p][%f][%n][%e][%r]"},
       "[" + t + "/][x\\y.c][x\\y][.c][]\n[" + t + "/p\\q/][r.c][r][.c][p\\q/]\n"},
      // A name the user typed takes '\' as a separator.
      {{"-qq", "-o", "-", "-t", "sub\\a.c", ":", "@[%p][%f][%r]"}, "[sub\\][a.c][sub\\]\n"},
  };
  for (const NameCase& c : cases) {
    RunResult result = Run(c.args);
    EXPECT_EQ(result.out, c.out) << c.args[4];
    EXPECT_EQ(result.status, 0);
  }
  // Under -w the working directory is the one that holds the file.
  RunResult where = Run({"-q", "-c", "-w", "x*", ":", "@pwd"}, "y");
  EXPECT_EQ(where.err, "\n1: " + t + "/> pwd\n Execute? [y,n,Yes(for all),None] \n");
  EXPECT_EQ(where.out, "y" + t + "\n\n TOTAL 1 files have been processed.\n");
}

TEST_F(DispatchTest, NoCommandIsAnError) {
  const std::string message = "\n**ERROR 1 - COMMAND/SWITCH (-? for help): No command to run!\n";
  for (const auto& args : {std::vector<std::string>{"-qq", "x"}, std::vector<std::string>{"-qq", ":", "@"},
                           std::vector<std::string>{"-qq", ":"}}) {
    RunResult result = Run(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, message);
  }
}

TEST_F(DispatchTest, QuietLevelsDecideBannerProgressAndTotal) {
  RunResult chatty = Run({"-t", "a", "b", ":", "@true"});
  EXPECT_EQ(chatty.out.rfind("\ncmdall  Ver 1.8 - Run a command - ", 0), 0u) << chatty.out;
  EXPECT_NE(chatty.out.find("\n TOTAL 2 files have been processed.\n"), std::string::npos);
  EXPECT_EQ(chatty.err, "\n1: " + dir.path() + "/> true\n\n2: " + dir.path() + "/> true\n");

  RunResult quiet = Run({"-q", "-t", "a", "b", ":", "@true"});
  EXPECT_EQ(quiet.out, "\n TOTAL 2 files have been processed.\n");
  EXPECT_EQ(quiet.err, "");

  RunResult silent = Run({"-qq", "-t", "a", "b", ":", "@true"});
  EXPECT_EQ(silent.out, "");
  EXPECT_EQ(silent.err, "");

  // The run without targets counts nothing, so no total.
  EXPECT_EQ(Run({"-q", ":", "@true"}).out, "");
}

TEST_F(DispatchTest, OutputWritesCommandsInsteadOfRunning) {
  RunResult toStdout = Run({"-q", "-t", "-o", "-", "a", "b", ":", "@rm", "-rf", "x"});
  EXPECT_EQ(toStdout.out, "rm -rf x\nrm -rf x\n\n TOTAL 2 files have been processed.\n");
  EXPECT_EQ(toStdout.status, 0);

  WriteFile(dir / "keep", "");
  RunResult toFile = Run({"-qq", "-o", "cmds.txt", ":", "rm keep"});
  EXPECT_EQ(toFile.status, 0);
  EXPECT_EQ(ReadFile(dir / "cmds.txt"), "sh -c \"rm keep\"\n");
  EXPECT_TRUE(std::filesystem::exists(dir / "keep"));
}

TEST_F(DispatchTest, FailedOutputWriteEndsWithCode4) {
  RunResult result = Run({"-qq", "-o", "/dev/full", ":", "@x"});
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(result.err, "\n**ERROR 4 - WRITE: /dev/full\n");

  RunOptions options;
  options.cwd = dir.path();
  options.program = "/bin/sh";
  options.argv0 = "sh";
  RunResult toFullStdout = RunBinary({"-c", std::string(CMDALL_BINARY) + " -qq -o - : @x > /dev/full"}, options);
  EXPECT_EQ(toFullStdout.status, 4);
  EXPECT_EQ(toFullStdout.err, "\n**ERROR 4 - WRITE: -\n");
}

TEST_F(DispatchTest, ExportedSettingsReachTheProgram) {
  RunResult result = Run({"-e", "GREETING=hello there", ":", "@sh", "-c", "echo $GREETING"});
  EXPECT_NE(result.out.find(" Exported: GREETING=hello there\nhello there\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.status, 0);
}

TEST_F(DispatchTest, QuitThresholdAddsSevenPerFailingTarget) {
  EXPECT_EQ(Run({"-qq", "-t", "-Q", "a", "b", "c", ":", "@false"}).status, 21);
  EXPECT_EQ(Run({"-qq", "-t", "-Q2", "a", "b", ":", "@false"}).status, 0);
  EXPECT_EQ(Run({"-qq", "-Q", ":", "@false"}).status, 7);
  // Without -Q a failing command leaves the status at 0.
  EXPECT_EQ(Run({"-qq", "-t", "a", ":", "@false"}).status, 0);
}

TEST_F(DispatchTest, ProgramsInTheCurrentDirectoryNeedAPath) {
  WriteFile(dir / "prog", "#!/bin/sh\necho planted > ran.txt\n");
  std::filesystem::permissions(dir / "prog", std::filesystem::perms::owner_all);
  RunResult bare = Run({"-qq", "-Q", ":", "@prog"});
  EXPECT_EQ(bare.status, 0);  // not startable: -1 never reaches a threshold
  EXPECT_FALSE(std::filesystem::exists(dir / "ran.txt"));
  EXPECT_EQ(Run({"-qq", ":", "@./prog"}).status, 0);
  EXPECT_EQ(ReadFile(dir / "ran.txt"), "planted\n");
}

TEST_F(DispatchTest, ConfirmationAsksUntilAnAnswer) {
  // a: n skips; b: y runs; c: two other keys ask again, then N stops all.
  RunResult result = Run({"-qq", "-c", "-t", "a", "b", "c", "d", ":", "@echo", "x"}, "nyQ Nyy");
  EXPECT_EQ(result.out, "nyx\nQ N");
  std::size_t prompts = 0;
  for (std::size_t at = 0; (at = result.err.find(" Execute? [y,n,Yes(for all),None] ", at)) != std::string::npos; ++at)
    ++prompts;
  EXPECT_EQ(prompts, 5u);
  EXPECT_EQ(result.status, 0);

  // Y runs this and every later command without asking; end of input is N.
  EXPECT_EQ(Run({"-qq", "-c", "-t", "a", "b", ":", "@echo", "x"}, "Y").out, "Yx\nx\n");
  EXPECT_EQ(Run({"-qq", "-c", "-t", "a", "b", ":", "@echo", "x"}, "").out, "N");
}

TEST_F(DispatchTest, InterruptEndsTheRunWith130) {
  RunResult result = Run({"-qq", "-t", "a", "b", ":", "@sh", "-c", "echo run; kill -INT $PPID"});
  EXPECT_EQ(result.status, 130);
  EXPECT_EQ(result.out, "run\n");
}

}  // namespace
