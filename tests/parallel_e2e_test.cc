// End-to-end runs of commands that run alongside each other (-j), and of
// NUL-separated names (-0).

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

class ParallelTest : public ::testing::Test {
 protected:
  RunResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    RunOptions options;
    options.cwd = temp.path();
    options.input = input;
    // A sanitizer build keeps freed memory aside for a while, which would
    // count as held; other builds do not read this.
    options.env["ASAN_OPTIONS"] = "detect_leaks=1:quarantine_size_mb=0";
    for (const auto& [name, value] : env) options.env[name] = value;
    return RunBinary(args, options);
  }

  /// Runs `args` after -j1 and after -j4 and expects the same bytes on each
  /// stream and the same status; gives the -j4 run.
  RunResult ExpectSameAsOneAtATime(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> one{"-j1"}, four{"-j4"};
    one.insert(one.end(), args.begin(), args.end());
    four.insert(four.end(), args.begin(), args.end());
    RunResult alone = Run(one, input);
    RunResult together = Run(four, input);
    EXPECT_EQ(together.out, alone.out) << ::testing::PrintToString(args);
    EXPECT_EQ(together.err, alone.err) << ::testing::PrintToString(args);
    EXPECT_EQ(together.status, alone.status) << ::testing::PrintToString(args);
    return together;
  }

  TempDir temp;
  std::map<std::string, std::string> env;  ///< added to each run's environment
};

/// The lines of `text`.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

TEST_F(ParallelTest, WritesTheBytesOfOneAtATime) {
  for (int i = 0; i < 200; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.c", i);
    WriteFile(temp / name, "");
  }
  // Each command sleeps a few milliseconds of its own, so they end out of order.
  RunResult result = ExpectSameAsOneAtATime(
      {"-e", "N=%f", "-", "*.c", ":", "sleep 0.00$(($$ & 7)); echo \"$N\" %#; echo %f >&2; echo %f again"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find(" Exported: N=f199.c\nf199.c 200\nf199.c again\n"), std::string::npos);
  EXPECT_NE(result.err.find("\n200: " + temp.path() + "/> sh -c \"sleep"), std::string::npos) << result.err;
  EXPECT_NE(result.out.find("TOTAL 200 files"), std::string::npos);
}

// Commands whose exec fails among those that run: each failure is reported
// in its place, whichever thread made the start.
TEST_F(ParallelTest, StartsThatFailAreReportedInTheirPlace) {
  for (int i = 1; i <= 24; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "a%02d.c", i);
    WriteFile(temp / name, i % 4 == 0 ? "#!/nonexistent/interpreter\n" : "#!/bin/sh\necho ran $0\necho err $0 >&2\n");
    fs::permissions(temp / name, fs::perms::owner_all);
  }
  RunResult result = ExpectSameAsOneAtATime({"*.c", ":", "@./%f"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.err.find("./a23.c\nerr ./a23.c\n\n24: " + temp.path() + "/> ./a24.c\ncmdall: ./a24.c: No such file or directory\n"),
            std::string::npos)
      << result.err;
}

TEST_F(ParallelTest, QuitStartsNothingAfterTheFailingCommand) {
  for (int i = 0; i < 24; ++i) WriteFile(temp / ("n" + std::to_string(10 + i) + ".c"), "");
  // Those after the failing command end only once cmdall has collected its
  // end (its process is gone), so no slot they free can start another; a
  // wait of half a minute at most, so that a fault fails and does not hang.
  RunResult result = Run({"-qq", "-j4", "-Q3", "*.c", ":", "@sh", "-c",
                          "echo %f >> started.log; case %f in n22.c) echo $$ > failing; exit 3;; "
                          "n2[3-9].c|n3?.c) n=0; until [ -s failing ] && ! kill -0 $(cat failing) 2>/dev/null || "
                          "[ $n -ge 3000 ]; do n=$((n+1)); sleep 0.01; done;; esac; sleep 0.2; echo %f"});
  EXPECT_EQ(result.status, 7);
  EXPECT_EQ(result.err, "\n**ERROR 7 - Execution: " + temp.path() + "/n22.c\n");
  std::vector<std::string> out = Lines(result.out);
  std::vector<std::string> earlier;
  for (int i = 10; i < 22; ++i) earlier.push_back("n" + std::to_string(i) + ".c");
  ASSERT_GE(out.size(), earlier.size());
  EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + 12), earlier);
  // What started after the failing command was already running then: it
  // is written, and no more than the other slots held.
  std::vector<std::string> later(out.begin() + 12, out.end());
  std::set<std::string> startedLater;
  for (const std::string& name : Lines(ReadFile(temp / "started.log")))
    if (name > "n22.c") startedLater.insert(name);
  EXPECT_EQ(std::set<std::string>(later.begin(), later.end()), startedLater);
  EXPECT_TRUE(std::is_sorted(later.begin(), later.end()));
  EXPECT_LE(startedLater.size(), 3u);
}

