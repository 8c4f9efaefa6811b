// Hostile file names through the built binary: every way a name reaches a
// command delivers exactly that name, and nothing in a name ever runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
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
      "a\ntouch PWNED #",
      "%self",
      "a%b c",
      "--checkpoint-action=exec=touch PWNED",
      "-n.txt",
      "x\xA5\\\"; touch PWNED; \"",
  };
  return names;
}

/// The shells of this system that the table runs through.
std::vector<std::string> Shells() {
  std::vector<std::string> shells;
  for (const char* shell : {"/bin/sh", "/bin/dash", "/bin/bash", "/bin/ksh", "/usr/bin/mksh", "/usr/bin/zsh",
                            "/usr/bin/yash", "/usr/bin/posh", "/usr/bin/fish"})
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

/// What a command receives for `name`: a name that begins with '-' and
/// starts a word comes as ./NAME, so that it is no option.
std::string Received(const std::string& name, bool startsWord) {
  return startsWord && name.starts_with("-") ? "./" + name : name;
}

/// Whether yash, which drops a line it cannot decode, is given `name`: the
/// tests run in the C locale, where no byte above 127 decodes.
bool YashReads(const std::string& name) {
  return std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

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
      std::string expected = command[2] == "<%f>" ? "[<" + name + ">]\n" : "[" + Received(name, true) + "]\n";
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
        std::string expected =
            command.back() == "x%f\"\"y" ? "[x" + name + "y]\n" : "[" + Received(name, true) + "]\n";
        std::string report;
        if (shell.ends_with("yash") && !YashReads(name)) {
          expected.clear();
          report = "cmdall: " + file.path() + "/" + name + ": cannot be passed to the shell safely\n";
        }
        EXPECT_EQ(result.status, 0) << shell << " " << Printable(name) << result.err;
        EXPECT_EQ(result.out, expected) << shell << " " << Printable(name) << " " << command.back();
        EXPECT_EQ(result.err, report) << shell << " " << Printable(name);
      }
      EXPECT_TRUE(file.Untouched()) << shell << " " << Printable(name);
    }
  }
}

/// The names of the table in one directory: what a command reaches for
/// each of them, in the order the run takes them.
class HostileDirectory {
 public:
  /// `names` in a directory, run in the environment `env` besides SHELL.
  explicit HostileDirectory(std::vector<std::string> names = HostileNames(),
                            std::map<std::string, std::string> env = {})
      : names_(std::move(names)), env_(std::move(env)) {
    for (const std::string& name : names_) WriteFile(dir_ / ("names/" + name), "");
    RunOptions options;
    options.cwd = dir_ / "names";
    options.env = env_;
    RunResult listed = RunBinary({"-qq", "-0", "-o", "-", "*", ":", "@%f"}, options);
    for (std::size_t start = 0; start < listed.out.size();) {
      std::size_t end = listed.out.find('\0', start);
      order_.push_back(listed.out.substr(start, end - start));
      start = end + 1;
    }
  }

  /// Runs cmdall on every name with `command` through `shell`; with
  /// `written`, writes the commands to a file outside the directory and
  /// runs that file with sh.
  RunResult Run(const std::string& shell, const std::vector<std::string>& command, bool written) const {
    std::vector<std::string> args{"-qq"};
    if (written) args.insert(args.end(), {"-o", dir_ / "out.lst"});
    args.insert(args.end(), {"*", ":"});
    args.insert(args.end(), command.begin(), command.end());
    RunOptions options;
    options.cwd = dir_ / "names";
    options.env = env_;
    options.env["SHELL"] = shell;
    RunResult run = RunBinary(args, options);
    // Nothing is written when every target was refused.
    if (!written || run.status != 0 || !std::filesystem::exists(dir_ / "out.lst")) return run;
    RunOptions sh = options;
    sh.program = "/bin/sh";
    sh.argv0 = "sh";
    RunResult script = RunBinary({dir_ / "out.lst"}, sh);
    script.err = run.err + script.err;
    std::filesystem::remove(dir_ / "out.lst");
    return script;
  }

  /// The directory that holds the names.
  std::string path() const { return dir_ / "names"; }

  /// The names, in the order the run takes them.
  const std::vector<std::string>& order() const { return order_; }

