/*
 * Tests the help texts at two levels. The first tests call the help functions directly and collect
 * what they append to a string; the later ones run the built program and check its status, both
 * output streams and what a pager received. Both levels compare against the same expected files
 * once the banner, which carries a varying build stamp, has been checked and cut off. Tests that
 * involve a pager let it write into a temporary directory, so the file's content, or its absence,
 * shows whether the pager ran.
 */
#include "driver/help.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cmdall_version.h"
#include "common/fatal_error.h"
#include "driver/driver.h"
#include "fakes.h"
#include "test_support.h"

namespace {

/// An expected help text, as the user sees it when the program is `cmdall`.
std::string Expected(const std::string& name) { return ReadFile(std::string(CMDALL_TEST_DATA) + "/help/" + name); }

/// What `-?` shows after the banner: options, macros, return codes, credit.
std::string ExpectedLongHelp() {
  // The order is part of the check, since the pieces are joined and compared as one string.
  // ShowLongHelp gives just the first two; the return codes and the credit are added by a whole
  // run.
  return Expected("options.txt") + Expected("macros.txt") + Expected("return_codes.txt") +
         "\ncmdall: run a command for every matching file.";
}

/// True when `text` starts with a build date like "Nov  6 1997".
bool StartsWithBuildDate(std::string_view text) {
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // The size test comes first so that the indexing stays in range. In "Nov  6 1997" the day takes
  // places 4 and 5, padded with a blank below 10, and the year takes places 7 to 10. Month names
  // are not checked, just their letter shape.
  return text.size() >= 11 && upper(text[0]) && lower(text[1]) && lower(text[2]) && text[3] == ' ' &&
         (text[4] == ' ' || (text[4] >= '1' && text[4] <= '3')) && digit(text[5]) && text[6] == ' ' &&
         std::all_of(text.begin() + 7, text.begin() + 11, digit);
}

/// Checks that `out` starts with the banner for `programPath` and gives the
/// rest; the build stamp varies, but it starts with a build date.
std::string AfterBanner(const std::string& out, const std::string& programPath = "cmdall") {
  std::string head = "\n" + programPath + "  Ver " CMDALL_VERSION " - Run a command - ";
  // The search starts behind the head because the head itself begins with a line break.
  std::size_t lineEnd = out.find('\n', head.size());
  // Testing the head first keeps substr from throwing on output shorter than the head. A blank
  // line must follow the banner, hence the two line breaks.
  bool found = out.rfind(head, 0) == 0 && StartsWithBuildDate(std::string_view(out).substr(head.size())) &&
               lineEnd != std::string::npos && out.compare(lineEnd, 2, "\n\n") == 0;
  if (!found) {
    // This failure does not stop the test: the caller gets the uncut text back, so its own
    // comparison then fails too.
    ADD_FAILURE() << "no banner at the start of:\n" << out.substr(0, 200);
    return out;
  }
  return out.substr(lineEnd + 2);
}

// Counts occurrences that do not overlap. `piece` must not be empty, because the search advances
// by its length.
int CountOf(const std::string& text, const std::string& piece) {
  int count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
  return count;
}

/// The text `show` appends to the text it is given.
template <typename Show>
std::string Captured(Show show) {
  std::string text;
  show(text);
  return text;
}

// The placeholder stands out in the produced text, so insertions of the name can be counted and
// replaced. The path differs from the name to show that the banner uses the path.
const ProgramName kProgram{"/opt/bin/@NAME@", "@NAME@"};

std::string ShortHelp() {
  return Captured([](std::string& text) { ShowShortHelp(text, kProgram); });
}

std::string LongHelp(bool macros) {
  return Captured([macros](std::string& text) { ShowLongHelp(text, kProgram, macros); });
}

class HelpTest : public ::testing::Test {};

TEST_F(HelpTest, TextsHaveTheDesignedShape) {
  std::string shortText = AfterBanner(ShortHelp(), "/opt/bin/@NAME@");
  std::string optionsText = AfterBanner(LongHelp(false), "/opt/bin/@NAME@");
  std::string longText = AfterBanner(LongHelp(true), "/opt/bin/@NAME@");
  // An assertion that ends the test, because the substr below needs a long text at least as long
  // as the options text.
  ASSERT_EQ(longText.compare(0, optionsText.size(), optionsText), 0) << "the macro text follows the options text";
  std::string macroText = longText.substr(optionsText.size());
  std::string returnCodes = Captured(ShowReturnCodes);

  struct Shape {
    const char* name;
    // Refers to the strings above, which outlive the table.
    const std::string& text;
    int lineBreaks;
    int programNames;
    const char* begins;
  };
  const Shape shapes[] = {
      {"short", shortText, 22, 1, "Syntax:"},
      {"options", optionsText, 84, 3, "Syntax:"},
      {"macro", macroText, 165, 19, "\nMacro Codes"},
      {"return codes", returnCodes, 11, 0, "\nReturn Codes: (for single input)\n   0 - Successful Completion\n"},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const std::string& text = shape.text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), shape.lineBreaks);
    EXPECT_EQ(CountOf(text, "@NAME@"), shape.programNames) << "every %s is the program's name";
    EXPECT_EQ(text.rfind(shape.begins, 0), 0u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\t'), std::string::npos);
  }
  // Only one line of all ends in blanks: three of them.
  EXPECT_EQ(CountOf(shortText + optionsText + macroText, " \n"), 1);
  // This is the line that ends in blanks. Its three blanks count once above, as just the last of
  // them stands next to the line break.
  EXPECT_NE(macroText.find("@NAME@ -tq @file1 -x @file2 : cmd ...   \n"), std::string::npos);
  EXPECT_NE(macroText.find("   %%    % itself\n"), std::string::npos);
  EXPECT_NE(returnCodes.find("\n   8 - Help screen due to an error\n"), std::string::npos);
}