TEST_F(ParallelTest, QuitWithNamesAsTypedAddsUpAsOneAtATime) {
  RunResult result = ExpectSameAsOneAtATime(
      {"-q", "-Q", "-t", "a", "b", "c", "d", "e", ":", "@sh", "-c", "echo %f; case %f in [bd]) exit 1;; esac"});
  EXPECT_EQ(result.status, 14);
  EXPECT_EQ(result.out, "a\nb\nc\nd\ne\n\n TOTAL 5 files have been processed.\n");
}

TEST_F(ParallelTest, EachCommandRunsInItsOwnDirectory) {
  for (const char* name : {"a/one.c", "a/two.c", "b/three.c", "b/sub/four.c", "five.c", "c.d/six.c"})
    WriteFile(temp / name, "");
  fs::create_directory_symlink(temp / "b", temp / "link");
  for (const char* w : {"-w", "-ww"}) {
    ExpectSameAsOneAtATime({"-r", w, "*.c", ":", "pwd; echo %r%f %#"});
    ExpectSameAsOneAtATime({"-ra", w, "*", ":", "pwd; echo [%r] %f"});
    ExpectSameAsOneAtATime({"-q", w, "link/*.c", "a", "-d", "*.d", ":", "@sh", "-c", "pwd; echo %r%f"});
  }
  RunResult result = ExpectSameAsOneAtATime({"-qq", "-r", "-w", "*.c", ":", "@sh", "-c", "echo %r%f in $PWD"});
  EXPECT_NE(result.out.find("four.c in " + temp.path() + "/b/sub\n"), std::string::npos) << result.out;
}

TEST_F(ParallelTest, SettingsReachTheCommandAndTheProgramLookup) {
  WriteFile(temp / "bin/hello", "#!/bin/sh\necho hello \"$@\" \"$V\"\n");
  fs::permissions(temp / "bin/hello", fs::perms::owner_all);
  WriteFile(temp / "x.c", "");
  WriteFile(temp / "y.c", "");
  RunResult result = ExpectSameAsOneAtATime(
      {"-qq", "-e", "PATH=" + temp.path() + "/bin:/usr/bin:/bin", "V=%f", "-", "*.c", ":", "@hello", "%(V)"});
  EXPECT_EQ(result.out, "hello x.c x.c\nhello y.c y.c\n");
  // A command reads nothing of what cmdall was given on standard input.
  RunOptions options;
  options.cwd = temp.path();
  options.input = "typed\n";
  EXPECT_EQ(RunBinary({"-qq", "-j4", "x.c", ":", "@cat"}, options).out, "");
}

