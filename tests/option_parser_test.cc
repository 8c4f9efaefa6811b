#include "cmdline/option_parser.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <limits>

#include "cmdline/date_time.h"
#include "cmdline/run_settings.h"
#include "platform/clock.h"
#include "platform/directory.h"
#include "targets/match_name.h"
#include "test_support.h"

namespace {

/// Parses in a fresh directory and returns to where the test began.
class OptionParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetWithExampleToday();
    previous_ = CurrentDirectory().value_or("/");
    ASSERT_TRUE(ChangeDirectory(temp_.path()));
  }
  void TearDown() override { ChangeDirectory(previous_); }

  /// Parses "cmdall" followed by `words` and gives the words afterwards.
  static std::vector<std::string> Parse(std::vector<std::string> words) {
    words.insert(words.begin(), "cmdall");
    ParseOptions(words);
    return words;
  }

  TempDir temp_;
  std::string previous_;
};

/// The option fields that letters without arguments set.
struct Flags {
  int quietLevel = 2;
  int recursion = 0;
  int targetKinds = KIND_FILES;
  int workDirLevel = 0;
  int posixMatch = 0;
  unsigned posixCaseFlag = 0;
  int outputOnly = 0;
  int quitThreshold = 0;
  int caseMode = 0;
  int unixPaths = 0;
  int expandMacros = 1;
  int confirm = 0;
  int searchDisk = 1;
  int attrRequired = 0;
  int attrForbidden = 0;
  int eaCondition = 0;
  std::string eaPattern;
  bool operator==(const Flags&) const = default;
};

Flags CurrentFlags() {
  const RunSettings& s = runSettings;
  return Flags{s.quietLevel, s.recursion,     s.targetKinds,   s.workDirLevel, s.posixMatch,   s.posixCaseFlag,
               s.outputOnly, s.quitThreshold, s.caseMode,      s.unixPaths,    s.expandMacros, s.confirm,
               s.searchDisk, s.attrRequired,  s.attrForbidden, s.eaCondition,  s.eaPattern};
}

void PrintTo(const Flags& f, std::ostream* os) {
  *os << "q" << f.quietLevel << " r" << f.recursion << " k" << f.targetKinds << " w" << f.workDirLevel << " p"
      << f.posixMatch << " i" << f.posixCaseFlag << " o" << f.outputOnly << " Q" << f.quitThreshold << " case"
      << f.caseMode << " u" << f.unixPaths << " m" << f.expandMacros << " c" << f.confirm << " t" << f.searchDisk
      << " +" << f.attrRequired << " -" << f.attrForbidden << " E" << f.eaCondition << "'" << f.eaPattern << "'";
}

// The expected flags name only the fields that differ from the defaults.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

struct FlagCase {
  std::vector<std::string> words;
  Flags expected;
};

