// Hostile file names through the built binary: every way a name reaches a
// command delivers exactly that name, and nothing in a name ever runs.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using namespace std::string_literals;

/// One name of each kind a shell or the argument split would read as syntax.
const std::vector<std::string>& HostileNames() {
  static const std::vector<std::string> names = {
      "a b",
      "a\tb",
      "a\nb",
      "it's",
      "q\"uote",
      "back\\slash",
      "a$b",
      "x$(touch PWNED)",
      "`touch PWNED`",
      "a;touch PWNED",
      "a&b",
      "a|b",
      "a<b",
      "a>b",
      "a*b",
      "a?b",
      "a[b",
      "#a",
      "~a",
      "-a",
      "a\xFF\xFE b",
      std::string(127, 'a') + " " + std::string(127, 'b'),
      "'\"\\$`\n; x",
  };
  return names;
}

/// The shells of this system that the table runs through.
std::vector<std::string> Shells() {
  std::vector<std::string> shells;
  for (const char* shell : {"/bin/sh", "/bin/dash", "/bin/bash", "/usr/bin/zsh", "/bin/ksh", "/usr/bin/fish"})
    if (std::filesystem::exists(shell)) shells.push_back(shell);
  return shells;
}

/// A directory holding one file of the name.
class NamedFile {
 public:
  explicit NamedFile(const std::string& name) : name_(name) { WriteFile(dir_ / name, ""); }

  RunResult Run(std::vector<std::string> command, const std::string& shell = "/bin/sh") const {
    std::vector<std::string> args{"-qq", "*", ":"};
    args.insert(args.end(), command.begin(), command.end());
    return RunOptionsFor(shell, args);
  }

  RunResult RunOptionsFor(const std::string& shell, const std::vector<std::string>& args) const {
    RunOptions options;
    options.cwd = dir_.path();
    options.env["SHELL"] = shell;
    return RunBinary(args, options);
  }

  /// Only the one file is there: nothing the name says was run.
  bool Untouched() const {
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      (void)entry;
      ++entries;
    }
    return entries == 1 && !std::filesystem::exists(dir_ / "PWNED");
  }

  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string name_;
};

std::string Printable(const std::string& name) { return ::testing::PrintToString(name); }

TEST(NamesE2eTest, ListingShowsEachNameAsItIs) {
  for (const std::string& name : HostileNames()) {
    NamedFile file(name);
    RunResult result = file.RunOptionsFor("/bin/sh", {"-qq", "-o", "-", "*", ":", "@%F"});
    EXPECT_EQ(result.status, 0) << Printable(name) << result.err;
    EXPECT_EQ(result.out, file.path() + "/" + name + "\n") << Printable(name);
    EXPECT_TRUE(file.Untouched()) << Printable(name);
  }
}

TEST(NamesE2eTest, DirectStartGetsEachNameAsOneArgument) {
  for (const std::string& name : HostileNames()) {
    NamedFile file(name);
    for (const std::vector<std::string>& command : {std::vector<std::string>{"@printf", "[%s]\\n", "%f"},
                                                    std::vector<std::string>{"@printf", "[%s]\\n", "\"%f\""},
                                                    std::vector<std::string>{"@printf", "[%s]\\n", "<%f>"}}) {
      RunResult result = file.Run(command);
      std::string expected = command[2] == "<%f>" ? "[<" + name + ">]\n" : "[" + name + "]\n";
      EXPECT_EQ(result.status, 0) << Printable(name) << result.err;
      EXPECT_EQ(result.out, expected) << Printable(name) << " " << command[2];
    }
    EXPECT_TRUE(file.Untouched()) << Printable(name);
  }
}

TEST(NamesE2eTest, ShellsReceiveEachNameUnquotedInDoubleAndInSingleQuotes) {
  const std::vector<std::vector<std::string>> commands = {
      {"printf", "'[%s]\\n'", "%f"},
      // One word: the design's split leaves the escaped quotes in the line.
      {"printf '[%s]\\n' \\\"%f\\\""},
      {"printf", "'[%s]\\n'", "'%f'"},
      {"printf", "'[%s]\\n'", "x%f\"\"y"},
  };
  for (const std::string& shell : Shells()) {
    for (const std::string& name : HostileNames()) {
      NamedFile file(name);
      for (const std::vector<std::string>& command : commands) {
        RunResult result = file.Run(command, shell);
        std::string expected = command.back() == "x%f\"\"y" ? "[x" + name + "y]\n" : "[" + name + "]\n";
        EXPECT_EQ(result.status, 0) << shell << " " << Printable(name) << result.err;
        EXPECT_EQ(result.out, expected) << shell << " " << Printable(name) << " " << command.back();
        EXPECT_EQ(result.err, "") << shell << " " << Printable(name);
      }
      EXPECT_TRUE(file.Untouched()) << shell << " " << Printable(name);
    }
  }
}