TEST_F(ParallelTest, ADirectoryThatCannotBeEnteredIsReportedFirst) {
  WriteFile(temp / "a.c", "");
  WriteFile(temp / "locked/in.c", "");
  WriteFile(temp / "z/z.c", "");
  fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  // Listed, but not entered.
  fs::permissions(temp / "locked", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  RunOptions options;
  options.cwd = temp.path();
  // A privileged user enters any directory: the run then drops the capabilities that pass them.
  options.permissionsBind = true;
  std::vector<std::string> args{"-q", "-r", "-w", "*.c", ":", "@echo", "%f"};
  args.insert(args.begin(), "-j1");
  RunResult alone = RunBinary(args, options);
  if (alone.status >= 125 && alone.status <= 127)
    GTEST_SKIP() << "the binary cannot be started as an unprivileged user here";
  args[0] = "-j4";
  RunResult together = RunBinary(args, options);
  EXPECT_EQ(together.out, alone.out);
  EXPECT_EQ(together.err, alone.err);
  EXPECT_EQ(together.status, 0);
  EXPECT_EQ(Lines(together.out), (std::vector<std::string>{"a.c", "z.c", "", " TOTAL 2 files have been processed."}))
      << together.out;
  const std::string report = temp.path() + "/locked: Permission denied\n";
  EXPECT_EQ(together.err, report);
}

// Standard output and standard error read from one pipe: every report of
// the walk (a directory that cannot be read, entries whose status cannot be
// read) comes between the outputs of the targets around it, as one at a time.
TEST_F(ParallelTest, ReportsComeInTheirPlaceInTheMergedOutput) {
  for (const char* file : {"0.c", "a/1.c", "b/2.c", "c/3.c", "d/4.c", "d/5.c", "e/6.c"}) WriteFile(temp / file, "");
  fs::permissions(temp / "b", fs::perms::none);
  // Listed, but its entries' status cannot be read.
  fs::permissions(temp / "d", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  RunOptions options;
  options.cwd = temp.path();
  options.mergeOutput = true;
  options.permissionsBind = true;
  // The commands take a while, so that later targets are reached while
  // earlier output is still held.
  const std::vector<std::string> commands[] = {
      {"-qq", "-r", "*.c", ":", "@sh", "-c", "sleep 0.1; echo %r%f %B"},
      {"-r", "*.c", "-e", "N=%n", ":", "@sh", "-c", "sleep 0.05; echo %r%f %B; echo done %f >&2"},
  };
  for (const std::vector<std::string>& command : commands) {
    std::vector<std::string> args = command;
    args.insert(args.begin(), "-j1");
    RunResult alone = RunBinary(args, options);
    const std::string dir = temp.path() + "/";
    ASSERT_NE(alone.out.find(dir + "b/: Permission denied\n"), std::string::npos) << alone.out;
    ASSERT_NE(alone.out.find(dir + "d/4.c: Permission denied\n" + dir + "d/5.c: Permission denied\n"),
              std::string::npos)
        << alone.out;
    args[0] = "-j4";
    RunResult together = RunBinary(args, options);
    EXPECT_EQ(together.out, alone.out) << ::testing::PrintToString(command);
    EXPECT_EQ(together.status, alone.status);
  }
  fs::permissions(temp / "b", fs::perms::owner_all);
  fs::permissions(temp / "d", fs::perms::owner_all);
}

TEST_F(ParallelTest, MemoryStaysBoundedWhateverCommandsWrite) {
  for (int i = 0; i < 8; ++i) WriteFile(temp / ("w" + std::to_string(i) + ".c"), "");
  // 10 MiB from every command, and a little, for a run of the same shape.
  RunResult small = Run({"-qq", "-j4", "*.c", ":", "head -c 10000 /dev/zero"});
  RunResult large = Run({"-qq", "-j4", "*.c", ":", "head -c 10485760 /dev/zero; head -c 10485760 /dev/zero >&2"});
  ASSERT_EQ(large.status, 0);
  EXPECT_EQ(large.out.size(), 8u * 10485760);
  EXPECT_EQ(large.err.size(), 8u * 10485760);
  EXPECT_EQ(large.out.find_first_not_of('\0'), std::string::npos);
  // What waits to be written goes to files past 1 MiB a stream: holding all
  // of it would take 160 MiB.
  EXPECT_LT(large.peakKilobytes - small.peakKilobytes, 24 * 1024) << small.peakKilobytes << " " << large.peakKilobytes;
}

TEST_F(ParallelTest, NulSeparatedNamesSurviveBothWays) {
  const std::vector<std::string> names{"new\nline.c", " lead.c", "back\\slash.c", "star*.c", "Case.c", "q\"uote.c"};
  for (const std::string& name : names) WriteFile(temp / name, "");
  WriteFile(temp / "starX.c", "");
  WriteFile(temp / "sub/deep\nname.c", "");
  // Out: every name, each ended by a NUL, nothing else with -qq.
  RunResult listed = Run({"-0", "-r", "-qq", "-o", "-", "*", ":", "@%r%f"});
  EXPECT_EQ(listed.status, 0);
  std::vector<std::string> written;
  for (std::size_t begin = 0, end; begin < listed.out.size(); begin = end + 1) {
    end = listed.out.find('\0', begin);
    ASSERT_NE(end, std::string::npos) << listed.out;
    written.push_back(listed.out.substr(begin, end - begin));
  }
  std::vector<std::string> expected = names;
  expected.push_back("starX.c");
  expected.push_back("sub/deep\nname.c");
  std::sort(written.begin(), written.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(written, expected);

  // In: each name exactly, looked up on disk; '*' names only itself, and
  // letter case, blanks and quotes count.
  std::string input;
  for (const char* name :
       {"./new\nline.c", " lead.c", "back\\slash.c", "star*.c", "case.c", "lead.c", "sub/deep\nname.c"})
    input += std::string(name) + '\0';
  // The last name needs no NUL after it.
  input += "q\"uote.c";
  RunResult run = Run({"-qq", "-0", "@/dev/stdin", "-o", "-", ":", "@<%f>"}, input);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "<new\nline.c>\0< lead.c>\0<back\\slash.c>\0<star*.c>\0<deep\nname.c>\0<q\"uote.c>\0"s);
  EXPECT_EQ(run.err, "");
  // Filters and macros work on such names.
  RunResult filtered = Run({"-qq", "-0", "@/dev/stdin", "-x", "*lead*", "-o", "-", ":", "@[%n]"}, input);
  EXPECT_EQ(filtered.out, "[new\nline]\0[back\\slash]\0[star*]\0[deep\nname]\0[q\"uote]\0"s);
  // Lines written with -0 end with NUL; the banner and the total do not change.
  RunResult full = Run({"-0", "-o", "-", "Case.c", ":", "@%f"});
  EXPECT_NE(full.out.find("\nCase.c\0\n TOTAL 1 files have been processed.\n"s), std::string::npos) << full.out;
}

}  // namespace

namespace {

TEST_F(ParallelTest, CtrlCReachesEveryRunningCommand) {
  for (int i = 1; i <= 8; ++i) WriteFile(temp / ("n" + std::to_string(i) + ".c"), "");
  // The third command interrupts cmdall alone; cmdall passes it on. None
  // ends before the interrupt is sent (half a minute at most), then cmdall
  // has a second.
  RunResult result = Run({"-qq", "-j4", "n*.c", ":", "@sh", "-c",
                          "echo %f >> started.log; case %f in n3.c) kill -INT $PPID; : > sent;; esac; "
                          "n=0; until [ -e sent ] || [ $n -ge 3000 ]; do n=$((n+1)); sleep 0.01; done; sleep 1; echo %f done"});
  EXPECT_EQ(result.status, 130);
  EXPECT_EQ(result.out, "");
  std::vector<std::string> started = Lines(ReadFile(temp / "started.log"));
  std::sort(started.begin(), started.end());
  EXPECT_LE(started.size(), 4u);
  for (const std::string& name : started) EXPECT_LE(name, "n4.c");
}

}  // namespace

namespace {

TEST_F(ParallelTest, EveryReportOfATargetComesInItsPlace) {
  // The earlier command ends last, so a report written at once would come
  // before its lines.
  for (const char* name : {"q/a.c", "q/b c.c", "q/d.c", "s/a.c", "s/b.c", "s/c.c", "s/d.c"}) WriteFile(temp / name, "");
  WriteFile(temp / "run_a", "#!/bin/sh\nsleep 0.3; echo a ran\n");
  WriteFile(temp / "run_c", "#!/bin/sh\necho c ran\n");
  WriteFile(temp / "run_d", "#!/bin/sh\necho d ran\n");
  fs::permissions(temp / "run_a", fs::perms::owner_all);
  fs::permissions(temp / "run_d", fs::perms::owner_all);
  WriteFile(temp / "tools/mysh", "#!/bin/sh\necho \"by path: $2\"\n");
  WriteFile(temp / "decoy/mysh", "#!/bin/sh\necho decoy\n");
  fs::permissions(temp / "tools/mysh", fs::perms::owner_all);
  fs::permissions(temp / "decoy/mysh", fs::perms::owner_all);
  const std::string dir = temp.path() + "/";
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string out;
    std::vector<std::string> err;  ///< found in standard error, in this order
  };
  const std::vector<Case> cases = {
      // A name that cannot be put into the shell's line safely.
      {{"q/*.c", ":", "case %f in a.c) sleep 0.3;; esac; echo $(echo %f)"},
       {},
       "a.c\nd.c\n",
       {"\n1: " + dir + "> sh -c \"case a.c", "\ncmdall: " + dir + "q/b c.c: cannot be passed to the shell safely\n",
        "\n2: " + dir + "> sh -c \"case d.c"}},
      // Programs that cannot start.
      {{"s/*.c", ":", "@./run_%n"},
       {},
       "a ran\nd ran\n",
       {"\n1: " + dir + "> ./run_a\n\n2: " + dir + "> ./run_b\ncmdall: ./run_b: No such file or directory\n\n3: " +
        dir + "> ./run_c\ncmdall: ./run_c: Permission denied\n\n4: " + dir + "> ./run_d\n"}},
      // A shell named with a path that is not there, and one that is: that
      // path is started, not the name along PATH.
      {{"-qq", "s/*.c", ":", "echo", "%f"},
       {{"SHELL", "/nonexistent/mysh"}},
       "",
       {"cmdall: /nonexistent/mysh: No such file or directory\n"}},
      {{"-qq", "s/*.c", ":", "echo", "%f"},
       {{"SHELL", dir + "tools/mysh"}, {"PATH", dir + "decoy:/usr/bin:/bin"}},
       "by path: echo a.c\nby path: echo b.c\nby path: echo c.c\nby path: echo d.c\n",
       {}},
  };
  for (const Case& c : cases) {
    env = c.env;
    RunResult result = ExpectSameAsOneAtATime(c.args);
    EXPECT_NE(result.out.find(c.out), std::string::npos) << ::testing::PrintToString(c.args) << result.out;
    std::size_t at = 0;
    for (const std::string& piece : c.err) {
      at = result.err.find(piece, at);
      ASSERT_NE(at, std::string::npos) << ::testing::PrintToString(c.args) << piece << "\n--- in:\n" << result.err;
      at += piece.size();
    }
    EXPECT_EQ(result.status, 0);
  }
}

TEST_F(ParallelTest, AnEntryWhoseStatusCannotBeReadIsReportedInItsPlace) {
  WriteFile(temp / "a.c", "");
  WriteFile(temp / "noexec/3.c", "");
  WriteFile(temp / "noexec/4.c", "");
  WriteFile(temp / "p/5.c", "five");
  fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  // Listed, but no status can be read inside.
  fs::permissions(temp / "noexec", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  RunOptions options;
  options.cwd = temp.path();
  std::error_code error;
  (void)fs::status(temp / "noexec/3.c", error);
  // A privileged user reads every status: the run then drops the capabilities that pass them.
  if (!error) options.permissionsBind = true;
  // The first command ends last: a report written at once would come first.
  std::vector<std::string> args{"-j1", "-r", "*.c", ":", "@sh", "-c", "case %f in a.c) sleep 0.3;; esac; echo %f %B"};
  RunResult alone = RunBinary(args, options);
  if (alone.status >= 125 && alone.status <= 127)
    GTEST_SKIP() << "the binary cannot be started as an unprivileged user here";
  args[0] = "-j4";
  RunResult together = RunBinary(args, options);
  EXPECT_EQ(together.out, alone.out);
  EXPECT_EQ(together.err, alone.err);
  EXPECT_EQ(together.status, 0);
  EXPECT_NE(together.out.find("a.c 0\n5.c 4\n"), std::string::npos) << together.out;
  const std::string dir = temp.path() + "/";
  const std::size_t first = together.err.find("\n1: " + dir + "> sh -c");
  const std::size_t report =
      together.err.find(dir + "noexec/3.c: Permission denied\n" + dir + "noexec/4.c: Permission denied\n");
  const std::size_t second = together.err.find("\n2: " + dir + "> sh -c \"case 5.c");
  EXPECT_LT(first, report) << together.err;
  EXPECT_LT(report, second) << together.err;
  EXPECT_NE(second, std::string::npos) << together.err;
}

TEST_F(ParallelTest, NulSeparatedNamesReachCommandsIntact) {
  const std::vector<std::string> names{"two words.c", "new\nline.c", "it's.c",      "back\\slash.c",
                                       " lead.c",     "$(dollar).c", "tab\there.c", "\"dq\".c"};
  std::string input, expected;
  for (const std::string& name : names) {
    WriteFile(temp / name, "");
    // As find . -print0 writes them.
    input += "./" + name + '\0';
    expected += "[" + name + "]\n";
  }
  // Started directly, and through the shell, one at a time and alongside.
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"@printf", "[%s]\\n", "%f"}, std::vector<std::string>{"printf", "'[%s]\\n'", "%f"}}) {
    std::vector<std::string> args{"-qq", "-0", "@/dev/stdin", ":"};
    args.insert(args.end(), command.begin(), command.end());
    RunResult result = ExpectSameAsOneAtATime(args, input);
    EXPECT_EQ(result.out, expected) << command[0];
    EXPECT_EQ(result.err, "") << command[0];
    EXPECT_EQ(result.status, 0) << command[0];
  }
}

}  // namespace

