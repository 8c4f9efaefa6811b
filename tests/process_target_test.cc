#include "dispatch/process_target.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "cmdline/option_parser.h"
#include "driver/driver.h"
#include "fakes.h"
#include "in_process_run.h"
#include "platform/process.h"
#include "test_support.h"

namespace {

class ProcessTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SHELL", "/bin/sh", 1);
    unsetenv("COMSPEC");
    WriteFile(temp / "x/a.c", "");
    WriteFile(temp / "x/b.c", "");
    WriteFile(temp / "y/c.c", "");
  }
  TempDir temp;
};

TEST_F(ProcessTargetTest, CommandsAreValuesTheRunnerStarts) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> started;
  };
  const Case cases[] = {
      // A name is one word of a direct start, its blank included.
      {{"-qq", "-t", "a", "b c", ":", "@echo", "%f"}, {"echo|a", "echo|b c"}},
      {{"-qq", "-t", "a", ":", "echo", "%f"}, {"sh|-c|echo a"}},
      {{"-qq", ":", "@printf", "[%%s]"}, {"printf|[%s]"}},
      {{"-qq", "-r", temp / "*.c", ":", "@echo", "%r%f"}, {"echo|x/a.c", "echo|x/b.c", "echo|y/c.c"}},
      // -o writes instead of starting anything.
      {{"-qq", "-t", "-o", "-", "a", ":", "@rm", "%f"}, {}},
  };
  for (const Case& c : cases) {
    InProcessRun run(temp.path());
    run.Run(c.words);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.Started(), c.started) << ::testing::PrintToString(c.words);
  }
}

TEST_F(ProcessTargetTest, ConfirmationAnswers) {
  struct Case {
    std::string keys;
    std::vector<std::string> started;
    int asked;
  };
  const Case cases[] = {
      {"nyy", {"echo|b", "echo|c"}, 3},
      // Other keys ask again; N runs nothing more and asks no more.
      {"xqyN", {"echo|a"}, 4},
      {"Y", {"echo|a", "echo|b", "echo|c"}, 1},
      // The end of input answers N.
      {"", {}, 1},
      // Ctrl-C ends the run.
      {"y\x03y", {"echo|a"}, 2},
  };
  for (const Case& c : cases) {
    InProcessRun run(temp.path(), c.keys);
    run.Run({"-qq", "-c", "-t", "a", "b", "c", ":", "@echo", "%f"});
    EXPECT_EQ(run.Started(), c.started) << c.keys;
    EXPECT_EQ(run.prompt.asked, c.asked) << c.keys;
    EXPECT_EQ(run.status, c.keys.find('\x03') != std::string::npos ? 130 : 0) << c.keys;
  }
}

TEST_F(ProcessTargetTest, QuitThresholds) {
  struct Case {
    std::vector<std::string> words;
    std::vector<int> statuses;
    int status;
    std::size_t started;
    std::string err;
  };
  const Case cases[] = {
      // Under -t every failing target adds 7.
      {{"-qq", "-t", "-Q2", "a", "b", "c", ":", "@p"}, {0, 2, 5}, 14, 3, ""},
      {{"-qq", "-t", "-Q", "a", "b", ":", "@p"}, {0, 0}, 0, 2, ""},
      // A program that cannot start (-1) reaches no threshold.
      {{"-qq", "-t", "-Q", "a", ":", "@p"}, {-1}, 0, 1, ""},
      // In a walk the first failure ends the run, naming the entry.
      {{"-qq", "-Q", temp / "x/*.c", ":", "@p"}, {1, 0}, 7, 1, "\n**ERROR 7 - Execution: " + temp / "x/a.c\n"},
  };
  for (const Case& c : cases) {
    InProcessRun run(temp.path());
    run.runner.statuses = c.statuses;
    run.Run(c.words);
    EXPECT_EQ(run.status, c.status) << ::testing::PrintToString(c.words);
    EXPECT_EQ(run.runner.started.size(), c.started) << ::testing::PrintToString(c.words);
    EXPECT_EQ(run.err, c.err);
  }
}