TEST_F(OptionParserTest, ReadsLettersAloneAndCombined) {
  const FlagCase cases[] = {
      {{"-qro-"}, {.quietLevel = 1, .recursion = 1, .outputOnly = 1}},
      {{"-rqqdww"}, {.quietLevel = 0, .recursion = 1, .targetKinds = KIND_DIRS, .workDirLevel = 2}},
      {{"-piqq"}, {.quietLevel = 0, .posixMatch = 1, .posixCaseFlag = MATCH_IGNORECASE}},
      {{"-qqq", "-q"}, {.quietLevel = 0}},
      {{"-Q3r"}, {.recursion = 1, .quitThreshold = 3}},
      {{"-Q"}, {.quitThreshold = 1}},
      {{"-Q0"}, {.quitThreshold = 0}},
      {{"-Q12", "-Q"}, {.quitThreshold = 1}},
      {{"-Q99999999999999"}, {.quitThreshold = std::numeric_limits<int>::max()}},
      {{"-r", "-r-"}, {.recursion = -1}},
      {{"-r-", "-r"}, {.recursion = 1}},
      {{"-d", "-a"}, {.targetKinds = KIND_FILES | KIND_DIRS}},
      {{"-a", "-d"}, {.targetKinds = KIND_DIRS}},
      {{"-w", "-w", "-w"}, {.workDirLevel = 3}},
      {{"%l", "%u"}, {.caseMode = 2}},
      {{"%lu"}, {.caseMode = 2}},
      {{"%ul"}, {.caseMode = 1}},
      {{"%x"}, {.unixPaths = 1}},
      {{"-u"}, {.unixPaths = 1}},
      {{"-mct"}, {.expandMacros = 0, .confirm = 1, .searchDisk = 0}},
      {{"-", "+", "%"}, {}},
      {{"+R", "-R"}, {.attrRequired = ATTR_READONLY, .attrForbidden = ATTR_READONLY}},
      {{"-RHSDA"}, {.attrForbidden = ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY | ATTR_ARCHIVE}},
      {{"+HS"}, {.attrRequired = ATTR_HIDDEN | ATTR_SYSTEM}},
      // E takes the rest of its word, and only that.
      {{"+HE"}, {.attrRequired = ATTR_HIDDEN, .eaCondition = 1}},
      {{"+EH"}, {.eaCondition = 1, .eaPattern = "H"}},
      {{"+E.[!LI]*", "-E*icon*"}, {.eaCondition = -1, .eaPattern = "*icon*"}},
      {{"-E", "x"}, {.eaCondition = -1}},
  };
  for (const FlagCase& c : cases) {
    ResetRunSettings();
    Parse(c.words);
    EXPECT_EQ(CurrentFlags(), c.expected) << ::testing::PrintToString(c.words);
  }
}

#pragma GCC diagnostic pop

TEST_F(OptionParserTest, BlanksWhatItTakesAndStopsAtTheSeparator) {
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"-q", "a", ":echo", "%f"}, {"", "", "echo", "%f"}},
      {{"-o", "-", ":", "-z"}, {"", "", "", "-z"}},
      {{"a", "b"}, {"", ""}},
      // -x takes even the separator as its name: no command is left.
      {{"-x", ":", "echo"}, {"", "", ""}},
  };
  for (const auto& [words, after] : cases) {
    ResetRunSettings();
    std::vector<std::string> expected = after;
    expected.insert(expected.begin(), "cmdall");
    EXPECT_EQ(Parse(words), expected) << ::testing::PrintToString(words);
  }
}

struct ListCase {
  std::vector<std::string> words;
  NameList targets;
  NameList excludes;
  std::vector<std::string> settings;
};

std::vector<std::string> SettingTexts() {
  std::vector<std::string> texts;
  for (const EnvSetting& setting : runSettings.envSettings) texts.push_back(setting.text);
  return texts;
}

TEST_F(OptionParserTest, SendsFreeWordsToTheListOfTheMode) {
  WriteFile(temp_ / "names", "n1\n n2 \n");
  const std::string names = "@" + temp_ / "names";
  const ListCase cases[] = {
      {{"a", "-x", "b", "c", "-qq", "d"}, {"a", "d"}, {"b", "c"}, {}},
      {{"-x", "*.Z", "-", "d"}, {"d"}, {"*.Z"}, {}},
      {{"-x", "-"}, {}, {"-"}, {}},
      {{"-xa", "b"}, {}, {"a", "b"}, {}},
      {{"-x", "-x", "a"}, {}, {"-x", "a"}, {}},
      {{"-@", "@abc", "-@", "-foo"}, {"@abc", "-foo"}, {}, {}},
      {{"-@:foo"}, {":foo"}, {}, {}},
      {{"-e", "A=1", "B=2", "-", "t"}, {"t"}, {}, {"A=1", "B=2"}},
      {{"-eA=1", "-e-B=2"}, {}, {}, {"A=1", "B=2"}},
      {{"-x@", "@foo", names}, {}, {"@foo", "n1", "n2"}, {}},
      {{"-x@bar"}, {}, {"bar"}, {}},
      {{"-x", names}, {}, {"n1", "n2"}, {}},
      {{"-e", "A=1", names}, {"n1", "n2"}, {}, {"A=1"}},
      {{names, "-x", "z"}, {"n1", "n2"}, {"z"}, {}},
      {{"", "-x", ""}, {""}, {""}, {}},
  };
  for (const ListCase& c : cases) {
    ResetRunSettings();
    Parse(c.words);
    EXPECT_EQ(runSettings.targets, c.targets) << ::testing::PrintToString(c.words);
    EXPECT_EQ(runSettings.excludes, c.excludes) << ::testing::PrintToString(c.words);
    EXPECT_EQ(SettingTexts(), c.settings) << ::testing::PrintToString(c.words);
    EXPECT_EQ(runSettings.targetsGiven, c.targets.empty() ? 0 : 1) << ::testing::PrintToString(c.words);
  }
}