namespace {

/// Runs `args` (a "-j1" run, the option at index 4) again at -j2, -j15 and
/// without -j, where a listing reads on a few threads too: each writes the
/// bytes and ends with the status of `alone`.
void ExpectTheRunOfOneThread(const std::vector<std::string>& args, const RunOptions& options,
                             const RunResult& alone, const std::string& label) {
  for (const char* jobs : {"-j2", "-j15", ""}) {
    std::vector<std::string> varied = args;
    if (*jobs)
      varied[4] = jobs;
    else
      varied.erase(varied.begin() + 4);
    RunResult together = RunBinary(varied, options);
    EXPECT_TRUE(together.out == alone.out) << label << " " << jobs;
    EXPECT_EQ(together.status, alone.status);
  }
}

// Under -o nothing runs: -jN reads the tree ahead on N threads, and the
// listing and the reports of directories that cannot be read are the -j1
// bytes, in the designed order.
TEST(ParallelReadTest, AListingReadOnThreadsIsTheListingReadAlone) {
  TempDir temp;
  for (int a = 0; a < 12; ++a)
    for (int b = 0; b < 12; ++b)
      for (const char* name : {"x.c", "Y.h", ".z"})
        WriteFile(temp / ("D" + std::to_string(a) + "/s" + std::to_string(b) + "/" + name), "");
  WriteFile(temp / "D3/locked/in.c", "");
  WriteFile(temp / "top.c", "");
  fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(temp.path()))
    if (entry.is_directory())
      fs::permissions(entry.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(temp / "D3/locked", fs::perms::none);
  RunOptions options;
  options.cwd = temp.path();
  // A privileged user reads any directory: the run then drops the capabilities that pass them.
  options.permissionsBind = true;
  for (const char* order : {"-r", "-r-"}) {
    std::vector<std::string> args{"-j1", "-qq", order, "-a", "-o", "-", "*", ":", "@%F"};
    RunResult alone = RunBinary(args, options);
    if (alone.status >= 125 && alone.status <= 127) GTEST_SKIP() << "the binary cannot run as an unprivileged user";
    EXPECT_NE(alone.err.find("D3/locked/: Permission denied"), std::string::npos) << alone.err;
    for (const char* jobs : {"-j4", "-j15"}) {
      args[0] = jobs;
      RunResult together = RunBinary(args, options);
      EXPECT_EQ(together.out, alone.out) << order << " " << jobs;
      EXPECT_EQ(together.err, alone.err) << order << " " << jobs;
      EXPECT_EQ(together.status, alone.status);
    }
  }
  fs::permissions(temp / "D3/locked", fs::perms::owner_all);
}

// The lines the readers make are the lines of one thread: standard output
// and standard error merged in one pipe are the -j1 bytes, for lines of
// name parts, of dates, sizes and relative directories, and NUL-ended
// lines, with an entry whose status cannot be read and a directory that
// cannot be listed among them.
TEST(ParallelReadTest, LinesMadeByTheReadersAreTheBytesOfOneThread) {
  TempDir temp;
  // More lines than standard output holds before it writes them.
  for (int a = 0; a < 40; ++a)
    for (int b = 0; b < 8; ++b)
      for (const char* name : {"x.c", "two words.h", ".z", "-dash.c"})
        WriteFile(temp / ("D" + std::to_string(a) + "/s" + std::to_string(b) + "/" + name), "12345");
  WriteFile(temp / "D4/locked/in.c", "");
  WriteFile(temp / "D9/nosearch/in.c", "");
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(temp.path()))
    if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::all);
  fs::permissions(temp.path(), fs::perms::all);
  fs::permissions(temp / "D4/locked", fs::perms::none);
  fs::permissions(temp / "D9/nosearch", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  RunOptions options;
  options.cwd = temp / "D1";
  // A privileged user reads any directory: the run then drops the capabilities that pass them.
  options.permissionsBind = true;
  options.program = "/bin/sh";
  options.argv0 = "sh";
  const std::vector<std::vector<std::string>> runs = {
      {"-r", "-a", "-o", "-", temp / "*", ":", "@%F"},
      {"-r-", "-o", "-", temp / "*.c", ":", "@<%n>%e|%p"},
      {"-r", "-o", "-", temp / "*", ":", "@%r%f %T %B"},
      {"-r", "-0", "-o", "-", temp / "*", ":", "@%f%20 %mB"},
  };
  for (const std::vector<std::string>& run : runs) {
    std::vector<std::string> args{"-c", "exec \"$0\" \"$@\" 2>&1", CMDALL_BINARY, "-qq", "-j1"};
    args.insert(args.end(), run.begin(), run.end());
    RunResult alone = RunBinary(args, options);
    if (alone.status >= 125 && alone.status <= 127) GTEST_SKIP() << "the binary cannot run as an unprivileged user";
    EXPECT_NE(alone.out.find("D4/locked/: Permission denied"), std::string::npos) << alone.out;
    if (run.back().find("%T") != std::string::npos) {
      EXPECT_NE(alone.out.find("D9/nosearch/in.c: Permission denied"), std::string::npos) << alone.out;
    }
    ExpectTheRunOfOneThread(args, options, alone, run.back());
  }
  fs::permissions(temp / "D4/locked", fs::perms::owner_all);
  fs::permissions(temp / "D9/nosearch", fs::perms::owner_all);
}