TEST_F(ProcessTargetTest, WorkingDirectories) {
  struct Case {
    const char* option;
    std::vector<std::string> workDirs;
  };
  const std::string t = temp.path();
  // Each command carries the directory it starts in; this process stays.
  const Case cases[] = {
      {"-w", {t + "/x", t + "/x", t + "/y"}},
      // -ww also goes into a directory that is the target itself.
      {"-ww", {t + "/x", t + "/y"}},
  };
  for (const Case& c : cases) {
    InProcessRun run(t);
    std::string target = std::string(c.option) == "-w" ? t + "/*.c" : t + "/*";
    run.Run({"-qq", "-r", c.option, "-a", std::string(c.option) == "-w" ? "-r" : "-d", target, ":", "@echo", "%r%f"});
    std::vector<std::string> workDirs;
    for (const Command& command : run.runner.started) workDirs.push_back(command.workDir);
    EXPECT_EQ(workDirs, c.workDirs) << c.option;
  }
}

TEST_F(ProcessTargetTest, ADirectoryThatCannotBeEnteredRunsNothingThere) {
  const std::string t = temp.path();
  InProcessRun run(t);
  run.runner.unenterable.insert(t + "/x");
  run.Run({"-q", "-r", "-w", t + "/*.c", ":", "@echo", "%f"});
  // Both entries of x are reported (nothing there was entered); y runs.
  EXPECT_EQ(run.Started(), (std::vector<std::string>{"echo|c.c"}));
  EXPECT_EQ(run.err, t + "/x: " + std::strerror(ENOENT) + "\n" + t + "/x: " + std::strerror(ENOENT) + "\n");
  EXPECT_EQ(run.status, 0);
}

TEST_F(ProcessTargetTest, SettingsAreExportedBeforeTheCommandIsExpanded) {
  InProcessRun run(temp.path());
  run.Run({"-qq", "-t", "a.c", "b.c", "-e", "S=%n", "-e-", "T=%n", ":", "@true"});
  ASSERT_EQ(run.runner.started.size(), 2u);
  EXPECT_EQ(run.runner.started[0].environment, (std::vector<std::string>{"S=a", "T=%n"}));
  EXPECT_EQ(run.runner.started[1].environment, (std::vector<std::string>{"S=b", "T=%n"}));
}

TEST_F(ProcessTargetTest, AnInterruptEndsTheRunWith130AfterTheCommand) {
  InstallInterruptHandler();
  InProcessRun run(temp.path());
  run.runner.onRun = [](const Command&) { std::raise(SIGINT); };
  run.Run({"-qq", "-t", "a", "b", ":", "@true"});
  ClearInterrupt();
  EXPECT_EQ(run.status, 130);
  EXPECT_EQ(run.runner.started.size(), 1u);
}

/// The plan of a run of `words` (after the program's name): its settings
/// parsed, its direct command and its -e settings parsed as templates.
RunPlan PlanOf(std::vector<std::string> words) {
  words.insert(words.begin(), "cmdall");
  EchoCapturingParserSystem parser;
  RunSettings settings = ParseOptions(words, parser);
  // The words the parser left are the command: after the separator, blanked.
  std::string text;
  for (std::size_t i = 1; i < words.size(); ++i)
    if (!words[i].empty()) text += (text.empty() ? "" : " ") + words[i];
  ParsedCommand command;
  TemplateRules rules;
  command.command = ParseTemplate(text.empty() ? text : text.substr(1), 0, rules);
  for (const EnvSetting& setting : settings.envSettings)
    command.settings.push_back(setting.expand ? ParseTemplate(setting.text, 0, rules) : VerbatimTemplate(setting.text));
  return PlanRun(settings, command);
}