TEST_F(OptionParserTest, AnEmptyListFileStillGivesTargets) {
  WriteFile(temp_ / "empty", "\n  \n");
  Parse({"@" + temp_ / "empty"});
  EXPECT_TRUE(runSettings.targets.empty());
  EXPECT_EQ(runSettings.targetsGiven, 1);
  ResetRunSettings();
  Parse({"-x", "@" + temp_ / "empty"});
  EXPECT_EQ(runSettings.targetsGiven, 0);
}

TEST_F(OptionParserTest, CopiesTheExpandFlagIntoEachSetting) {
  Parse({"-e", "A=1", "-e-", "B=2", "C=3", "-e", "D=4"});
  std::vector<int> flags;
  for (const EnvSetting& setting : runSettings.envSettings) flags.push_back(setting.expand);
  EXPECT_EQ(flags, (std::vector<int>{1, 0, 0, 1}));
}

TEST_F(OptionParserTest, ReadsSizes) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::pair<const char*, std::int64_t> cases[] = {
      {"100", 100},          {"100B", 100},          {"100k", 102400},     {"100KB", 102400},
      {"1M", 1048576},       {"1mb", 1048576},       {"1.5M", 1048576},    {"K", 0},
      {"b", 0},              {"abc", 0},             {" \t12", 12},        {"+7", 7},
      {"-5k", -5120},        {"3000m", 3145728000},  {"5Kx", 5},           {"99999999999999999999", kMax},
      {"9000000000000m", kMax},
  };
  for (const auto& [argument, bytes] : cases) {
    ResetRunSettings();
    runSettings.quietLevel = 0;
    Parse({"+B", argument, std::string("-B") + argument});
    EXPECT_EQ(runSettings.minSize, bytes) << argument;
    EXPECT_EQ(runSettings.maxSize, bytes) << argument;
  }
}

struct TimeCase {
  std::vector<std::string> words;
  int row;
  int column;
  const char* expected;
};