// A reader reads a directory and what lies below it until it holds enough
// lines, and leaves the rest to the others: in a tree whose one directory
// holds far more lines than that, of large directories (so that without -j
// the readers start in the middle of the walk), the bytes and reports of
// standard output and standard error merged are the -j1 bytes, with
// directories that cannot be listed before, around and after the places
// where a reader stops.
TEST(ParallelReadTest, SubtreesReadWholeAndLeftToOthersKeepTheBytesOfOneThread) {
  TempDir temp;
  const std::string longName(60, 'n');
  for (int a = 0; a < 50; ++a) {
    fs::path dir = temp / ("A/d" + std::to_string(100 + a));
    for (int file = 0; file < 33; ++file) {
      WriteFile(dir / (longName + std::to_string(file) + ".c"), "");
      WriteFile(dir / "s" / (std::to_string(file) + ".h"), "");
    }
  }
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(temp.path()))
    if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::all);
  fs::permissions(temp.path(), fs::perms::all);
  const std::vector<std::string> locked = {"A/d103", "A/d133/s", "A/d140", "A/d149/s"};
  for (const std::string& dir : locked) fs::permissions(temp / dir, fs::perms::none);
  RunOptions options;
  options.cwd = temp.path();
  // A privileged user reads any directory: the run then drops the capabilities that pass them.
  options.permissionsBind = true;
  options.program = "/bin/sh";
  options.argv0 = "sh";
  // Also in a process with few descriptors to spare, which keeps fewer
  // directories open and opens the others from further up.
  struct Way {
    const char* order;
    const char* script;
  };
  for (const Way& way : {Way{"-r", "exec \"$0\" \"$@\" 2>&1"}, Way{"-r-", "exec \"$0\" \"$@\" 2>&1"},
                         Way{"-r", "ulimit -n 24 && exec \"$0\" \"$@\" 2>&1"}}) {
    const std::string order = way.order;
    std::vector<std::string> args{"-c", way.script, CMDALL_BINARY, "-qq", "-j1", order, "-a", "-o", "-", temp / "*",
                                  ":", "@%F"};
    RunResult alone = RunBinary(args, options);
    if (alone.status >= 125 && alone.status <= 127) GTEST_SKIP() << "the binary cannot run as an unprivileged user";
    for (const std::string& dir : locked)
      EXPECT_NE(alone.out.find(temp / dir + "/: Permission denied\n"), std::string::npos) << dir;
    EXPECT_EQ(alone.out.find("Too many open files"), std::string::npos);
    ExpectTheRunOfOneThread(args, options, alone, order + " " + way.script);
  }
  for (const std::string& dir : locked) fs::permissions(temp / dir, fs::perms::owner_all);
}

