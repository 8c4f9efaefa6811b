#include "command/shell_quoting.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "driver/driver.h"
#include "fakes.h"
#include "in_process_run.h"
#include "test_support.h"

namespace {

TEST(ShellQuoting, ShellsByTheirFileName) {
  const std::pair<const char*, ShellSyntax> cases[] = {
      {"sh", ShellSyntax::kPosix},
      {"/bin/dash", ShellSyntax::kPosix},
      {"bash", ShellSyntax::kPosix},
      {"ash", ShellSyntax::kPosix},
      {"ksh", ShellSyntax::kPosix},
      {"mksh", ShellSyntax::kPosix},
      {"zsh", ShellSyntax::kPosix},
      {"yash", ShellSyntax::kPosix},
      {"posh", ShellSyntax::kPosix},
      {"fish", ShellSyntax::kFish},
      {"/usr/bin/fish", ShellSyntax::kFish},
      // Ending in "sh" is not enough, and names are case-sensitive.
      {"csh", ShellSyntax::kOther},
      {"tcsh", ShellSyntax::kOther},
      {"mysh", ShellSyntax::kOther},
      {"BASH", ShellSyntax::kOther},
      {"cmd.exe", ShellSyntax::kOther},
  };
  for (const auto& [name, syntax] : cases) EXPECT_EQ(ShellSyntaxOf(name), syntax) << name;
}

// Each line holds the stand-in "NN"; the place is that of its first N.
TEST(ShellQuoting, PlacesReadAsTheShellReadsThem) {
  struct Case {
    const char* line;
    ShellSyntax syntax;
    QuotingPlace place;
  };
  using S = ShellSyntax;
  using Q = QuotingPlace;
  const Case cases[] = {
      {"echo NN", S::kPosix, Q::kOutside},
      {"echo aNN", S::kPosix, Q::kOutside},
      {"echo \"NN\"", S::kPosix, Q::kDouble},
      {"echo 'NN'", S::kPosix, Q::kSingle},
      {"echo 'a\"b' NN", S::kPosix, Q::kOutside},
      {"echo \"a'b\" NN", S::kPosix, Q::kOutside},
      {"echo \"a\\\"NN\"", S::kPosix, Q::kDouble},
      {"echo 'a\\'NN", S::kPosix, Q::kOutside},
      {"echo $(cat NN)", S::kPosix, Q::kUnsafe},
      {"echo \"$(cat NN)\"", S::kPosix, Q::kUnsafe},
      {"echo $(cat 'x)') NN", S::kPosix, Q::kOutside},
      {"echo $( (a) ) NN", S::kPosix, Q::kOutside},
      {"echo `cat NN`", S::kPosix, Q::kUnsafe},
      {"echo \"`cat NN`\"", S::kPosix, Q::kUnsafe},
      {"echo `cat` NN", S::kPosix, Q::kOutside},
      {"echo ${x:-NN}", S::kPosix, Q::kUnsafe},
      {"echo ${x} NN", S::kPosix, Q::kOutside},
      {"echo $((NN))", S::kPosix, Q::kUnsafe},
      {"((NN))", S::kPosix, Q::kUnsafe},
      {"echo $NN", S::kPosix, Q::kUnsafe},
      {"echo \"$NN\"", S::kPosix, Q::kUnsafe},
      {"echo '$NN'", S::kPosix, Q::kSingle},
      {"echo \\$NN", S::kPosix, Q::kOutside},
      {"echo $'NN'", S::kPosix, Q::kUnsafe},
      {"echo \\NN", S::kPosix, Q::kUnsafe},
      {"echo \"\\NN\"", S::kPosix, Q::kUnsafe},
      {"echo \\\\NN", S::kPosix, Q::kOutside},
      {"echo a#b NN", S::kPosix, Q::kOutside},
      {"echo # NN", S::kPosix, Q::kUnsafe},
      {"echo # x\necho NN", S::kPosix, Q::kOutside},
      {"cat <<E\nNN\nE", S::kPosix, Q::kUnsafe},
      {"cat <<<NN", S::kPosix, Q::kOutside},
      {"echo $[NN]", S::kPosix, Q::kUnsafe},
      {"echo $[1] NN", S::kPosix, Q::kUnsafe},
      // A case pattern's ')' would end the substitution early: the rest of
      // the line is not read.
      {"echo \"$(case a in a) echo \"NN\";; esac)\"", S::kPosix, Q::kUnsafe},
      {"echo $(case a in a) :;; esac) NN", S::kPosix, Q::kUnsafe},
      {"case a in a) echo NN;; esac", S::kPosix, Q::kOutside},
      {"echo $(cases) NN", S::kPosix, Q::kOutside},
      // fish: no backticks or ${, but ( ) substitutes, and \' ends no
      // single-quoted text.
      {"echo NN", S::kFish, Q::kOutside},
      {"echo \"NN\"", S::kFish, Q::kDouble},
      {"echo 'NN'", S::kFish, Q::kSingle},
      {"echo 'a\\'NN'", S::kFish, Q::kSingle},
      {"echo 'a\\NN'", S::kFish, Q::kUnsafe},
      {"echo 'a\\\\NN'", S::kFish, Q::kSingle},
      {"echo 'a\\NN'", S::kPosix, Q::kSingle},
      {"echo `NN`", S::kFish, Q::kOutside},
      {"echo (cat NN)", S::kFish, Q::kUnsafe},
      {"echo \"$(cat NN)\"", S::kFish, Q::kUnsafe},
      {"echo (cat) NN", S::kFish, Q::kOutside},
      {"echo $NN", S::kFish, Q::kUnsafe},
      {"echo # NN", S::kFish, Q::kUnsafe},
      // Other shells: nowhere.
      {"echo NN", S::kOther, Q::kUnsafe},
  };
  for (const Case& c : cases) {
    std::string_view line = c.line;
    EXPECT_EQ(PlaceAt(line, line.find("NN"), c.syntax), c.place) << c.line;
  }
}

TEST(ShellQuoting, RulesOfEachShell) {
  for (const char* shell : {"bash", "/bin/ksh", "mksh", "zsh"})
    EXPECT_TRUE(QuotingRulesOf(shell, false).lineEndsAsDollarQuotes) << shell;
  for (const char* shell : {"sh", "dash", "posh", "yash", "fish"})
    EXPECT_FALSE(QuotingRulesOf(shell, false).lineEndsAsDollarQuotes) << shell;
  EXPECT_TRUE(QuotingRulesOf("/usr/bin/yash", false).namesMustDecode);
  EXPECT_FALSE(QuotingRulesOf("sh", false).namesMustDecode);
  EXPECT_EQ(QuotingRulesOf("fish", true).syntax, ShellSyntax::kFish);
  EXPECT_TRUE(QuotingRulesOf("sh", true).charactersCanEndInBackslash);
}

TEST(ShellQuoting, NamesQuotedForTheirPlace) {
  struct Case {
    const char* name;
    QuotingPlace place;
    const char* shell;
    bool multibyte;  ///< the locale's characters can end in '\'
    const char* quoted;
  };
  using Q = QuotingPlace;
  const Case cases[] = {
      {"a b", Q::kOutside, "sh", false, "'a b'"},
      {"it's", Q::kOutside, "sh", false, R"('it'\''s')"},
      {"a\\b\"$`c", Q::kOutside, "sh", false, "'a\\b\"$`c'"},
      {"it's", Q::kSingle, "sh", false, R"(it'\''s)"},
      {"$x`y`\"z\\", Q::kDouble, "sh", false, R"(\$x\`y\`\"z\\)"},
      {"a'b\nc", Q::kDouble, "sh", false, "a'b\nc"},
      {"it's a\\b", Q::kOutside, "fish", false, R"('it\'s a\\b')"},
      {"it's a\\b", Q::kSingle, "fish", false, R"(it\'s a\\b)"},
      {"$x\"y\\z`", Q::kDouble, "fish", false, R"(\$x\"y\\z`)"},
      // A line end cannot be escaped inside fish's double quotes.
      {"a\nb", Q::kDouble, "fish", false, R"(a"\n"b)"},
      // bash, ksh, mksh, zsh: no raw line end of a name in the line.
      {"a\nb", Q::kOutside, "bash", false, R"('a'$'\n''b')"},
      {"a\nb", Q::kSingle, "zsh", false, R"(a'$'\n''b)"},
      {"a\n$b", Q::kDouble, "ksh", false, R"(a"$'\n'"\$b)"},
      {"a\nb", Q::kOutside, "dash", false, "'a\nb'"},
      // Where a character can end in '\' no name stands inside "...".
      {"\xA5\\$(x)", Q::kDouble, "sh", false, "\xA5\\\\\\$(x)"},
      {"\xA5\\$(x)", Q::kDouble, "sh", true, "\"'\xA5\\$(x)'\""},
      {"it's\n", Q::kDouble, "bash", true, R"("'it'"'"'s'$'\n'''")"},
      {"it's", Q::kOutside, "yash", true, R"('it'"'"'s')"},
      {"\xA5\\", Q::kOutside, "bash", true, "'\xA5\\'"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(QuoteName(c.name, c.place, QuotingRulesOf(c.shell, c.multibyte)), c.quoted) << c.shell << " " << c.name;
}

PlacedName Special(std::size_t position, std::size_t length, std::string name) {
  return PlacedName{position, length, std::move(name), true, true};
}

PlacedName Plain(std::size_t position, std::size_t length, std::string name) {
  return PlacedName{position, length, std::move(name), false, true};
}

TEST(ShellQuoting, PlaceNamesReplacesByPositionOrRefuses) {
  const QuotingRules sh = QuotingRulesOf("sh", false);
  const QuotingRules csh = QuotingRulesOf("csh", false);
  // The stand-ins are found by position: a user's text that reads like one
  // stays.
  std::optional<std::string> line =
      PlaceNames("xx xx \"xx\" 'xx'", {Special(0, 2, "a b"), Special(7, 2, "$y"), Special(12, 2, "'")}, sh);
  EXPECT_EQ(line, R"('a b' xx "\$y" ''\''')");
  EXPECT_EQ(PlaceNames("echo $(xx)", {Special(7, 2, "a b")}, sh), std::nullopt);
  EXPECT_EQ(PlaceNames("echo xx", {Special(5, 2, "a b")}, csh), std::nullopt);
  EXPECT_EQ(PlaceNames("echo xx", {}, csh), "echo xx");
  // A plain name goes in as it is, also where a special one could not.
  EXPECT_EQ(PlaceNames("echo xx", {Plain(5, 2, "-n")}, csh), "echo -n");
  EXPECT_EQ(PlaceNames("echo $(ls xx)", {Plain(10, 2, "-n")}, sh), "echo $(ls -n)");
  // yash drops a line it cannot decode: such a name is refused.
  QuotingRules yash = QuotingRulesOf("yash", false);
  yash.decodes = [](std::string_view text) { return text.find('\xE9') == std::string_view::npos; };
  EXPECT_EQ(PlaceNames("echo xx", {Plain(5, 2, "\xE9")}, yash), std::nullopt);
  EXPECT_EQ(PlaceNames("echo xx", {Plain(5, 2, "\xE8")}, yash), "echo \xE8");
  EXPECT_EQ(PlaceNames("echo xx", {Plain(5, 2, "\xE9")}, sh), "echo \xE9");
  // fish escapes with '\' in every quote: where a character can end in
  // '\', a special name with such bytes is refused.
  EXPECT_EQ(PlaceNames("echo xx", {Special(5, 2, "\xA5\\ a")}, QuotingRulesOf("fish", true)), std::nullopt);
}

// A path that begins with '-' and starts a word (nothing but quotes before
// it in the word) is written as ./NAME.
TEST(ShellQuoting, NamesThatBeginWithADashStartNoWordAsOptions) {
  struct Case {
    const char* line;
    bool special;
    const char* placed;
  };
  const Case cases[] = {
      {"ls -d NN", false, "ls -d ./-n"},
      {"ls -d \"NN\"", false, "ls -d \"./-n\""},
      {"ls -d ''\"NN\"", false, "ls -d ''\"./-n\""},
      {"NN", false, "./-n"},
      {"echo x;NN", false, "echo x;./-n"},
      {"echo xNN", false, "echo x-n"},
      {"echo --file=NN", false, "echo --file=-n"},
      {"echo 'a b'NN", false, "echo 'a b'-n"},
      {"echo \"a \"NN", false, "echo \"a \"-n"},
      {"echo \"a NN\"", false, "echo \"a -n\""},
      {"ls -d NN", true, "ls -d './-n'"},
      {"ls -d 'NN'", true, "ls -d './-n'"},
  };
  for (const Case& c : cases) {
    std::string_view line = c.line;
    PlacedName name{line.find("NN"), 2, "-n", c.special, true};
    EXPECT_EQ(PlaceNames(c.line, {name}, QuotingRulesOf("sh", false)), c.placed) << c.line;
    // An attribute's name is no path: it stays as it is.
    name.path = false;
    EXPECT_EQ(PlaceNames(c.line, {name}, QuotingRulesOf("sh", false)).value_or("").find("./"), std::string::npos)
        << c.line;
  }
}

/// The whole dispatch in-process, with the shell of `shell`.
struct Dispatched {
  std::vector<std::string> started;  ///< argument vectors, joined with '|'
  std::string out, err;
  int status = -1;
};

Dispatched Dispatch(const std::string& shell, std::vector<std::string> words) {
  setenv("SHELL", shell.c_str(), 1);
  unsetenv("COMSPEC");
  InProcessRun run("/work");
  run.Run(std::move(words));
  return Dispatched{run.Started(), run.out, run.err, run.status};
}

TEST(ShellQuoting, CommandLinesOfSpecialNames) {
  struct Case {
    const char* shell;
    std::vector<std::string> words;  ///< after "-qq -t NAME :"
    const char* name;
    const char* started;  ///< nothing when the target is refused
  };
  const Case cases[] = {
      // Ordinary names as designed, byte for byte, with any shell.
      {"/bin/sh", {"echo", "%f"}, "a.c", "sh|-c|echo a.c"},
      {"/bin/csh", {"echo", "%f"}, "a-b_c+d,e:f@g%h", "csh|-c|echo a-b_c+d,e:f@g%h"},
      {"/bin/sh", {"echo \"%f\" x"}, "", "sh|-c|echo  x"},
      // The design's shape, with the name as one quoted word.
      {"/bin/sh", {"echo", "%f"}, "a b", "sh|-c|echo 'a b'"},
      {"/bin/sh", {"prog \"%f\" >> log"}, "a b.c", "sh|-c|prog 'a b.c' >> log"},
      {"/bin/sh", {"echo", "%n%e"}, "a b.c d", "sh|-c|echo 'a b''.c d'"},
      {"/bin/sh", {"echo", "%n%e"}, "a b.c", "sh|-c|echo 'a b'.c"},
      {"/bin/sh", {"echo \\\"%f\\\""}, "$x", "sh|-c|echo \"\\$x\""},
      {"/bin/sh", {"echo", "'%f'"}, "it's", "sh|-c|echo 'it'\\''s'"},
      {"/bin/sh", {"echo", "\"x", "%f\""}, "a\"b", "sh|-c|echo \"x a\\\"b\""},
      {"/usr/bin/fish", {"echo", "%f"}, "it's", "fish|-c|echo 'it\\'s'"},
      {"/usr/bin/fish", {"echo", "'%F'"}, "a\\b", "fish|-c|echo 'a\\\\b'"},
      // Refused.
      {"/bin/sh", {"echo", "$(cat", "%f)"}, "a b", nullptr},
      {"/bin/sh", {"echo", "$%f"}, "a b", nullptr},
      {"/usr/bin/fish", {"echo", "(cat", "%f)"}, "a b", nullptr},
      {"/bin/csh", {"echo", "%f"}, "a b", nullptr},
      {"cmd.exe", {"echo", "%f"}, "a&b", nullptr},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words{"-qq", "-t", c.name, ":"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    Dispatched result = Dispatch(c.shell, words);
    std::string label = std::string(c.shell) + " " + ::testing::PrintToString(c.words) + " " + c.name;
    EXPECT_EQ(result.status, 0) << label;
    if (c.started) {
      EXPECT_EQ(result.started, std::vector<std::string>{c.started}) << label;
      EXPECT_EQ(result.err, "") << label;
    } else {
      EXPECT_TRUE(result.started.empty()) << label;
      EXPECT_EQ(result.err, std::string("cmdall: ") + c.name + ": cannot be passed to the shell safely\n") << label;
    }
  }
}

TEST(ShellQuoting, RefusedTargetsAreNotCountedOrShown) {
  Dispatched result = Dispatch("/bin/csh", {"-t", "a b", "c", ":", "echo", "%#", "%f"});
  EXPECT_EQ(result.started, std::vector<std::string>{"csh|-c|echo 1 c"});
  // Reported before its progress line would be: the next target is number 1.
  EXPECT_TRUE(result.err.starts_with("cmdall: a b: cannot be passed to the shell safely\n\n1: ")) << result.err;
  EXPECT_TRUE(result.err.ends_with("> csh -c echo 1 c\n")) << result.err;
  EXPECT_NE(result.out.find("TOTAL 1 files"), std::string::npos) << result.out;
}

TEST(ShellQuoting, DirectStartsKeepNamesWhole) {
  struct Case {
    std::vector<std::string> words;
    const char* name;
    const char* started;
  };
  const Case cases[] = {
      {{"@printf", "[%s]\\n", "\"%f\""}, "q\"uote.txt", "printf|[%s]\\n|q\"uote.txt"},
      {{"@mv", "%f", "%w0.jpg"}, "holiday pic.jpeg", "mv|holiday pic.jpeg|.jpg"},
      {{"@echo", "<%F>"}, "a\\\" b", "echo|<a\\\" b>"},
      // The design splits this at the blank: the name stays one piece.
      {{"@echo", "x\"%f y\""}, "a'b", "echo|xa'b|y"},
      {{"@echo", "%f%f"}, "a b", "echo|a ba b"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words{"-qq", "-t", c.name, ":"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    Dispatched result = Dispatch("/bin/sh", words);
    EXPECT_EQ(result.started, std::vector<std::string>{c.started}) << c.name << result.err;
  }
}

TEST(ShellQuoting, WrittenCommands) {
  struct Case {
    const char* shell;
    std::vector<std::string> words;
    const char* name;
    const char* written;
  };
  const Case cases[] = {
      // The shell, its switch and the line the run gives the shell, as one
      // word for sh.
      {"/bin/sh", {"echo", "%f"}, "a b", R"(/bin/sh -c 'echo '\''a b'\''')" "\n"},
      {"sh", {"echo", "hello", "%f"}, "a.txt", "sh -c 'echo hello a.txt'\n"},
      // A one-word command is split and joined as for the run.
      {"sh", {"echo \"%f\""}, "a b", R"(sh -c 'echo '\''a b'\''')" "\n"},
      {"sh", {"echo 'got: %f'"}, "a.txt", R"(sh -c 'echo '\''got: a.txt'\''')" "\n"},
      {"sh", {"echo", "'%f'"}, "it's", R"(sh -c 'echo '\''it'\''\'\'''\''s'\''')" "\n"},
      {"/usr/bin/fish", {"echo", "%f"}, "it's", R"(/usr/bin/fish -c 'echo '\''it\'\''s'\''')" "\n"},
      // A shell whose path needs quotes for sh gets them.
      {"/opt/my sh/sh", {"echo", "x"}, "a", "'/opt/my sh/sh' -c 'echo x'\n"},
      // A listing shows the name as it is.
      {"/bin/sh", {"@%f"}, "a \"b\"", "a \"b\"\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words{"-qq", "-t", "-o", "-", c.name, ":"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    Dispatched result = Dispatch(c.shell, words);
    EXPECT_EQ(result.out, c.written) << c.name << result.err;
  }
  // What the run refuses is not written either.
  for (const char* shell : {"/bin/sh", "/bin/csh"}) {
    Dispatched refused = Dispatch(shell, {"-qq", "-t", "-o", "-", "a b", ":", "echo", "`%f`"});
    EXPECT_EQ(refused.out, "") << shell;
    EXPECT_EQ(refused.err, "cmdall: a b: cannot be passed to the shell safely\n") << shell;
  }
}

// A name that begins with '-' reaches a command as ./NAME where it starts an
// argument, through the shell and started directly; a setting and a listing
// keep it as it is.
TEST(ShellQuoting, NamesThatBeginWithADashReachCommandsAsPaths) {
  Dispatched shell = Dispatch("/bin/sh", {"-qq", "-t", "-@", "-n.txt", ":", "ls", "-d", "%f", "x%f", "\"%n\"%e"});
  EXPECT_EQ(shell.started, std::vector<std::string>{"sh|-c|ls -d ./-n.txt x-n.txt ./-n.txt"});
  Dispatched direct = Dispatch("/bin/sh", {"-qq", "-t", "-@", "-n.txt", ":", "@ls", "-d", "%f", "x%f", "%f%f"});
  EXPECT_EQ(direct.started, std::vector<std::string>{"ls|-d|./-n.txt|x-n.txt|./-n.txt-n.txt"});
  Dispatched written = Dispatch("/bin/sh", {"-qq", "-t", "-o", "-", "-@", "-n.txt", ":", "ls", "%f"});
  EXPECT_EQ(written.out, "/bin/sh -c 'ls ./-n.txt'\n");
  Dispatched listed = Dispatch("/bin/sh", {"-qq", "-t", "-o", "-", "-@", "-n.txt", ":", "@%f", "%f"});
  EXPECT_EQ(listed.out, "-n.txt -n.txt\n");
  setenv("SHELL", "/bin/sh", 1);
  InProcessRun run("/work");
  run.Run({"-qq", "-t", "-@", "-n.txt", "-e", "S=%f", "-", ":", "@echo", "%f"});
  EXPECT_EQ(run.Started(), std::vector<std::string>{"echo|./-n.txt"});
  ASSERT_EQ(run.runner.started.size(), 1u);
  EXPECT_EQ(run.runner.started[0].environment, std::vector<std::string>{"S=-n.txt"});
}

TEST(ShellQuoting, ScriptLinesForSh) {
  EXPECT_EQ(ScriptLine({"sh", "-c", "echo hello a.txt"}), "sh -c 'echo hello a.txt'");
  EXPECT_EQ(ScriptLine({"sh", "-c", "true"}), "sh -c 'true'");
  EXPECT_EQ(ScriptLine({"sh", "-c", ""}), "sh -c ''");
  EXPECT_EQ(ScriptLine({"/opt/a b/sh", "-c", "echo 'x'"}), R"('/opt/a b/sh' -c 'echo '\''x'\''')");
  // Where a character can end in '\', no '\' quotes a quote.
  EXPECT_EQ(ScriptLine({"sh", "-c", "echo 'x'"}, true), R"(sh -c 'echo '"'"'x'"'"'')");
}

TEST(ShellQuoting, ColumnsAndTheLimitCountTheNameAsItIs) {
  // The progress line and the column see the name unquoted.
  Dispatched result = Dispatch("/bin/sh", {"-q", "-t", "a b", ":", "echo", "%f%10X"});
  EXPECT_EQ(result.started, std::vector<std::string>{"sh|-c|echo 'a b' X"});
  // 131071 characters of expansion are accepted, though quoting makes the line longer.
  std::string name(131071 - std::string("sh -c echo ").size(), 'a');
  name[0] = ' ';
  result = Dispatch("/bin/sh", {"-qq", "-t", name, ":", "echo", "%f"});
  EXPECT_EQ(result.status, 0) << result.err;
  ASSERT_EQ(result.started.size(), 1u);
  EXPECT_EQ(result.started[0], "sh|-c|echo '" + name + "'");
  result = Dispatch("/bin/sh", {"-qq", "-t", name + "a", ":", "echo", "%f"});
  EXPECT_EQ(result.status, 7);
  EXPECT_NE(result.err.find("argument expansion buffer overflow: " + name + "a\n"), std::string::npos);
}

}  // namespace