TEST_F(OptionParserTest, ChoosesTheTimeRowByTheLetterAfterT) {
  const TimeCase cases[] = {
      {{"+TAug-12"}, TIME_MODIFIED, LIMIT_AFTER, "1996-Aug-12 00:00:00"},
      {{"+Taug-12"}, TIME_MODIFIED, LIMIT_AFTER, "1996-Aug-12 00:00:00"},
      {{"+Tapr"}, TIME_MODIFIED, LIMIT_AFTER, "1996-Apr-20 00:00:00"},
      {{"+Ta95"}, TIME_ACCESSED, LIMIT_AFTER, "1995-Nov-20 00:00:00"},
      {{"-Ta", "1:2"}, TIME_ACCESSED, LIMIT_BEFORE, "1996-Nov-20 01:02:00"},
      {{"+Tc", "95"}, TIME_CREATED, LIMIT_AFTER, "1995-Nov-20 00:00:00"},
      {{"-Tc8-12"}, TIME_CREATED, LIMIT_BEFORE, "1996-Aug-12 00:00:00"},
      {{"-Tm95"}, TIME_MODIFIED, LIMIT_BEFORE, "1995-Nov-20 00:00:00"},
      {{"-TMAY"}, TIME_MODIFIED, LIMIT_BEFORE, "1996-May-20 00:00:00"},
      {{"+Tmar"}, TIME_MODIFIED, LIMIT_AFTER, "1996-Mar-20 00:00:00"},
      {{"+T", "+60"}, TIME_MODIFIED, LIMIT_AFTER, "1996-Sep-21 00:00:00"},
      {{"+T", "-12"}, TIME_MODIFIED, LIMIT_AFTER, "1996-Nov-12 00:00:00"},
      {{"+Tm1", "+Tm2"}, TIME_MODIFIED, LIMIT_AFTER, "1996-Nov-02 00:00:00"},
  };
  for (const TimeCase& c : cases) {
    ResetRunSettings();
    runSettings.quietLevel = 0;
    Parse(c.words);
    for (int row = 0; row < 3; ++row) {
      for (int column = 0; column < 2; ++column) {
        std::uint32_t value = runSettings.timeLimits[row][column];
        if (row == c.row && column == c.column)
          EXPECT_EQ(FormatLocalTime(value, "%Y-%b-%d %T"), c.expected) << ::testing::PrintToString(c.words);
        else
          EXPECT_EQ(value, 0u) << ::testing::PrintToString(c.words) << " row " << row << " column " << column;
      }
    }
  }
}

TEST_F(OptionParserTest, ChangesDirectoryWhileParsing) {
  std::filesystem::create_directories(temp_ / "sub/deeper/sub");
  Parse({"a/x", "-C", "sub\\deeper\\", "b/y", "-o", "out", "-Csub", "c/z"});
  EXPECT_EQ(runSettings.targets, (NameList{temp_ / "a/x", temp_ / "sub/deeper/b/y", temp_ / "sub/deeper/sub/c/z"}));
  EXPECT_EQ(runSettings.outputName, temp_ / "sub/deeper/out");
  EXPECT_EQ(CurrentDirectory(), temp_ / "sub/deeper/sub");
}

TEST_F(OptionParserTest, MakesTheOutputNameAFullPath) {
  std::filesystem::create_directories(temp_ / "sub");
  std::filesystem::create_directory_symlink(temp_ / "sub", temp_ / "link");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-o", "out.txt"}, temp_ / "out.txt"},
      {{"-o-x"}, temp_ / "-x"},
      {{"-o", "sub\\..\\sub/o"}, temp_ / "sub/o"},
      {{"-o", "link/o"}, temp_ / "sub/o"},
      {{"-o", temp_ / "sub/o"}, temp_ / "sub/o"},
  };
  for (const auto& [words, fullPath] : cases) {
    ResetRunSettings();
    Parse(words);
    EXPECT_EQ(runSettings.outputName, fullPath) << ::testing::PrintToString(words);
    EXPECT_EQ(runSettings.outputStream, nullptr);
    EXPECT_EQ(runSettings.outputOnly, 1);
  }
  Parse({"-o", "-"});
  EXPECT_EQ(runSettings.outputStream, stdout);
  EXPECT_EQ(runSettings.outputName, "");
}

// End to end: the messages and exit codes of the binary.

struct ErrorCase {
  std::vector<std::string> args;
  int status;
  std::string err;
};

RunResult RunIn(const TempDir& dir, const std::vector<std::string>& args) {
  RunOptions options;
  options.cwd = dir.path();
  return RunBinary(args, options);
}

std::string Switch(const std::string& message) {
  return "\n**ERROR 1 - COMMAND/SWITCH (-? for help): " + message + "\n";
}