// The -o file is no line of its own listing under another name, however
// far ahead the tree is read: a hard link and a symlink to it are skipped
// as with one thread.
TEST(ParallelReadTest, TheOutputFileUnderOtherNamesIsSkippedAsWithOneThread) {
  TempDir temp;
  for (int a = 0; a < 30; ++a) WriteFile(temp / ("d" + std::to_string(a) + "/f.c"), "");
  WriteFile(temp / "d7/out.lst", "old");
  fs::create_hard_link(temp / "d7/out.lst", temp / "d20/hard.lst");
  fs::create_symlink(temp / "d7/out.lst", temp / "d25/soft.lst");
  RunOptions options;
  options.cwd = temp.path();
  std::string alone;
  for (const char* jobs : {"-j1", "-j4"}) {
    RunResult result = RunBinary({jobs, "-qq", "-r", "-o", temp / "d7/out.lst", temp / "*", ":", "@%F"}, options);
    EXPECT_EQ(result.status, 0) << result.err;
    std::string listed = ReadFile(temp / "d7/out.lst");
    EXPECT_EQ(listed.find(".lst"), std::string::npos) << jobs << "\n" << listed;
    if (alone.empty()) alone = listed;
    EXPECT_EQ(listed, alone) << jobs;
  }
  EXPECT_NE(alone.find("d29/f.c\n"), std::string::npos);
}