// The stamp is written by the build (from SOURCE_DATE_EPOCH or the time of
// configuring), in the banner's form: "Nov  6 1997 13:05:09".
TEST_F(HelpTest, BuildStampIsDateThenTime) {
  std::string_view stamp = BuildStamp();
  auto clock = [](char c) { return (c >= '0' && c <= '9') || c == ':'; };
  // The length is 11 for the date, 1 for the blank and 8 for the time. `clock` would accept a
  // colon at any place, so places 14 and 17 are pinned separately.
  bool shaped = StartsWithBuildDate(stamp) && stamp.size() == 20 && stamp[11] == ' ' && stamp[14] == ':' &&
                stamp[17] == ':' && std::all_of(stamp.begin() + 12, stamp.end(), clock);
  EXPECT_TRUE(shaped) << stamp;
}

TEST_F(HelpTest, TextsMatchTheExpectedFixtures) {
  auto asCmdall = [](std::string text) {
    // The search can resume at the same place because the replacement does not contain the
    // placeholder. Both are six characters long, so the columns of the text do not shift.
    for (std::size_t at = text.find("@NAME@"); at != std::string::npos; at = text.find("@NAME@", at))
      text.replace(at, 6, "cmdall");
    return text;
  };
  EXPECT_EQ(asCmdall(AfterBanner(ShortHelp(), "/opt/bin/@NAME@")), Expected("short.txt"));
  EXPECT_EQ(asCmdall(AfterBanner(LongHelp(true), "/opt/bin/@NAME@")), Expected("options.txt") + Expected("macros.txt"));
  EXPECT_EQ(Captured(ShowReturnCodes), Expected("return_codes.txt"));
  std::string credit = Captured(ShowCredit);
  EXPECT_FALSE(credit.empty());
  EXPECT_EQ(credit.find('\n'), std::string::npos) << "the credit is one line without a line break";
}

TEST_F(HelpTest, ErrorCodeEightShowsTheHelpThatTheFlagsAskFor) {
  TempDir dir;
  std::string paged = dir / "paged.txt";
  // The quotes keep the path one word for the shell that runs the pager.
  setenv("PAGER", ("cat > '" + paged + "'").c_str(), 1);
  FakeParserSystem parser;
  FakeCommandRunner runner;
  FakePrompt prompt;
  Cmdall cmdall(Services{parser, runner, prompt, TestStreams()});
  ::testing::internal::CaptureStderr();
  // With just the pager flag set, the help holds the options and the credit, without macros or
  // return codes.
  EXPECT_EQ(cmdall.EndWithError(FatalError(ReturnCode::kHelp, std::nullopt, HelpFlags{.pager = true})), 8);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\n**ERROR 8\n\n");
  // The environment belongs to the whole test process, so the variable must not stay set for later
  // tests.
  unsetenv("PAGER");
  EXPECT_EQ(AfterBanner(ReadFile(paged)), Expected("options.txt") + "\ncmdall: run a command for every matching file.");
}

/// Runs of the built program, each in a fresh directory.
class HelpRunTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, which gives each one its own directory.
  TempDir dir;
  RunOptions Options(std::map<std::string, std::string> env = {}) {
    RunOptions options;
    options.cwd = dir.path();
    options.env = std::move(env);
    return options;
  }
};