TEST(OptionParserBinaryTest, ReportsBadOptions) {
  TempDir temp;
  std::filesystem::create_directories(temp / "dir");
  WriteFile(temp / "file", "");
  const ErrorCase cases[] = {
      {{"-z", ":", "x"}, 1, Switch("z")},
      {{"-qz5", ":", "x"}, 1, Switch("z5")},
      {{"-Q-", ":", "x"}, 1, Switch("-")},
      {{"+h", ":", "x"}, 1, Switch("h")},
      {{"+r", ":", "x"}, 1, Switch("r")},
      {{"%lq", ":", "x"}, 1, Switch("q")},
      {{"-z", "-?"}, 1, Switch("z")},
      {{"-C"}, 1, Switch("-C Missing argument!")},
      {{"-C", ":x"}, 1, Switch("-C Missing argument!")},
      {{"-e"}, 1, Switch("-e Missing argument!")},
      {{"-e-", ":"}, 1, Switch("-e Missing argument!")},
      {{"-o"}, 1, Switch("-o Missing argument!")},
      {{"-x"}, 1, Switch("-x Missing argument!")},
      {{"-@", ":foo"}, 1, Switch("-@ Missing argument!")},
      {{"-B", ":", "x"}, 1, Switch("-B Missing argument!")},
      {{"+B"}, 1, Switch("+B Missing argument!")},
      {{"-T", ":", "x"}, 1, Switch("-T Missing argument!")},
      {{"-qq", "+Tc"}, 1, Switch("+T Missing argument!")},
      {{"-qq", "+T1969", ":", "x"}, 1, Switch("+T Wrong argument!")},
      {{"-qq", "-T2107", ":", "x"}, 1, Switch("-T Wrong argument!")},
      {{"-qq", "+T1-2-3-4", ":", "x"}, 1, Switch("Invalid date/time!")},
      {{"-qq", "+Tap", ":", "x"}, 1, Switch("Invalid date/time!")},
      {{"-e", "NOVALUE", ":", "x"}, 1, Switch("-e setting without '=': NOVALUE")},
      {{"-e", "A=1", "*.c", ":", "x"}, 1, Switch("-e setting without '=': *.c")},
      {{"-C", "missing", ":", "x"}, 7, "\n**ERROR 7 - Execution: Unable to change dir\n"},
      {{"-Cdir/missing", ":", "x"}, 7, "\n**ERROR 7 - Execution: Unable to change dir\n"},
      {{"-o", "missing/out", ":", "x"}, 6, "\n**ERROR 6 - NAME: in -o\n"},
      {{"-o", "", ":", "x"}, 6, "\n**ERROR 6 - NAME: in -o\n"},
      {{"-o", "file/out", ":", "x"}, 6, "\n**ERROR 6 - NAME: in -o\n"},
      {{"@", ":", "x"}, 2, "\n**ERROR 2 - OPEN: List file name was not given!\n"},
      {{"-x", "@", ":", "x"}, 2, "\n**ERROR 2 - OPEN: List file name was not given!\n"},
      {{"@missing", ":", "x"}, 2, "\n**ERROR 2 - OPEN: missing\n"},
  };
  for (const ErrorCase& c : cases) {
    RunResult result = RunIn(temp, c.args);
    EXPECT_EQ(result.status, c.status) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.err, c.err) << ::testing::PrintToString(c.args);
  }
}

