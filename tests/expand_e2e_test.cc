// Macro expansion seen through the built binary.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "test_support.h"

namespace {

RunResult RunIn(const TempDir& dir, const std::vector<std::string>& args) {
  RunOptions options;
  options.cwd = dir.path();
  return RunBinary(args, options);
}

std::string Upper(std::string text) { return ConvertLetters(text, LetterMode::kUpper); }

TEST(ExpandE2eTest, PathPiecesOfATarget) {
  TempDir dir;
  const std::string pieces[] = {"@%F", "%P", "%f", "%e", "%mf", "%uxP"};
  std::vector<std::string> typed{"-qq", "-t", "-o", "-", "a/b.c", ":"};
  typed.insert(typed.end(), std::begin(pieces), std::end(pieces));
  // Names given after -t are used as typed.
  RunResult result = RunIn(dir, typed);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "a/b.c a b.c .c B.c A\n");

  // A name stored before -t was made absolute against the current directory.
  std::vector<std::string> absolute{"-qq", "-o", "-", "a/b.c", "-t", ":"};
  absolute.insert(absolute.end(), std::begin(pieces), std::end(pieces));
  result = RunIn(dir, absolute);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, dir.path() + "/a/b.c " + dir.path() + "/a b.c .c B.c " + Upper(dir.path()) + "/A\n");
}

TEST(ExpandE2eTest, WrittenCommands) {
  TempDir dir;
  RunResult result = RunIn(dir, {"-qq", "-t", "-o", "-", "x.c", "y.c", ":", "@%##", "%f"});
  EXPECT_EQ(result.out, "01 x.c\n02 y.c\n") << result.err;
  // The column counts from the first character after the shell prefix, which
  // the global letter mode leaves as it is (the progress line shows the
  // expansion; the line for sh is split and joined as the run's is).
  result = RunIn(dir, {"%u", "-o", "-", ":", "echo%20X"});
  EXPECT_NE(result.err.find("> sh -c ECHO" + std::string(16, ' ') + "X\n"), std::string::npos) << result.err;
  EXPECT_NE(result.out.find("\n/bin/sh -c 'ECHO X'\n"), std::string::npos) << result.out;
  // With expansion off the template is written as typed, apart from -u.
  result = RunIn(dir, {"-qq", "-m", "-u", "-o", "-", ":", "echo", "a\\b", "%f"});
  EXPECT_EQ(result.out, "/bin/sh -c 'echo a/b %f'\n") << result.err;
}

TEST(ExpandE2eTest, CapturesRebuildAMatchedName) {
  TempDir dir;
  WriteFile(dir / "abc123-45.plt", "");
  RunResult result = RunIn(dir, {"-qq", "-o", "-", "abc*-??.plt", ":", "@ren", "%f", "xyz%w1%w2-%w0.dat"});
  EXPECT_EQ(result.out, "ren abc123-45.plt xyz45-123.dat\n") << result.err;
  // Typed names have nothing to capture from when they hold no wildcard.
  result = RunIn(dir, {"-qq", "-t", "-o", "-", "abc.plt", ":", "@<%w>"});
  EXPECT_EQ(result.out, "<>\n") << result.err;
}

TEST(ExpandE2eTest, SettingsAreExpandedPerTargetInOrder) {
  TempDir dir;
  RunResult result = RunIn(dir, {"-qq", "-t", "-e", "A=%f", "B=<%(A)>", "-e-", "C=%f", "-", "x.c", "y.c", ":", "@sh",
                                 "-c", "echo $A $B $C"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "x.c <x.c> %f\ny.c <y.c> %f\n");
}

TEST(ExpandE2eTest, FatalExpansionErrors) {
  TempDir dir;
  RunResult result = RunIn(dir, {"-qq", ":", "@echo", "%(ABC"});
  EXPECT_EQ(result.status, 5);
  EXPECT_NE(result.err.find(": %(ABC\n"), std::string::npos) << result.err;

  // A command holds 131071 characters: "echo " and blanks up to column
  // 131070, then X. One more overflows, and the report names the target.
  result = RunIn(dir, {"-qq", "-t", "a.c", ":", "@echo", "%131070X"});
  EXPECT_EQ(result.status, 0) << result.err.substr(0, 200);
  EXPECT_EQ(result.out, "X\n");
  result = RunIn(dir, {"-qq", "-t", "a.c", ":", "@echo", "%131071X"});
  EXPECT_EQ(result.status, 7);
  EXPECT_NE(result.err.find("argument expansion buffer overflow: a.c\n"), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
  // Without a target nothing is added.
  result = RunIn(dir, {"-qq", ":", "@echo", "%131071X"});
  EXPECT_EQ(result.status, 7);
  EXPECT_NE(result.err.find("argument expansion buffer overflow\n"), std::string::npos) << result.err;
}

TEST(ExpandE2eTest, DeepPathsAndWideColumnsFit) {
  TempDir dir;
  // A path of more than 3000 characters, as one deep Linux tree has.
  std::string deep = "d";
  for (int level = 0; level < 15; ++level) deep += "/" + std::string(200, static_cast<char>('a' + level));
  WriteFile(dir / (deep + "/deep.txt"), "deep\n");
  RunResult result = RunIn(dir, {"-qq", "-r", "*.txt", ":", "@cat", "%F"});
  EXPECT_EQ(result.status, 0) << result.err.substr(0, 200);
  EXPECT_EQ(result.out, "deep\n");
  // What overflowed one OS/2 command line runs.
  result = RunIn(dir, {"-qq", ":", "@echo", "%2000X"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "X\n");
}

}  // namespace