  /// Nothing but the names is there: nothing a name says was run.
  bool Untouched() const {
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "names")) {
      (void)entry;
      ++entries;
    }
    return entries == names_.size() && !std::filesystem::exists(dir_ / "PWNED") &&
           !std::filesystem::exists(dir_ / "names/PWNED");
  }

 private:
  std::vector<std::string> names_;
  std::map<std::string, std::string> env_;
  TempDir dir_;
  std::vector<std::string> order_;
};

// A script written by -o starts what the run starts: for commands typed as
// several words and as one, under every shell, sh running the file gives
// each program each name intact, and nothing in a name runs.
TEST(NamesE2eTest, WrittenScriptsStartWhatTheRunStarts) {
  struct Form {
    std::vector<std::string> command;
    std::string before, after;  ///< what the program prints around the name
    bool startsWord;            ///< the name starts a word of the line
  };
  const Form forms[] = {
      {{"printf", "'[%s]\\n'", "%f"}, "[", "]\n", true},
      {{"printf", "'[%s]\\n'", "\"%f\""}, "[", "]\n", true},
      {{"printf", "'[%s]\\n'", "'%f'"}, "[", "]\n", true},
      {{"printf", "'[%s]\\n'", "x%f\"\"y"}, "[x", "y]\n", false},
      // One word, as the design wraps it in quotes.
      {{"printf '[%s]\\n' %f"}, "[", "]\n", true},
      {{"printf '<%s>\\n' '%f'"}, "<", ">\n", true},
      {{"printf '[%s]\\n' \\\"%f\\\""}, "[", "]\n", true},
      {{"printf 'got: %s|\\n' \\\"x%f\\\""}, "got: x", "|\n", false},
  };
  HostileDirectory names;
  for (const std::string& shell : Shells()) {
    for (const Form& form : forms) {
      std::string expected, report;
      for (const std::string& name : names.order()) {
        if (shell.ends_with("yash") && !YashReads(name))
          report += "cmdall: " + names.path() + "/" + name + ": cannot be passed to the shell safely\n";
        else
          expected += form.before + Received(name, form.startsWord) + form.after;
      }
      RunResult run = names.Run(shell, form.command, false);
      RunResult script = names.Run(shell, form.command, true);
      SCOPED_TRACE(shell + " " + Printable(form.command.back()));
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, report);
      EXPECT_EQ(run.out, expected);
      EXPECT_EQ(script.status, 0) << script.err;
      EXPECT_EQ(script.err, report);
      EXPECT_EQ(script.out, expected);
      EXPECT_TRUE(names.Untouched());
    }
  }
}

// A template the shell cannot parse runs nothing of a name: no line end of
// a name stands raw in the line for a shell to go on reading at.
TEST(NamesE2eTest, ASyntaxErrorInTheTemplateRunsNoLineOfAName) {
  NamedFile file("a\ntouch PWNED #");
  for (const std::string& shell : Shells()) {
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"echo", "(", "%f"}, std::vector<std::string>{"echo", "(", "\"%f\""},
          std::vector<std::string>{"echo", "(", "'%f'"}, std::vector<std::string>{"echo ( %f"}}) {
      file.Run(command, shell);
      EXPECT_TRUE(file.Untouched()) << shell << " " << command.back();
    }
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

namespace {

/// Locales made for the test in a directory of its own (LOCPATH), as
/// localedef makes them from the system's sources; a locale that cannot be
/// made is left out.
class MadeLocales {
 public:
  /// Makes `source` with the character map `charmap` as `name`.
  bool Make(const std::string& source, const std::string& charmap, const std::string& name) {
    RunOptions options;
    options.cwd = dir_.path();
    options.program = "/usr/bin/localedef";
    options.argv0 = "localedef";
    if (!std::filesystem::exists(options.program)) return false;
    RunResult made = RunBinary({"-i", source, "-f", charmap, dir_ / name}, options);
    // localedef warns about some sources and still makes them.
    return std::filesystem::exists(dir_ / (name + "/LC_CTYPE"));
  }

  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
};

}  // namespace

