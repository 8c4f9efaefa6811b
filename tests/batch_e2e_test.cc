// Batches seen through the built binary, and a list the system refuses.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "fakes.h"
#include "run/command_runner.h"
#include "test_support.h"

namespace {

/// `count` names of `length` characters, each beginning with its number.
std::vector<std::string> LongNames(int count, std::size_t length) {
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::string name = std::to_string(i) + "-";
    name.resize(length, static_cast<char>('a' + i % 26));
    names.push_back(std::move(name));
  }
  return names;
}

std::string Lines(const std::vector<std::string>& names) {
  std::string lines;
  for (const std::string& name : names) lines += name + "\n";
  return lines;
}

/// The words of `text`, which are separated by blanks and line ends.
std::vector<std::string> WordsOf(const std::string& text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of(" \n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

/// Runs `start` (@echo or echo) with -b over 200 000 names of 200
/// characters and a 1 MiB environment, at -j1 and -j8: every name arrives
/// once and in order, in several batches, and -j8 writes the bytes of -j1.
void ManyLongNamesArriveOnceAndInOrder(const std::string& start) {
  TempDir dir;
  const std::vector<std::string> names = LongNames(200000, 200);
  WriteFile(dir / "names", Lines(names));
  RunOptions options;
  options.cwd = dir.path();
  // In variables of 64 KiB: no single string may pass 128 KiB.
  for (int i = 0; i < 16; ++i) options.env["CMDALL_TEST_LARGE" + std::to_string(i)] = std::string(1 << 16, 'e');
  RunResult one = RunBinary({"-qq", "-b", "-t", "@names", ":", start, "%f"}, options);
  EXPECT_EQ(one.status, 0) << one.err.substr(0, 300);
  EXPECT_EQ(one.err, "");
  EXPECT_TRUE(WordsOf(one.out) == names) << "the names that arrived differ";
  // echo writes each batch as one line. A direct start takes about 4900
  // of these names beside the environment, a shell line 650.
  std::size_t batches = 0;
  for (char c : one.out) batches += c == '\n';
  EXPECT_GT(batches, 20u);
  EXPECT_LT(batches, 400u);
  RunResult eight = RunBinary({"-qq", "-b", "-j8", "-t", "@names", ":", start, "%f"}, options);
  EXPECT_EQ(eight.status, 0);
  EXPECT_TRUE(eight.out == one.out) << "-j8 differs from -j1";
  EXPECT_EQ(eight.err, one.err);
}

TEST(BatchE2eTest, ManyLongNamesArriveOnceAndInOrderInDirectStarts) { ManyLongNamesArriveOnceAndInOrder("@echo"); }

TEST(BatchE2eTest, ManyLongNamesArriveOnceAndInOrderInShellLines) { ManyLongNamesArriveOnceAndInOrder("echo"); }

TEST(BatchE2eTest, BatchesOfFilesOnDiskAndTheTotal) {
  TempDir dir;
  for (const char* name : {"a.txt", "b c.txt", "sub/e.txt"}) WriteFile(dir / name, "x\n");
  RunOptions options;
  options.cwd = dir.path();
  // wc -l gives its own total; cmdall counts the targets.
  RunResult counted = RunBinary({"-q", "-b", "-r", "*.txt", ":", "@wc", "-l", "%r%f"}, options);
  EXPECT_EQ(counted.status, 0) << counted.err;
  EXPECT_EQ(counted.out,
            "1 a.txt\n1 b c.txt\n1 sub/e.txt\n3 total\n\n TOTAL 3 files have been processed.\n");
  // cp ... dir/: the word without a target macro comes once, at its place.
  RunResult copied = RunBinary({"-qq", "-b", "*.txt", ":", "cp", "%f", "sub/"}, options);
  EXPECT_EQ(copied.status, 0) << copied.err;
  EXPECT_EQ(ReadFile(dir / "sub/b c.txt"), "x\n");
}

/// The system's runner, reckoning with far more room than the system gives:
/// its starts are refused as too long until the batch is split.
class RoomReckonedTooLarge : public RealCommandRunner {
 public:
  std::size_t ArgumentSpace() override { return std::size_t{256} << 20; }
  int Start(JobId job, const Command& command, bool captured) override {
    int error = RealCommandRunner::Start(job, command, captured);
    if (error == E2BIG) ++refusals;
    return error;
  }
  int refusals = 0;
};

TEST(BatchE2eTest, AListTheSystemRefusesIsSplitAndNothingIsLost) {
  TempDir dir;
  // 8 MB of names: more than Linux takes in one start, however large the stack.
  const std::vector<std::string> names = LongNames(40000, 200);
  const std::string expected = Lines(names);
  WriteFile(dir / "names", expected);
  EchoCapturingParserSystem parser;
  RoomReckonedTooLarge runner;
  FakePrompt prompt;
  Cmdall cmdall(Services{parser, runner, prompt, TestStreams()});
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  int status =
      RunToEnd(cmdall, {"cmdall", "-qq", "-b", "-t", "@" + dir / "names", ":", "@printf", "%s\\n", "%f"}, TestStreams().out);
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(err, "");
  EXPECT_GT(runner.refusals, 0);
  EXPECT_TRUE(out == expected) << out.size() << " bytes, " << expected.size() << " expected";
}

}  // namespace

// Memory that runs out ends the run with a report and a code, never with an
// abort: at every limit from too little up to enough, the run either ends
// well or says why (a name list that does not fit, or the batch after it).
TEST(BatchE2eTest, MemoryThatRunsOutEndsTheRunWithAReport) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limits leave";
#endif
  TempDir dir;
  WriteFile(dir / "names", Lines(LongNames(40000, 200)));
  RunOptions options;
  options.cwd = dir.path();
  options.program = "/bin/sh";
  options.argv0 = "sh";
  const std::string reports[] = {"\n**ERROR 7 - Execution: AddString()\n",
                                 "\n**ERROR 7 - Execution: Cannot allocate memory\n"};
  int reported = 0, done = 0;
  for (int kilobytes = 8000; kilobytes <= 48000; kilobytes += 2000) {
    RunResult result = RunBinary({"-c", "ulimit -v " + std::to_string(kilobytes) + " && exec \"$0\" \"$@\"",
                                  CMDALL_BINARY, "-qq", "-b", "-t", "@names", ":", "@true", "%f"},
                                 options);
    SCOPED_TRACE(std::to_string(kilobytes) + " KiB: " + result.err);
    // Too little to load the program at all is no run.
    if (result.status == 127) continue;
    EXPECT_TRUE(result.status == 0 || result.status == 7);
    if (result.status == 0) ++done;
    if (result.status == 7) {
      EXPECT_TRUE(result.err == reports[0] || result.err == reports[1]);
      ++reported;
    }
  }
  EXPECT_GT(reported, 0);
  EXPECT_GT(done, 0);
}