TEST_F(HelpRunTest, NoArgumentsShowTheShortHelp) {
  RunResult run = RunBinary({}, Options());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(AfterBanner(run.out), Expected("short.txt"));
  EXPECT_EQ(run.err, "");
}

TEST_F(HelpRunTest, LongHelpWithoutAPagerGoesToStandardOutput) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  };
  const std::string pagerCommand = "cat > '" + dir / "paged.txt" + "'";
  // An unset and an empty PAGER both mean no pager. A '-' after the option turns the pager off
  // even when PAGER names one that works.
  const Case cases[] = {
      {{"-?"}, {}},
      {{"-?"}, {{"PAGER", ""}}},
      {{"-?-"}, {{"PAGER", pagerCommand}}},
      {{"-h-"}, {{"PAGER", pagerCommand}}},
      {{"--help"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " PAGER=" + (c.env.empty() ? "<unset>" : c.env.begin()->second));
    RunResult run = RunBinary(c.args, Options(c.env));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(AfterBanner(run.out), ExpectedLongHelp());
    // The long help sends one line break to standard error wherever the text itself goes; the
    // short help sends none.
    EXPECT_EQ(run.err, "\n");
    // The shell creates the file as soon as it starts the command, even before any input arrives,
    // so a missing file proves that no pager ran.
    EXPECT_EQ(ReadFile(dir / "paged.txt"), "<missing>") << "no pager was started";
  }
}

TEST_F(HelpRunTest, PagerGetsTheWholeLongHelp) {
  for (const char* word : {"-?", "-h", "--help"}) {
    SCOPED_TRACE(word);
    // Each word gets its own file, so a file left by the previous round cannot satisfy the check.
    std::string paged = dir / (std::string("paged") + word + ".txt");
    RunResult run = RunBinary({word}, Options({{"PAGER", "cat > '" + paged + "'"}}));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "\n");
    EXPECT_EQ(AfterBanner(ReadFile(paged)), ExpectedLongHelp());
  }
}

TEST_F(HelpRunTest, APagerThatCannotBeFoundLeavesTheHelpOnStandardOutput) {
  WriteFile(dir / "plain", "#!/bin/sh\ncat > paged.txt\n");  // not executable
  // The command word may follow blanks, as in "  nosuchpager -R", or end at a redirection without
  // a blank, as in "nosuchpager>log".
  for (const std::string pager : {"/nonexistent", "nosuchpager", "  nosuchpager -R", "nosuchpager>log", "./plain"}) {
    SCOPED_TRACE(pager);
    RunResult run = RunBinary({"-?"}, Options({{"PAGER", pager}}));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(AfterBanner(run.out), ExpectedLongHelp());
    EXPECT_EQ(run.err, "\n");
    // The script would write this file into its working directory if it were run after all.
    EXPECT_EQ(ReadFile(dir / "paged.txt"), "<missing>");
  }
}

TEST_F(HelpRunTest, PagerThatQuitsEarlyEndsTheHelpQuietly) {
  // "yes | head" also shows that the pager starts with the default SIGPIPE
  // action: ignored, yes would complain about a broken pipe.
  for (const char* pager : {"true", "head -c1 >/dev/null", "exit 3", "yes | head -n1 >/dev/null"}) {
    SCOPED_TRACE(pager);
    RunResult run = RunBinary({"--help"}, Options({{"PAGER", pager}}));
    // The pager's own status is not passed on: "exit 3" still gives 0. As a shell builtin, exit
    // also counts as a pager that was found, so nothing falls back to standard output.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "\n");
  }
}

TEST_F(HelpRunTest, ProgramNameAndPathComeFromArgumentZero) {
  RunOptions options = Options();
  options.argv0 = "/opt/tools/spawn.exe";
  RunResult run = RunBinary({"--help"}, options);
  EXPECT_EQ(run.status, 0);
  // The banner keeps the directory but drops ".exe", while the syntax line and the examples use
  // the bare name.
  std::string text = AfterBanner(run.out, "/opt/tools/spawn");
  EXPECT_EQ(text.rfind("Syntax: spawn [options] [targets] [-x exclude_names] : [@]command [args]\n", 0), 0u);
  EXPECT_NE(text.find("\n       spawn -qq * : echo %##: %f\n"), std::string::npos);
}

TEST_F(HelpRunTest, VersionIsNameNumberAndLicence) {
  RunResult run = RunBinary({"--version"}, Options());
  EXPECT_EQ(run.status, 0);
  // There is no banner here, so the whole output is compared directly.
  EXPECT_EQ(run.out, "cmdall " CMDALL_VERSION "\nLicense MIT: the cmdall authors.\n");
  EXPECT_EQ(run.err, "");
}

}  // namespace
