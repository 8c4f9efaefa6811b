#include "driver/driver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "cmdline/run_settings.h"
#include "test_support.h"

namespace {

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRunSettings();
    runSettings.shellName = "sh";
    runSettings.shellSwitch = "-c";
  }
};

struct TemplateCase {
  std::vector<std::string> words;
  std::string commandTemplate;
  int prefixLength;
};

TEST_F(DriverTest, BuildsTheCommandTemplate) {
  const TemplateCase cases[] = {
      {{"cmdall", "", "dir", "/w"}, "sh -c dir /w", 6},
      {{"cmdall", "@diff", "e:%f", "%f"}, "diff e:%f %f", 0},
      {{"cmdall", "prog \"%f\" >> result.log"}, "sh -c \"prog \"%f\" >> result.log\"", 6},
      // A tab alone does not make a word quoted.
      {{"cmdall", "a\tb"}, "sh -c a\tb", 6},
      // A lone '@' starts directly, with the separator blank kept.
      {{"cmdall", "@", "x"}, " x", 0},
      {{"cmdall", "@"}, "", 0},
      {{"cmdall", "@@x"}, "@x", 0},
      {{"cmdall", "", ""}, "", 0},
  };
  for (const TemplateCase& c : cases) {
    BuildCommandTemplate(c.words);
    EXPECT_EQ(runSettings.commandTemplate, c.commandTemplate) << c.words.back();
    EXPECT_EQ(runSettings.shellPrefixLen, c.prefixLength) << c.words.back();
  }
}

TEST_F(DriverTest, RefusesACommandOverTheLimit) {
  std::vector<std::string> words{"cmdall", "@" + std::string(1023, 'x')};
  BuildCommandTemplate(words);
  EXPECT_EQ(runSettings.commandTemplate.size(), 1023u);
  words.push_back("y");
  EXPECT_EXIT(BuildCommandTemplate(words), ::testing::ExitedWithCode(1), "COMMAND/SWITCH");
}

TEST_F(DriverTest, ChoosesTheShellAndItsSwitch) {
  struct ShellCase {
    const char* comspec;
    const char* shell;
    const char* name;
    const char* switchWords;
  };
  const ShellCase cases[] = {
      {nullptr, "/bin/sh", "sh", "-c"},
      {nullptr, "/usr/bin/ZSH", "ZSH", "-c"},
      {"c:\\os2\\CMD.EXE", "/bin/sh", "CMD.EXE", "/s /c"},
      {"/opt/4dos", nullptr, "4dos", "/c"},
      {nullptr, nullptr, "sh", "-c"},
  };
  for (const ShellCase& c : cases) {
    c.comspec ? setenv("COMSPEC", c.comspec, 1) : unsetenv("COMSPEC");
    c.shell ? setenv("SHELL", c.shell, 1) : unsetenv("SHELL");
    runSettings.caseMode = 2;  // the shell is never letter-converted
    ChooseShell();
    EXPECT_EQ(runSettings.shellName, c.name);
    EXPECT_EQ(runSettings.shellSwitch, c.switchWords);
  }
  unsetenv("COMSPEC");
  setenv("SHELL", "/bin/sh", 1);
}

TEST_F(DriverTest, PrependsTheOptionVariable) {
  std::vector<std::string> words{"cmdall", "-q", ":", "x"};
  setenv("CMDALL_TEST_OPT", R"(-x "a b" -)", 1);
  PrependEnvArguments(words, "CMDALL_TEST_OPT");
  EXPECT_EQ(words, (std::vector<std::string>{"cmdall", "-x", "a b", "-", "-q", ":", "x"}));

  std::vector<std::string> unchanged{"cmdall", "y"};
  setenv("CMDALL_TEST_OPT", "   ", 1);
  PrependEnvArguments(unchanged, "CMDALL_TEST_OPT");
  setenv("CMDALL_TEST_OPT", "", 1);
  PrependEnvArguments(unchanged, "CMDALL_TEST_OPT");
  unsetenv("CMDALL_TEST_OPT");
  PrependEnvArguments(unchanged, "CMDALL_TEST_OPT");
  EXPECT_EQ(unchanged, (std::vector<std::string>{"cmdall", "y"}));
}

// The option variable is named after the program as started, extension
// included; VEDEDIZUD stands in only when that variable does not exist.
TEST(DriverRun, OptionVariableIsNamedAfterTheProgram) {
  struct VariableCase {
    const char* argv0;
    std::map<std::string, std::string> env;
    const char* out;
  };
  const VariableCase cases[] = {
      {"/opt/bin/cmdall.exe", {{"VEDEDIZUD", "-e V=ved -"}}, "[ved]\n"},
      {"/opt/bin/cmdall.exe", {{"CMDALL.EXEOPT", "-e V=exe -"}, {"VEDEDIZUD", "-e V=ved -"}}, "[exe]\n"},
      // Present but empty: nothing is prepended and VEDEDIZUD is not read.
      {"/opt/bin/cmdall.exe", {{"CMDALL.EXEOPT", ""}, {"VEDEDIZUD", "-e V=ved -"}}, "[]\n"},
      {"spawn", {{"SPAWNOPT", "-e V=spawn -"}, {"VEDEDIZUD", "-e V=ved -"}}, "[spawn]\n"},
      {"C:\\BIN\\Spawn.Exe", {{"SPAWN.EXEOPT", "-e V=win -"}}, "[win]\n"},
  };
  TempDir dir;
  for (const VariableCase& c : cases) {
    RunOptions options;
    options.cwd = dir.path();
    options.argv0 = c.argv0;
    options.env = c.env;
    RunResult result = RunBinary({"-qq", ":", "@sh", "-c", "echo [$V]"}, options);
    EXPECT_EQ(result.out, c.out) << c.argv0;
    EXPECT_EQ(result.status, 0);
  }
}

// -d alone stands for every directory here; -a alone runs once without a
// name; -d -t runs once for the name "*" as it stands.
TEST(DriverRun, DefaultTargetOfDirectoryRuns) {
  TempDir dir;
  WriteFile(dir / "file.c", "");
  WriteFile(dir / "one/x", "");
  WriteFile(dir / "two/y", "");
  struct DefaultCase {
    std::vector<std::string> args;
    const char* out;
  };
  const DefaultCase cases[] = {
      {{"-q", "-d", ":", "@echo", "[%f]"}, "[one]\n[two]\n\n TOTAL 2 files have been processed.\n"},
      {{"-q", "-a", ":", "@echo", "[%f]"}, "[]\n"},
      {{"-q", "-d", "-t", ":", "@echo", "[%f]"}, "[*]\n\n TOTAL 1 files have been processed.\n"},
  };
  for (const DefaultCase& c : cases) {
    RunOptions options;
    options.cwd = dir.path();
    RunResult result = RunBinary(c.args, options);
    EXPECT_EQ(result.out, c.out) << c.args[1] << " " << c.args[2];
    EXPECT_EQ(result.status, 0);
  }
}

TEST_F(DriverTest, ExitStatusIsTheSumSaturatedAt255) {
  int sum = 0;
  for (int i = 0; i < 3; ++i) sum = AddExitStatus(sum, 7);
  EXPECT_EQ(sum, 21);
  for (int i = 0; i < 40; ++i) sum = AddExitStatus(sum, 7);
  EXPECT_EQ(sum, 255);
  EXPECT_EQ(AddExitStatus(255, 0), 255);
}

}  // namespace