// Random templates of quotes, escapes and separators around the name
// macros, typed as several words and as one: whatever a template makes of
// the line, nothing in a name runs, and the script -o writes gives what the
// run gives, output and reports alike, under every shell.
TEST(NamesE2eTest, RandomTemplatesRunNothingOfANameAndWriteWhatTheyRun) {
  const std::vector<std::string> pieces = {"%f", "%f", "%n%e", "\"%f\"", "'%f'", "x", "\\\"", "\"\"", "''", "\"",
                                           "'",  " ",  ";",    "\\\\",   "-",    "%F", "#",   "(",  ")"};
  HostileDirectory names({"a b", "it's", "q\"uote", "x$(touch PWNED)", "`touch PWNED`", "a;touch PWNED",
                          "a\ntouch PWNED #", "-n", "%self", "back\\slash", "'\"\\$`\n; touch PWNED"});
  std::mt19937 random(17);
  for (int round = 0; round < 12; ++round) {
    std::vector<std::string> words{"printf", "'[%s]\\n'"};
    const int count = 1 + static_cast<int>(random() % 3);
    for (int w = 0; w < count; ++w) {
      std::string word;
      const int length = 1 + static_cast<int>(random() % 4);
      for (int p = 0; p < length; ++p) word += pieces[random() % pieces.size()];
      if (word.find('%') == std::string::npos) word += "%f";
      words.push_back(word);
    }
    std::string oneWord;
    for (const std::string& word : words) oneWord += (oneWord.empty() ? "" : " ") + word;
    for (const std::vector<std::string>& command : {words, std::vector<std::string>{oneWord}}) {
      for (const std::string& shell : Shells()) {
        RunResult run = names.Run(shell, command, false);
        RunResult script = names.Run(shell, command, true);
        SCOPED_TRACE(shell + " " + Printable(oneWord) + (command.size() == 1 ? " (one word)" : ""));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(script.out, run.out);
        EXPECT_TRUE(names.Untouched());
      }
    }
  }
}

// In a locale whose characters can end in the byte of '\' (Big5, GBK,
// GB18030, Shift_JIS), a name that holds such a character reaches the
// program intact at every place and through every shell, run and written:
// no name is put inside double quotes there, where the shell would read
// the escape as the end of a character.
TEST(NamesE2eTest, CharactersThatEndInABackslashStayInsideTheName) {
  struct Locale {
    const char* source;
    const char* charmap;
    const char* name;
    const char* character;  ///< a character whose last byte is '\'
  };
  const Locale locales[] = {
      {"zh_TW", "BIG5", "zh_TW.BIG5", "\xA5\x5C"},
      {"zh_CN", "GBK", "zh_CN.GBK", "\x81\x5C"},
      {"zh_CN", "GB18030", "zh_CN.GB18030", "\x81\x5C"},
      {"ja_JP", "SHIFT_JIS", "ja_JP.SJIS", "\x95\x5C"},
  };
  MadeLocales made;
  const std::vector<std::vector<std::string>> commands = {
      {"printf", "'[%s]'", "\"%f\""},
      {"printf '[%s]' \\\"%f\\\""},
      {"printf", "'[%s]'", "%f"},
      {"printf", "'[%s]'", "'%f'"},
  };
  int tried = 0;
  for (const Locale& locale : locales) {
    if (!made.Make(locale.source, locale.charmap, locale.name)) continue;
    ++tried;
    const std::string c = locale.character;
    HostileDirectory names({"x" + c + "$(touch PWNED)", "x" + c + "\"; touch PWNED; \"", c + "`touch PWNED`",
                            "a " + c + "'" + c + "\n" + c + "\\"},
                           {{"LOCPATH", made.path()}, {"LC_ALL", locale.name}});
    for (const std::string& shell : Shells()) {
      for (const std::vector<std::string>& command : commands) {
        // fish escapes with '\' in every quote: such names are refused.
        std::string expected, report;
        for (const std::string& name : names.order()) {
          if (shell.ends_with("fish"))
            report += "cmdall: " + names.path() + "/" + name + ": cannot be passed to the shell safely\n";
          else
            expected += "[" + name + "]";
        }
        for (bool written : {false, true}) {
          RunResult result = names.Run(shell, command, written);
          SCOPED_TRACE(std::string(locale.name) + " " + shell + " " + command.back() + (written ? " -o" : ""));
          EXPECT_EQ(result.status, 0) << result.err;
          EXPECT_EQ(result.out, expected);
          EXPECT_EQ(result.err, report);
          EXPECT_TRUE(names.Untouched());
        }
      }
    }
  }
  if (tried == 0) GTEST_SKIP() << "no locale could be made with localedef";
}
