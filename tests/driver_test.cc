/*
 * Checks how typed words become the command that is started. The fixture's tests call the driver's
 * functions directly with the shell held in `sh` or with tables of cases, while the DriverRun
 * tests start the program through RunBinary in a temporary directory and compare its output and
 * exit status. The test of PrependEnvArguments changes this process's own environment, so its
 * steps depend on their order and end with the variable removed.
 */
#include "driver/driver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "test_support.h"

namespace {

class DriverTest : public ::testing::Test {
 protected:
  const Shell sh{"sh", {"-c"}, "", QuotingRulesOf("sh", false)};
};

struct TemplateCase {
  std::vector<std::string> words;
  std::string commandTemplate;
  // Zero also stands for a command started directly: the loop expects viaShell exactly when this
  // is not 0.
  int prefixLength;
};

TEST_F(DriverTest, BuildsTheCommandTemplate) {
  // The first word is the program's own name and does not appear in the text. One leading '@' is
  // dropped and the rest is joined with blanks, so "@diff", "e:%f", "%f" gives "diff e:%f %f". An
  // empty word ahead of "dir" leaves no extra blank behind.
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
    CommandText text = BuildCommandTemplate(c.words, sh);
    EXPECT_EQ(text.text, c.commandTemplate) << c.words.back();
    EXPECT_EQ(text.shellPrefixLength, static_cast<std::size_t>(c.prefixLength)) << c.words.back();
    EXPECT_EQ(text.viaShell, c.prefixLength != 0) << c.words.back();
  }
}

TEST_F(DriverTest, RefusesACommandOverTheLimit) {
  // The '@' does not count: the word has 131072 characters but the text 131071, which just fits.
  // Adding "y" brings a blank and a letter, 131073 in all, and must throw.
  std::vector<std::string> words{"cmdall", "@" + std::string(131071, 'x')};
  EXPECT_EQ(BuildCommandTemplate(words, sh).text.size(), 131071u);
  words.push_back("y");
  try {
    BuildCommandTemplate(words, sh);
    ADD_FAILURE() << "a command over the limit was taken";
  } catch (const FatalError& error) {
    EXPECT_EQ(error.code(), ReturnCode::kCommandSwitch);
    EXPECT_EQ(error.message(), "Command too long: more than 131071 characters!");
  }
}

TEST_F(DriverTest, ChoosesTheShellAndItsSwitch) {
  struct ShellCase {
    const char* comspec;
    const char* shell;
    const char* name;
    const char* switchWords;
    const char* path;  // started by this path; empty: looked up along PATH
  };
  // The first value wins unless it is missing or empty, then the second, then plain "sh". The name
  // is what follows the last '/' or '\', with its case kept. The path is filled where the value
  // holds a '/', as in "/opt/4dos", and stays empty for "bash" and for the backslash path.
  const ShellCase cases[] = {
      {nullptr, "/bin/sh", "sh", "-c", "/bin/sh"},
      {nullptr, "/usr/bin/ZSH", "ZSH", "-c", "/usr/bin/ZSH"},
      {"c:\\os2\\CMD.EXE", "/bin/sh", "CMD.EXE", "/s /c", ""},
      {"/opt/4dos", nullptr, "4dos", "/c", "/opt/4dos"},
      {nullptr, nullptr, "sh", "-c", ""},
      {nullptr, "bash", "bash", "-c", ""},
      // Set to nothing is not set.
      {"", "/bin/bash", "bash", "-c", "/bin/bash"},
      {"", "", "sh", "-c", ""},
  };
  auto given = [](const char* value) { return value ? std::optional<std::string>(value) : std::nullopt; };
  for (const ShellCase& c : cases) {
    Shell shell = ChooseShell(given(c.comspec), given(c.shell));
    EXPECT_EQ(shell.name, c.name);
    std::string switchWords;
    for (const std::string& word : shell.switchWords) switchWords += (switchWords.empty() ? "" : " ") + word;
    EXPECT_EQ(switchWords, c.switchWords);
    EXPECT_EQ(shell.path, c.path) << c.shell;
  }
}

TEST_F(DriverTest, PrependsTheOptionVariable) {
  std::vector<std::string> words{"cmdall", "-q", ":", "x"};
  setenv("CMDALL_TEST_OPT", R"(-x "a b" -)", 1);
  PrependEnvArguments(words, "CMDALL_TEST_OPT");
  // The variable's words go between the program name and the typed arguments, and the quoted part
  // stays one word without its quotes.
  EXPECT_EQ(words, (std::vector<std::string>{"cmdall", "-x", "a b", "-", "-q", ":", "x"}));

  std::vector<std::string> unchanged{"cmdall", "y"};
  // Blanks alone, an empty value and a variable that is not set must each add no word, not even an
  // empty one.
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
  // The directory is cut off at '/' or '\', the rest is put in upper case and OPT is appended:
  // "C:\BIN\Spawn.Exe" reads SPAWN.EXEOPT.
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
  // With the three above this makes 43 additions of 7, or 301 unlimited. The sum is 252 after the
  // 36th and stays at 255 from the 37th on.
  for (int i = 0; i < 40; ++i) sum = AddExitStatus(sum, 7);
  EXPECT_EQ(sum, 255);
  EXPECT_EQ(AddExitStatus(255, 0), 255);
}

}  // namespace