TEST(NamesE2eTest, WrittenShellCommandsGiveShTheName) {
  for (const std::string& name : HostileNames()) {
    NamedFile file(name);
    // The last word, and what sh prints for it. The text is written as
    // designed, so the escaped quotes meant for the design's split are
    // literal quotes for sh.
    const std::pair<std::string, std::string> commands[] = {
        {"%f", "[" + name + "]\n"},
        {"'%f'", "[" + name + "]\n"},
        {"\"%f\"", "[" + name + "]\n"},
        {"\\\"%f\\\"", "[\"" + name + "\"]\n"},
    };
    for (const auto& [last, expected] : commands) {
      RunResult written = file.RunOptionsFor("/bin/sh", {"-qq", "-o", "-", "*", ":", "printf", "'[%s]\\n'", last});
      ASSERT_EQ(written.status, 0) << Printable(name) << written.err;
      const std::string prefix = "sh -c ";
      ASSERT_TRUE(written.out.starts_with(prefix)) << written.out;
      ASSERT_TRUE(written.out.ends_with("\n")) << written.out;
      std::string body = written.out.substr(prefix.size(), written.out.size() - prefix.size() - 1);
      RunOptions options;
      options.cwd = file.path();
      options.program = "/bin/sh";
      options.argv0 = "sh";
      RunResult result = RunBinary({"-c", body}, options);
      EXPECT_EQ(result.out, expected) << Printable(name) << " " << Printable(body);
    }
    EXPECT_TRUE(file.Untouched()) << Printable(name);
  }
}

TEST(NamesE2eTest, PlacesThatCannotBeQuotedAreRefused) {
  NamedFile file("x$(touch PWNED)");
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"echo", "$(echo", "%f)"}, std::vector<std::string>{"echo", "`echo", "%f`"},
        std::vector<std::string>{"echo", "${X:-%f}"}, std::vector<std::string>{"echo", "$%f"}}) {
    RunResult result = file.Run(command);
    EXPECT_EQ(result.status, 0) << command[1];
    EXPECT_EQ(result.out, "") << command[1];
    EXPECT_EQ(result.err, "cmdall: " + file.path() + "/x$(touch PWNED): cannot be passed to the shell safely\n")
        << command[1];
  }
  // The name of the program as started.
  RunOptions options;
  options.cwd = file.path();
  options.env["SHELL"] = "/bin/csh";
  options.argv0 = "/opt/bin/runall";
  RunResult result = RunBinary({"-qq", "*", ":", "echo", "%f"}, options);
  EXPECT_EQ(result.err, "runall: " + file.path() + "/x$(touch PWNED): cannot be passed to the shell safely\n");
  EXPECT_TRUE(file.Untouched());
}

}  // namespace

// A listing of only literals and parts of the name is written straight from
// the name, and a listing with dates and sizes skips the rest of a target's
// steps; an unset variable adds nothing to the line but takes the general
// path. Both give the general path's bytes for every kind of name, in the
// tree and from its parent, on one thread and on several.
TEST(NamesE2eTest, ListingsThatSkipTheGeneralPathWriteItsBytes) {
  TempDir dir;
  std::vector<std::string> names = HostileNames();
  names.insert(names.end(), {"plain.txt", "noext", "empty.", ".hidden", ".a.b", "a..b", "\xC3\xA9t\xC3\xA9.d\xC3\xA9",
                             "a.b\\c.d", "x\\", "100%.%F"});
  for (const std::string& name : names) {
    WriteFile(dir / ("tree/" + name), "");
    WriteFile(dir / ("tree/sub.d/" + name), std::string(200000, 'x'));
    WriteFile(dir / ("tree/.dot/a b/" + name), "12345");
  }
  const std::string general = "%(CMDALL_UNSET_IN_THIS_TEST)";
  for (const std::string& command :
       {"@%F"s, "@%d%p|%P|%n|%e|%f|%F"s, "@%T %mB %r%f"s, "@%R|%r|%p|%t|%B|%-12.|%3 |%F"s, "@-"s}) {
    for (const std::string& jobs : {"-j1"s, "-j4"s}) {
      for (const auto& [cwd, target] : {std::pair{dir.path(), "tree/*"s}, std::pair{dir / "tree", "*"s}}) {
        RunOptions options;
        options.cwd = cwd;
        RunResult fast = RunBinary({"-qq", jobs, "-r", "-o", "-", target, ":", command}, options);
        RunResult slow = RunBinary({"-qq", jobs, "-r", "-o", "-", target, ":", command + general}, options);
        SCOPED_TRACE(command + " " + jobs + " " + target);
        EXPECT_EQ(fast.status, 0) << fast.err;
        EXPECT_EQ(slow.status, 0) << slow.err;
        EXPECT_EQ(fast.err, slow.err);
        EXPECT_EQ(fast.out, slow.out);
        EXPECT_GT(fast.out.size(), 3 * names.size());
      }
    }
  }
}

// A line longer than an expansion may be ends the run as the general path
// ends it, whichever path the listing takes.
TEST(NamesE2eTest, ListingsThatSkipTheGeneralPathRefuseTooLongLines) {
  TempDir dir;
  WriteFile(dir / "short", "");
  WriteFile(dir / std::string(200, 'n'), "");
  const std::string longText(130900, 'x');
  std::string manyNames = "@";
  for (int i = 0; i < 600; ++i) manyNames += "%F";
  for (const std::string& command : {"@" + longText + "%F"s, "@" + longText + "%T %F"s, manyNames}) {
    RunOptions options;
    options.cwd = dir.path();
    RunResult fast = RunBinary({"-qq", "-o", "-", "*", ":", command}, options);
    RunResult slow = RunBinary({"-qq", "-o", "-", "*", ":", command + "%(CMDALL_UNSET_IN_THIS_TEST)"}, options);
    SCOPED_TRACE(command.substr(0, 20));
    EXPECT_EQ(fast.status, slow.status);
    EXPECT_NE(fast.status, 0);
    EXPECT_EQ(fast.out, slow.out);
    EXPECT_EQ(fast.err, slow.err);
  }
}