/// Runs the binary with `args` in a mount namespace of its own, with
/// `mounts` run first there (as root); nothing when no such namespace can be
/// made here.
std::optional<RunResult> RunInMountNamespace(const std::string& mounts, const std::vector<std::string>& args,
                                             const RunOptions& base) {
  RunOptions options = base;
  options.program = "/usr/bin/unshare";
  options.argv0 = "unshare";
  std::vector<std::string> words{"-m", "sh", "-c", mounts + " || exit 99; exec \"$0\" \"$@\"", CMDALL_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  if (geteuid() != 0 || !fs::exists(options.program)) return std::nullopt;
  RunResult result = RunBinary(words, options);
  if (result.status == 99 || (result.status == 1 && result.err.find("unshare") != std::string::npos))
    return std::nullopt;
  return result;
}

// Output held under -jN past what memory keeps goes to TMPDIR; a temporary
// directory that is read-only, or full, keeps it in memory: every byte
// arrives, in order, and nothing is reported.
TEST(HeldOutputTest, AReadOnlyOrFullTemporaryDirectoryLosesNothing) {
  TempDir temp;
  fs::create_directory(temp / "tmp");
  RunOptions options;
  options.cwd = temp.path();
  options.env["TMPDIR"] = temp / "tmp";
  const std::vector<std::string> args{"-qq", "-j2", "-t", "a", "b", ":", "@sh", "-c",
                                      "head -c 3000000 /dev/zero | tr '\\000' %f"};
  const std::string expected = std::string(3000000, 'a') + std::string(3000000, 'b');
  const std::string mount = "mount -t tmpfs -o size=64k tmpfs " + temp / "tmp";
  for (const std::string& setup : {mount + " && mount -o remount,ro " + temp / "tmp", mount}) {
    std::optional<RunResult> result = RunInMountNamespace(setup, args, options);
    if (!result) GTEST_SKIP() << "no mount namespace can be made here";
    EXPECT_TRUE(result->out == expected) << setup << ": " << result->out.size() << " bytes";
    EXPECT_EQ(result->err, "") << setup;
    EXPECT_EQ(result->status, 0) << setup;
  }
}

// Output that neither a temporary file nor memory can hold is lost, never
// silently: its report comes in its place and the run ends with code 4.
TEST(HeldOutputTest, OutputThatCannotBeHeldIsReportedAndEndsTheRunWithCode4) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
  TempDir temp;
  fs::create_directory(temp / "tmp");
  RunOptions options;
  options.cwd = temp.path();
  options.env["TMPDIR"] = temp / "tmp";
  std::optional<RunResult> result =
      RunInMountNamespace("mount -t tmpfs -o size=64k tmpfs " + temp / "tmp" + " && ulimit -v 80000",
                          {"-qq", "-j2", "-t", "a", "b", ":", "@sh", "-c", "head -c 100000000 /dev/zero"}, options);
  if (!result) GTEST_SKIP() << "no mount namespace can be made here";
  EXPECT_EQ(result->status, 4);
  EXPECT_NE(result->err.find("cmdall: a: output of the command lost: No space left on device\n"), std::string::npos)
      << result->err;
  EXPECT_NE(result->err.find("**ERROR 4 - WRITE: a\n"), std::string::npos) << result->err;
  EXPECT_LT(result->out.size(), 200000000u);
}