TEST_F(ProcessTargetTest, EntryStatusIsReadOnlyWhenTheRunNeedsIt) {
  struct Case {
    std::vector<std::string> words;
    bool needed;
  };
  const Case cases[] = {
      {{"-qq", ":", "@echo", "%B"}, true},
      {{"-qq", ":", "@echo", "%mT"}, true},
      {{"-qq", "-e", "S=%T", ":", "@echo"}, true},
      {{"-qq", "+B", "1", ":", "@echo"}, true},
      {{"-qq", "-R", ":", "@echo"}, true},
      {{"-qq", "-Tm", "1-1-1990", ":", "@echo"}, true},
      // A literal "%%T" is no macro; -e- settings are not expanded.
      {{"-qq", ":", "@echo", "%%T", "%%B"}, false},
      {{"-qq", "-e-", "S=%T", ":", "@echo"}, false},
      {{"-qq", "-Ta", "1-1-1990", ":", "@echo"}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PlanOf(c.words).entryStatus, c.needed) << ::testing::PrintToString(c.words);
}

TEST_F(ProcessTargetTest, TheListingWayIsChosenOnceFromWhatTheRunNeeds) {
  struct Case {
    std::vector<std::string> words;
    ListingPath listing;
  };
  const Case cases[] = {
      {{"-qq", "-o", "-", ":", "@%p%f"}, ListingPath::kPieces},
      {{"-qq", "-o", "-", ":", "@%mB %r%uf"}, ListingPath::kExpanded},
      {{"-qq", "-o", "-", ":", "@%20%f"}, ListingPath::kExpanded},
      // What reads more than the entry, or changes how targets are taken.
      {{"-qq", "-o", "-", ":", "@%w %f"}, ListingPath::kGeneral},
      {{"-qq", "-o", "-", ":", "@%#"}, ListingPath::kGeneral},
      {{"-qq", "-o", "-", "+E", ":", "@%f"}, ListingPath::kGeneral},
      {{"-qq", "-o", "-", "-w", ":", "@%f"}, ListingPath::kGeneral},
      {{"-o", "-", ":", "@%f"}, ListingPath::kGeneral},
      {{"-qq", ":", "@%f"}, ListingPath::kGeneral},
  };
  for (const Case& c : cases)
    EXPECT_EQ(static_cast<int>(PlanOf(c.words).listing), static_cast<int>(c.listing))
        << ::testing::PrintToString(c.words);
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
      // -u and %x turn the user's '\' into '/', never one inside a name read from disk.
      {{"-qq", "-u", "-o", "-", "-r", "*", ":", "@[%r%f][%F]\\"},
       "[x\\y.c][" + t + "/x\\y.c]/\n[p\\q/r.c][" + t + "/p\\q/r.c]/\n"},
      {{"-qq", "-o", "-", "-r", "r.c", ":", "@[%xR][%xP][%xF]"}, "[p\\q][" + t + "/p\\q][" + t + "/p\\q/r.c]\n"},
      {{"-qq", "-u", "-o", "-", "-t", "sub\\a.c", ":", "@[%p][%F][%R]"}, "[sub/][sub/a.c][sub]\n"},
      {{"-qq", "-o", "-", "-t", "sub\\a.c", ":", "@[%xp][%xF]"}, "[sub/][sub/a.c]\n"},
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
  EXPECT_EQ(ReadFile(dir / "cmds.txt"), "/bin/sh -c 'rm keep'\n");
  EXPECT_TRUE(std::filesystem::exists(dir / "keep"));
}

TEST_F(DispatchTest, FailedOutputWriteEndsWithCode4) {
  RunResult result = Run({"-qq", "-o", "/dev/full", ":", "@x"});
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(result.err, "\n**ERROR 4 - WRITE: /dev/full: No space left on device\n");

  RunOptions options;
  options.cwd = dir.path();
  options.program = "/bin/sh";
  options.argv0 = "sh";
  RunResult toFullStdout = RunBinary({"-c", std::string(CMDALL_BINARY) + " -qq -o - : @x > /dev/full"}, options);
  EXPECT_EQ(toFullStdout.status, 4);
  EXPECT_EQ(toFullStdout.err, "\n**ERROR 4 - WRITE: -: No space left on device\n");

  // The banner, the echoes and the total fail the same way.
  WriteFile(dir / "a.c", "");
  struct Case {
    std::string args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      // The banner's failure ends the run before any command.
      {"'*.c' : true", 4, "\n**ERROR 4 - WRITE: -: No space left on device\n"},
      {"-q '*.c' : true", 4, "\n**ERROR 4 - WRITE: -: No space left on device\n"},
      {"-q +B 1k '*.c' : true", 4, "\n**ERROR 4 - WRITE: -: No space left on device\n"},
      {"-qq '*.c' : true", 0, ""},
  };
  for (const Case& c : cases) {
    RunResult result = RunBinary({"-c", std::string(CMDALL_BINARY) + " " + c.args + " > /dev/full"}, options);
    EXPECT_EQ(result.status, c.status) << c.args;
    EXPECT_EQ(result.err, c.err) << c.args;
  }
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

TEST_F(DispatchTest, AProgramThatCannotStartIsReportedAtEveryQuietLevel) {
  WriteFile(dir / "b1", "");
  WriteFile(dir / "plain", "#!/bin/sh\n");  // not executable
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string report;
  };
  const Case cases[] = {
      {{"-qq", "b1", ":", "@nosuchprog", "%f"}, {}, "cmdall: nosuchprog: No such file or directory\n"},
      {{"-qq", "-Q", "b1", ":", "@./plain"}, {}, "cmdall: ./plain: Permission denied\n"},
      {{"-qq", "b1", ":", "@./missing/prog"}, {}, "cmdall: ./missing/prog: No such file or directory\n"},
      {{"-q", "b1", ":", "@nosuchprog"}, {}, "cmdall: nosuchprog: No such file or directory\n"},
      {{"b1", ":", "@nosuchprog"}, {}, "cmdall: nosuchprog: No such file or directory\n"},
      // A shell that cannot be started is reported the same way.
      {{"-qq", "b1", ":", "echo", "%f"},
       {{"SHELL", "/nonexistent/mysh"}},
       "cmdall: /nonexistent/mysh: No such file or directory\n"},
      {{"-qq", "b1", ":", "echo", "%f"}, {{"SHELL", "nosuchsh"}}, "cmdall: nosuchsh: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.cwd = dir.path();
    options.env = c.env;
    RunResult result = RunBinary(c.args, options);
    // One line, after whatever progress line the quiet level shows.
    EXPECT_TRUE(result.err.ends_with(c.report)) << result.err;
    EXPECT_EQ(result.err.find("cmdall:"), result.err.size() - c.report.size()) << result.err;
    // The statuses are as designed: -1 reaches no -Q threshold.
    EXPECT_EQ(result.status, 0) << c.args[0];
  }
  // The report begins with the program's name as it was started.
  RunOptions renamed;
  renamed.cwd = dir.path();
  renamed.argv0 = "/usr/local/bin/runall";
  EXPECT_EQ(RunBinary({"-qq", "b1", ":", "@nosuchprog"}, renamed).err,
            "runall: nosuchprog: No such file or directory\n");
}

TEST_F(DispatchTest, AShellNamedWithAPathIsStartedByThatPath) {
  WriteFile(dir / "b1", "");
  WriteFile(dir / "opt/x/mysh", "#!/bin/sh\nprintf '[%s]' \"$0\" \"$@\"\n");
  std::filesystem::permissions(dir / "opt/x/mysh", std::filesystem::perms::owner_all);
  RunOptions options;
  options.cwd = dir.path();
  options.env = {{"SHELL", dir / "opt/x/mysh"}};
  RunResult result = RunBinary({"-qq", "b1", ":", "echo", "%f"}, options);
  EXPECT_EQ(result.out, "[" + dir / "opt/x/mysh" + "][-c][echo b1]");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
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


/// The targets na, nb, ... (COUNT of them, at most 26), typed (-t).
std::vector<std::string> Numbered(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(std::string("n") + static_cast<char>('a' + i));
  return names;
}

std::vector<std::string> BatchRun(std::vector<std::string> options, const std::vector<std::string>& targets,
                                  std::vector<std::string> command) {
  options.insert(options.end(), targets.begin(), targets.end());
  options.push_back(":");
  options.insert(options.end(), command.begin(), command.end());
  return options;
}

TEST_F(ProcessTargetTest, BatchesRepeatTheWordsOfTheTargetInOneCommand) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> started;
  };
  const Case cases[] = {
      {{"-qq", "-b", "-t", "a", "b c", "d", ":", "@echo", "X", "%f", "Y"}, {"echo|X|a|b c|d|Y"}},
      {{"-qq", "-b", "-t", "a", "b c", "d", ":", "echo", "X", "%f", "Y"}, {"sh|-c|echo X a 'b c' d Y"}},
      // Each repeated word in its place; %# counts the targets.
      {{"-qq", "-b", "-t", "a", "b", ":", "@cp", "%f", "%#.x", "/d/"}, {"cp|a|b|1.x|2.x|/d/"}},
      {{"-qq", "-b2", "-t", "a", "b", "c", ":", "@rm", "%f"}, {"rm|a|b", "rm|c"}},
      {{"-qq", "-b0", "-t", "a", "b", "c", ":", "@rm", "%f"}, {"rm|a|b|c"}},
      // Batches run across target names; a word without a target macro once.
      {{"-qq", "-b", "-r", temp / "x/*.c", temp / "y/*.c", ":", "@echo", "%f", "end"}, {"echo|a.c|b.c|c.c|end"}},
      // Names stay data, each copy quoted for its place.
      {{"-qq", "-b", "-t", "a", "it's", "b", ":", "echo", "%f"}, {"sh|-c|echo a 'it'\\''s' b"}},
      // A name that cannot be passed safely is left out.
      {{"-qq", "-b", "-t", "a", "b c", ":", "echo", "$(basename%f)"}, {"sh|-c|echo $(basenamea)"}},
  };
  for (const Case& c : cases) {
    InProcessRun run(temp.path());
    run.Run(c.words);
    EXPECT_EQ(run.Started(), c.started) << ::testing::PrintToString(c.words) << run.err;
  }
}

TEST_F(ProcessTargetTest, ABatchEndsWhereTheNextTargetWouldNotFit) {
  InProcessRun run(temp.path());
  // "echo" with its NUL and pointer, the null pointers of the words and of
  // the environment: 29 bytes; each name "nX" takes 11.
  run.runner.argumentSpace = 29 + 3 * 11;
  run.Run(BatchRun({"-qq", "-b", "-t"}, Numbered(8), {"@echo", "%f"}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.Started(), (std::vector<std::string>{"echo|na|nb|nc", "echo|nd|ne|nf", "echo|ng|nh"}));

  // A target whose own command cannot fit is reported and skipped.
  InProcessRun alone(temp.path());
  alone.runner.argumentSpace = 29 + 3 * 11;
  alone.Run(BatchRun({"-qq", "-b", "-t"}, {"a", std::string(40, 'w'), "b"}, {"@echo", "%f"}));
  EXPECT_EQ(alone.status, 0);
  EXPECT_EQ(alone.Started(), (std::vector<std::string>{"echo|a|b"}));
  EXPECT_EQ(alone.err, "cmdall: " + std::string(40, 'w') + ": Argument list too long\n");

  // A target's own command is held to the limit of every expansion, as
  // without -b: "echo " and the name are one character too many.
  InProcessRun overflow(temp.path());
  const std::string wide(131067, 'w');
  overflow.Run(BatchRun({"-qq", "-b", "-t"}, {"a", wide}, {"@echo", "%f"}));
  EXPECT_EQ(overflow.status, 7);
  EXPECT_TRUE(overflow.runner.started.empty());
  EXPECT_EQ(overflow.err, "\n**ERROR 7 - Execution: argument expansion buffer overflow: " + wide + "\n");
}

TEST_F(ProcessTargetTest, AListTheSystemRefusesIsSplitAndTheLimitLearned) {
  InProcessRun run(temp.path());
  // The system takes less than the limit reckoned: 29 + 3 * 11 bytes.
  run.runner.refusedAbove = 62;
  run.Run(BatchRun({"-q", "-b8", "-t"}, Numbered(16), {"@echo", "%f"}));
  EXPECT_EQ(run.status, 0) << run.err;
  // Every target once, in order; after the first batch the limit learned
  // packs three a command and nothing more is refused.
  EXPECT_EQ(run.Started(), (std::vector<std::string>{"echo|na|nb", "echo|nc|nd", "echo|ne|nf", "echo|ng|nh",
                                                     "echo|ni|nj|nk", "echo|nl|nm|nn", "echo|no|np"}));
  // Refused: the eight, then each four; each two starts.
  EXPECT_EQ(run.runner.refused.size(), 3u);
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("TOTAL 16 files"), std::string::npos);

  // The words after the repeated one close every part.
  InProcessRun after(temp.path());
  after.runner.refusedAbove = 39 + 2 * 11;
  after.Run(BatchRun({"-qq", "-b4", "-t"}, Numbered(4), {"@cp", "%f", "/d/"}));
  EXPECT_EQ(after.Started(), (std::vector<std::string>{"cp|na|nb|/d/", "cp|nc|nd|/d/"}));
  EXPECT_EQ(after.runner.refused.size(), 1u);

  // One target the system refuses is a command that cannot start.
  InProcessRun single(temp.path());
  single.runner.refusedAbove = 30;
  single.Run(BatchRun({"-qq", "-b", "-t"}, {"a"}, {"@echo", "%f"}));
  EXPECT_EQ(single.err, "cmdall: echo: Argument list too long\n");
  EXPECT_EQ(single.status, 0);
}

TEST_F(ProcessTargetTest, BatchesNeverMixWorkingDirectories) {
  const std::string t = temp.path();
  InProcessRun run(t);
  run.Run({"-qq", "-b", "-w", "-r", t + "/*.c", ":", "@echo", "%f"});
  EXPECT_EQ(run.Started(), (std::vector<std::string>{"echo|a.c|b.c", "echo|c.c"}));
  ASSERT_EQ(run.runner.started.size(), 2u);
  EXPECT_EQ(run.runner.started[0].workDir, t + "/x");
  EXPECT_EQ(run.runner.started[1].workDir, t + "/y");
}

TEST_F(ProcessTargetTest, ABatchIsAskedShownJudgedAndCountedAsOneCommand) {
  // -c asks once per batch; the progress line numbers it by its first target.
  InProcessRun asked(temp.path(), "yn");
  asked.Run(BatchRun({"-c", "-b2", "-t"}, Numbered(4), {"@echo", "%f"}));
  EXPECT_EQ(asked.prompt.asked, 2);
  EXPECT_EQ(asked.Started(), (std::vector<std::string>{"echo|na|nb"}));
  EXPECT_NE(asked.err.find("\n1: " + temp.path() + "/> echo na nb\n"), std::string::npos) << asked.err;
  EXPECT_NE(asked.err.find("\n3: " + temp.path() + "/> echo nc nd\n"), std::string::npos) << asked.err;
  EXPECT_NE(asked.out.find("TOTAL 2 files"), std::string::npos) << asked.out;

  // -Q judges each batch: under -t each failing batch adds 7.
  InProcessRun judged(temp.path());
  judged.runner.statuses = {3, 0, 3};
  judged.Run(BatchRun({"-qq", "-Q2", "-b2", "-t"}, Numbered(6), {"@p", "%f"}));
  EXPECT_EQ(judged.status, 14);
  // In a walk the first failing batch ends the run, naming its first target.
  InProcessRun walked(temp.path());
  walked.runner.statuses = {0, 1};
  walked.Run({"-qq", "-Q", "-b1", "-r", temp / "*.c", ":", "@p", "%f"});
  EXPECT_EQ(walked.status, 7);
  EXPECT_EQ(walked.err, "\n**ERROR 7 - Execution: " + temp / "x/b.c\n");

  // -o writes one line per batch.
  InProcessRun written(temp.path());
  written.Run(BatchRun({"-qq", "-b2", "-o", "-", "-t"}, {"a", "b c", "d"}, {"echo", "%f"}));
  EXPECT_EQ(written.out, R"(/bin/sh -c 'echo a '\''b c'\''')" "\n/bin/sh -c 'echo d'\n");
  EXPECT_TRUE(written.runner.started.empty());
}

TEST_F(ProcessTargetTest, RefusalsComeBeforeAnythingRunsAndOnlyWithTargets) {
  InProcessRun refused(temp.path());
  refused.Run({"-qq", "-b", "-t", "a", ":", "@echo", "%f", "%20X"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.runner.started.empty());
  EXPECT_EQ(refused.err,
            "\n**ERROR 1 - COMMAND/SWITCH (-? for help): -b: a column macro has no meaning for a batch: %20X\n");
  InProcessRun noTargets(temp.path());
  noTargets.Run({"-qq", "-b", ":", "@echo", "%f", "%20X"});
  EXPECT_EQ(noTargets.status, 0) << noTargets.err;
  EXPECT_EQ(noTargets.runner.started.size(), 1u);
}

}  // namespace