TEST(OptionParserBinaryTest, ShowsHelp) {
  TempDir temp;
  RunResult none = RunIn(temp, {});
  EXPECT_EQ(none.status, 0);
  EXPECT_NE(none.out, "");
  EXPECT_EQ(none.err, "");
  // The long help ends the parse: the z is never reported.
  RunResult help = RunIn(temp, {"-?-", "-z"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err.find("ERROR"), std::string::npos);
  EXPECT_GT(help.out.size(), none.out.size());
}

TEST(OptionParserBinaryTest, EchoesLimitsBeforeTheBanner) {
  TempDir temp;
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"+B", "1k"}, "Minimum size = 1024\n"},
      {{"-B2MB"}, "Maximum size = 2097152\n"},
      {{"+B3000m"}, "Minimum size = 3145728000\n"},
      {{"-q", "+B1k"}, "Minimum size = 1024\n"},
      {{"+T1997-Mar-1"}, "Modified AFTER: 1997-Mar-01 Sat 00:00:00\n"},
      {{"-Ta", "Aug-12-1997"}, "Accessed BEFORE: 1997-Aug-12 Tue 00:00:00\n"},
      {{"+Tc97-3-1;12:5"}, "Created AFTER: 1997-Mar-01 Sat 12:05:00\n"},
  };
  for (const auto& [options, echo] : cases) {
    std::vector<std::string> args{"-o", "-"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {":", "@x"});
    RunResult result = RunIn(temp, args);
    EXPECT_EQ(result.status, 0) << echo;
    EXPECT_EQ(result.out.substr(0, echo.size()), echo) << echo;
    EXPECT_NE(result.out.find("\nx\n"), std::string::npos) << echo;
  }
  // The echo happens while parsing: only a -q before it silences it.
  EXPECT_EQ(RunIn(temp, {"-qq", "+B1k", "+T1997-3-1", "-o", "-", ":", "@x"}).out, "x\n");
  EXPECT_EQ(RunIn(temp, {"+B1k", "+T1997-3-1", "-qq", "-o", "-", ":", "@x"}).out,
            "Minimum size = 1024\nModified AFTER: 1997-Mar-01 Sat 00:00:00\nx\n");
}

TEST(OptionParserBinaryTest, RunsOncePerTargetGiven) {
  TempDir temp;
  WriteFile(temp / "list", "  a b.txt \n\n\"c d.txt\"\n");
  WriteFile(temp / "empty", "\n   \n");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"a", "b"}, "a\nb\n"},
      {{"@list", "z"}, "a b.txt\nc d.txt\nz\n"},
      {{"-@", "-foo"}, "-foo\n"},
      // A list file without names gives targets all the same: nothing runs.
      {{"@empty"}, ""},
      {{}, "\n"},
  };
  for (const auto& [targets, out] : cases) {
    std::vector<std::string> args{"-qq", "-t", "-o", "-"};
    args.insert(args.end(), targets.begin(), targets.end());
    args.insert(args.end(), {":", "@%f"});
    RunResult result = RunIn(temp, args);
    EXPECT_EQ(result.status, 0) << out;
    EXPECT_EQ(result.out, out);
  }
}

TEST(OptionParserBinaryTest, ExportsSettings) {
  TempDir temp;
  RunResult result = RunIn(temp, {"-e", "A=1", "-e-", "B=%f", "C=%f", "-e", "D=%f", "-t", "-o", "-", "n.c", ":", "@x"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find(" Exported: A=1\n Exported: B=%f\n Exported: C=%f\n Exported: D=n.c\nx\n"),
            std::string::npos)
      << result.out;
  RunResult shell = RunIn(temp, {"-qq", "-e", "A=1", "-e", "A=2", ":", "@sh", "-c", "echo $A"});
  EXPECT_EQ(shell.out, "2\n");
}

TEST(OptionParserBinaryTest, ChangesDirectoryBeforeReadingLaterNames) {
  TempDir temp;
  WriteFile(temp / "sub/deeper/list", "from list\n");
  RunResult result = RunIn(temp, {"-qq", "-C", "sub\\deeper", "-t", "-o", "out", "@list", ":", "@%f"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadFile(temp / "sub/deeper/out"), "from list\n");
  RunResult dashFile = RunIn(temp, {"-qq", "-o-x", ":", "@x"});
  EXPECT_EQ(dashFile.status, 0) << dashFile.err;
  EXPECT_EQ(ReadFile(temp / "-x"), "x\n");
}

}  // namespace