// -jN beyond what the descriptor limit lets run is cut to what it does, with
// one line saying so: no command is skipped. A count no system can honour
// neither hangs nor spins.
TEST(ParallelLimitsTest, MoreJobsThanDescriptorsAllowRunEveryCommand) {
  TempDir temp;
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    WriteFile(temp / ("t" + std::to_string(1000 + i) + ".c"), "");
    expected += "t" + std::to_string(1000 + i) + ".c\n";
  }
  RunOptions options;
  options.cwd = temp.path();
  options.program = "/bin/sh";
  options.argv0 = "sh";
  RunResult result = RunBinary(
      {"-c", "ulimit -n 64 && exec \"$0\" \"$@\"", CMDALL_BINARY, "-qq", "-j100", "*.c", ":", "@echo", "%f"}, options);
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_NE(result.err.find("cmdall: -j100: "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("descriptor limit (64)"), std::string::npos) << result.err;

  RunOptions plain;
  plain.cwd = temp.path();
  auto start = std::chrono::steady_clock::now();
  RunResult huge = RunBinary({"-qq", "-j99999999999", "t100*.c", ":", "@echo", "%f"}, plain);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(huge.out, expected.substr(0, 10 * 8));
  EXPECT_EQ(huge.status, 0);
  // Slots made for the number asked would take minutes; a loaded machine
  // may take seconds.
  EXPECT_LT(took, std::chrono::seconds(30));
}

// A standard output closed as cmdall starts stays closed for the whole run:
// no descriptor of the run takes its number, so what the commands wrote
// fails to be written as on any closed stream, whatever its length, and is
// never swallowed by a descriptor that takes it.
TEST(ParallelLimitsTest, AClosedStandardOutputStaysClosed) {
  TempDir temp;
  RunOptions options;
  options.cwd = temp.path();
  options.program = "/bin/sh";
  options.argv0 = "sh";
  for (const std::string line : {"1234567", "abcd"}) {
    SCOPED_TRACE(line);
    RunResult result = RunBinary(
        {"-c", "exec \"$0\" \"$@\" >&-", CMDALL_BINARY, "-qq", "-j4", "-t", "a", "b", ":", "@echo", line}, options);
    EXPECT_EQ(result.status, 4);
    EXPECT_NE(result.err.find("**ERROR 4 - WRITE: -: "s + std::strerror(EBADF)), std::string::npos) << result.err;
  }
}

// Standard output closed by its reader under -jN: the commands still running
// are ended (SIGTERM) and waited for before cmdall dies of SIGPIPE, so
// nothing is left behind.
TEST(ParallelLimitsTest, ABrokenPipeEndsTheRunningCommandsFirst) {
  if (!fs::exists("/bin/bash")) GTEST_SKIP() << "no bash here";
  TempDir temp;
  RunOptions options;
  options.cwd = temp.path();
  options.program = "/bin/bash";
  options.argv0 = "bash";
  // a writes, and so breaks the pipe, once the other three run and have
  // noted their numbers (half a minute at most).
  RunResult result = RunBinary({"-c", "\"$0\" \"$@\" | true; echo ${PIPESTATUS[0]}", CMDALL_BINARY, "-qq", "-j4", "-t",
                                "a", "b", "c", "d", ":", "@sh", "-c",
                                "case %f in a) n=0; until [ $(cat pids 2>/dev/null | wc -l) -ge 3 ] || [ $n -ge 3000 ]; "
                                "do n=$((n+1)); sleep 0.01; done; echo a;; *) echo $$ >> pids; exec sleep 30;; esac"},
                               options);
  EXPECT_EQ(result.out, std::to_string(128 + SIGPIPE) + "\n") << result.err;
  std::string pids = fs::exists(temp / "pids") ? ReadFile(temp / "pids") : std::string();
  EXPECT_EQ(std::count(pids.begin(), pids.end(), '\n'), 3) << pids;
  std::size_t at = 0;
  for (std::size_t end; (end = pids.find('\n', at)) != std::string::npos; at = end + 1) {
    pid_t pid = static_cast<pid_t>(std::stol(pids.substr(at, end - at)));
    EXPECT_NE(kill(pid, 0), 0) << "command " << pid << " still runs";
    kill(pid, SIGKILL);
  }
}

// A reader that goes away before cmdall's last line (the total, after every
// command ended) ends the run by SIGPIPE under -jN as it does one at a time.
TEST(ParallelLimitsTest, APipeBrokenBeforeTheTotalEndsTheRunAsOneAtATime) {
  if (!fs::exists("/bin/bash")) GTEST_SKIP() << "no bash here";
  TempDir temp;
  RunOptions options;
  options.cwd = temp.path();
  options.program = "/bin/bash";
  options.argv0 = "bash";
  for (const char* jobs : {"-j1", "-j4"}) {
    SCOPED_TRACE(jobs);
    fs::remove(temp / "gone");
    // The commands end once the reader is gone (half a minute at most).
    RunResult result = RunBinary(
        {"-c", "\"$0\" \"$@\" | { exec <&-; : > gone; }; echo ${PIPESTATUS[0]}", CMDALL_BINARY, "-q", jobs, "-t", "a",
         "b", ":", "@sh", "-c", "n=0; until [ -e gone ] || [ $n -ge 3000 ]; do n=$((n+1)); sleep 0.01; done"},
        options);
    EXPECT_EQ(result.out, std::to_string(128 + SIGPIPE) + "\n") << result.err;
    EXPECT_EQ(result.err, "");
  }
}

}  // namespace
