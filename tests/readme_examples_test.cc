// The examples of README.md, read from the README itself and run as a user
// types them, so that none of them can go stale.
//
// An example is an indented line (four blanks) of the "## Examples" or the
// "## How cmdall reads your command" section that begins with "cmdall "; a '#' that begins a word starts its comment.
// Each one is run through /bin/sh, with the built cmdall first on PATH, in a fresh copy of a small tree (with the
// README's files of awkward names added where the check asks for them), and has a check below. An example without a
// check fails, and so does a check whose example is gone.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

/// 2001-09-09 01:46:40 UTC, the time of every file of the tree but one.
constexpr std::int64_t kFileTime = 1000000000;
/// 1996-01-01 00:00:00 UTC, the time of the old big file.
constexpr std::int64_t kOldTime = 820454400;

/// `line` without the comment that sh would ignore (a '#' that starts a
/// word outside quotes) and without the blanks before it.
std::string WithoutComment(std::string line) {
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (quote) {
      if (line[i] == quote) quote = 0;
    } else if (line[i] == '\'' || line[i] == '"') {
      quote = line[i];
    } else if (line[i] == '#' && i > 0 && line[i - 1] == ' ') {
      line.erase(i);
      break;
    }
  }
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

std::vector<std::string> ReadmeExamples() {
  std::ifstream readme(std::string(CMDALL_SOURCE_DIR) + "/README.md");
  std::vector<std::string> examples;
  bool inExamples = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("## ", 0) == 0)
      inExamples = line == "## Examples" || line == "## How cmdall reads your command";
    if (!inExamples || line.rfind("    cmdall ", 0) != 0) continue;
    examples.push_back(WithoutComment(line.substr(4)));
  }
  return examples;
}

void SetTime(const std::string& path, std::int64_t seconds) {
  timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

/// The tree an example runs in: `work` is the current directory, `old` holds
/// the old copies, `bin` a stand-in for the pager.
class Tree {
 public:
  Tree() {
    Add("old/a.c", "int a;\n");
    Add("old/b.h", "int b;\n");
    Add("work/a.c", "int a = 1;\n");
    Add("work/b.h", "int b;\n");
    Add("work/hello.txt", "hello\n");
    Add("work/notes.txt", "some notes\n");
    Add("work/abc1-xy.plt", "1\n");
    Add("work/abc22-zz.plt", "22\n");
    Add("work/big.bin", std::string(1 << 20, 'b'));
    Add("work/old.bin", std::string(3 << 20, 'o'), kOldTime);
    Add("work/sub/deep.c", "deep\n");
    Add("work/sub/large.dat", std::string(2 << 20, 'l'));
    Add("work/.git/config", "[core]\n");
    Add("work/.git/objects/1f", "x\n");
    // A test has no terminal to page on: `less` passes the text through.
    Add("bin/less", "#!/bin/sh\nexec cat\n");
    fs::permissions(dir_ / "bin/less", fs::perms::owner_exec, fs::perm_options::add);
  }

  /// The files of awkward names the README names: two blanks in a row, a
  /// wildcard, a leading '-', a quote, and two blanks below a directory.
  void AddAwkwardNames() {
    Add("work/a  b.txt", "two\n");
    Add("work/*.txt", "star\n");
    Add("work/-n.txt", "dash\n");
    Add("work/it's.txt", "quote\n");
    Add("work/sub/c  d.txt", "deep\n");
  }

  std::string work() const { return dir_ / "work"; }

  RunResult Run(const std::string& command, const std::string& input) const {
    RunOptions options;
    options.cwd = work();
    options.program = "/bin/sh";
    options.argv0 = "sh";
    options.input = input;
    const char* path = std::getenv("PATH");
    options.env["PATH"] =
        (dir_ / "bin") + ":" + fs::path(CMDALL_BINARY).parent_path().string() + ":" + (path ? path : "/usr/bin:/bin");
    return RunBinary({"-c", command}, options);
  }

 private:
  void Add(const std::string& relative, const std::string& content, std::int64_t time = kFileTime) {
    WriteFile(dir_ / relative, content);
    SetTime(dir_ / relative, time);
  }

  TempDir dir_;
};

bool Exists(const std::string& path) { return fs::exists(path); }

/// True when `text` holds `line` as a whole line.
bool HasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

/// True when `text` holds the line `before NAME`, for a NAME that begins
/// with '-' and may be inserted as ./NAME so that no command takes it for
/// an option.
bool HasLineWithDashName(const std::string& text, const std::string& before, const std::string& name) {
  return HasLine(text, before + name) || HasLine(text, before + "./" + name);
}

enum class Names { kPlain, kAwkward };

struct ExampleCheck {
  std::string command;
  std::string input;
  std::function<void(const Tree&, const RunResult&)> check;
  Names names = Names::kPlain;
};

/// The .gz files gzip -k makes of the README's .txt files of the top level.
const std::vector<std::string> kTopLevelTexts = {"*.txt", "-n.txt", "a  b.txt", "hello.txt", "it's.txt", "notes.txt"};

const std::vector<ExampleCheck>& Checks() {
  static const std::vector<ExampleCheck> checks = {
      {"cmdall '*.c' '*.h' : @diff ../old/%f %f", "",
       [](const Tree&, const RunResult& run) {
         EXPECT_EQ(run.status, 0) << "diff's own status does not count";
         EXPECT_NE(run.out.find("\n1c1\n< int a;\n---\n> int a = 1;\n"), std::string::npos) << run.out;
         EXPECT_NE(run.err.find("> diff ../old/a.c a.c\n"), std::string::npos) << run.err;
         EXPECT_NE(run.err.find("> diff ../old/b.h b.h\n"), std::string::npos) << run.err;
         EXPECT_EQ(run.err.find("deep.c"), std::string::npos) << "no -r, no subdirectory";
         EXPECT_NE(run.out.find("\n TOTAL 2 files have been processed.\n"), std::string::npos);
       }},
      {"cmdall -c 'abc*-??.plt' : mv %f xyz%w1%w2-%w0.dat", "yy",
       [](const Tree& tree, const RunResult& run) {
         EXPECT_EQ(run.status, 0);
         EXPECT_TRUE(Exists(tree.work() + "/xyzxy-1.dat"));
         EXPECT_TRUE(Exists(tree.work() + "/xyzzz-22.dat"));
         EXPECT_FALSE(Exists(tree.work() + "/abc1-xy.plt"));
         EXPECT_FALSE(Exists(tree.work() + "/abc22-zz.plt"));
         EXPECT_NE(run.err.find(" Execute? [y,n,Yes(for all),None] "), std::string::npos) << run.err;
       }},
      {"cmdall -qro- '*' : @%T %mB %r%f", "",
       [](const Tree&, const RunResult& run) {
         EXPECT_EQ(run.status, 0);
         EXPECT_EQ(run.out,
                   "2001-Sep-09 Sun 01:46:40    11  a.c\n"
                   "2001-Sep-09 Sun 01:46:40     2  abc1-xy.plt\n"
                   "2001-Sep-09 Sun 01:46:40     3  abc22-zz.plt\n"
                   "2001-Sep-09 Sun 01:46:40     7  b.h\n"
                   "2001-Sep-09 Sun 01:46:40  1024K big.bin\n"
                   "2001-Sep-09 Sun 01:46:40     6  hello.txt\n"
                   "2001-Sep-09 Sun 01:46:40    11  notes.txt\n"
                   "1996-Jan-01 Mon 00:00:00  3072K old.bin\n"
                   "2001-Sep-09 Sun 01:46:40     7  .git/config\n"
                   "2001-Sep-09 Sun 01:46:40     2  .git/objects/1f\n"
                   "2001-Sep-09 Sun 01:46:40     5  sub/deep.c\n"
                   "2001-Sep-09 Sun 01:46:40  2048K sub/large.dat\n"
                   "\n TOTAL 12 files have been processed.\n");
       }},
      {"cmdall -o files.lst '*' +B 1mb +Tmar-01-97 -rq : @%r%f", "",
       [](const Tree& tree, const RunResult& run) {
         EXPECT_EQ(run.status, 0);
         EXPECT_EQ(ReadFile(tree.work() + "/files.lst"), "big.bin\nsub/large.dat\n");
         EXPECT_NE(run.out.find("Minimum size = 1048576\n"), std::string::npos) << run.out;
         EXPECT_NE(run.out.find("\n TOTAL 2 files have been processed.\n"), std::string::npos) << run.out;
       }},
      {"cmdall -qq '*' : echo %##: %f", "",
       [](const Tree&, const RunResult& run) {
         EXPECT_EQ(run.status, 0);
         EXPECT_EQ(run.out,
                   "01: a.c\n02: abc1-xy.plt\n03: abc22-zz.plt\n04: b.h\n05: big.bin\n"
                   "06: hello.txt\n07: notes.txt\n08: old.bin\n");
       }},
      {"cmdall -q '*.txt' -e 'GREETING=File is %f.' : @sh -c 'echo \\\"$GREETING\\\"'", "",
       [](const Tree&, const RunResult& run) {
         EXPECT_EQ(run.status, 0);
         EXPECT_EQ(run.out,
                   "File is *.txt.\nFile is -n.txt.\nFile is a  b.txt.\nFile is hello.txt.\nFile is it's.txt.\n"
                   "File is notes.txt.\n\n TOTAL 6 files have been processed.\n");
       },
       Names::kAwkward},
      {"cmdall -qq '*.txt' : \"echo 'two  blanks:' %f\"", "",
       [](const Tree&, const RunResult& run) {
         EXPECT_EQ(run.status, 0);
         for (const char* name : {"*.txt", "a  b.txt", "hello.txt", "it's.txt", "notes.txt"})
           EXPECT_TRUE(HasLine(run.out, std::string("two  blanks: ") + name)) << name << "\n" << run.out;
         EXPECT_TRUE(HasLineWithDashName(run.out, "two  blanks: ", "-n.txt")) << run.out;
         EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 6) << run.out;
       },
       Names::kAwkward},
      {"cmdall -qq '*.txt' -e 'S=%f' : 'echo \\\"$S\\\" has $(wc -c <\\\"$S\\\") bytes'", "",
       [](const Tree&, const RunResult& run) {
         EXPECT_EQ(run.status, 0) << run.err;
         EXPECT_EQ(run.out,
                   "*.txt has 5 bytes\n-n.txt has 5 bytes\na  b.txt has 4 bytes\nhello.txt has 6 bytes\n"
                   "it's.txt has 6 bytes\nnotes.txt has 11 bytes\n");
         EXPECT_EQ(run.err, "");
       },
       Names::kAwkward},
      {"cmdall -qq -r '*.txt' : @gzip -k %f", "",
       [](const Tree& tree, const RunResult& run) {
         EXPECT_EQ(run.status, 0) << "a command that fails does not change the status";
         for (const std::string& name : kTopLevelTexts) EXPECT_TRUE(Exists(tree.work() + "/" + name + ".gz")) << name;
         EXPECT_FALSE(Exists(tree.work() + "/sub/c  d.txt.gz"));
         EXPECT_NE(run.err.find("c  d.txt: No such file or directory"), std::string::npos) << run.err;
       },
       Names::kAwkward},
      {"cmdall -qq -Q -r '*.txt' : @gzip -k %f", "",
       [](const Tree& tree, const RunResult& run) {
         EXPECT_EQ(run.status, 7);
         EXPECT_FALSE(Exists(tree.work() + "/sub/c  d.txt.gz"));
         EXPECT_NE(run.err.find("c  d.txt: No such file or directory"), std::string::npos) << run.err;
         EXPECT_NE(run.err.find("**ERROR 7 - Execution: "), std::string::npos) << run.err;
       },
       Names::kAwkward},
      {"cmdall -qq -r '*.txt' : @gzip -k %r%f", "",
       [](const Tree& tree, const RunResult& run) {
         EXPECT_EQ(run.status, 0);
         EXPECT_EQ(run.err, "");
         for (const std::string& name : kTopLevelTexts) {
           EXPECT_TRUE(Exists(tree.work() + "/" + name + ".gz")) << name;
           EXPECT_TRUE(Exists(tree.work() + "/" + name)) << "gzip -k keeps " << name;
         }
         EXPECT_TRUE(Exists(tree.work() + "/sub/c  d.txt.gz"));
       },
       Names::kAwkward},
      {"cmdall -qq -r '*.txt' : @wc -c %F | sort -n", "",
       [](const Tree& tree, const RunResult& run) {
         EXPECT_EQ(run.status, 0);
         const std::string dir = fs::canonical(tree.work()).string();
         EXPECT_EQ(run.out, "4 " + dir + "/a  b.txt\n5 " + dir + "/*.txt\n5 " + dir + "/-n.txt\n5 " + dir +
                                "/sub/c  d.txt\n6 " + dir + "/hello.txt\n6 " + dir + "/it's.txt\n11 " + dir +
                                "/notes.txt\n");
       },
       Names::kAwkward},
      {"cmdall -qq -r -o - '*' -x .git/ : @%r%f", "",
       [](const Tree&, const RunResult& run) {
         EXPECT_EQ(run.status, 0);
         EXPECT_EQ(run.out,
                   "a.c\nabc1-xy.plt\nabc22-zz.plt\nb.h\nbig.bin\nhello.txt\nnotes.txt\nold.bin\n"
                   "sub/deep.c\nsub/large.dat\n");
       }},
      {"cmdall -h | less", "",
       [](const Tree&, const RunResult& run) {
         EXPECT_EQ(run.status, 0);
         EXPECT_NE(run.out.find("\nSyntax: cmdall [options] [targets] [-x exclude_names] : [@]command [args]\n"),
                   std::string::npos);
         EXPECT_NE(run.out.find("\nReturn Codes: (for single input)\n"), std::string::npos);
       }},
  };
  return checks;
}

TEST(ReadmeExamplesTest, EveryExampleHasACheckAndEveryCheckItsExample) {
  std::vector<std::string> examples = ReadmeExamples();
  std::set<std::string> known;
  for (const ExampleCheck& check : Checks()) known.insert(check.command);
  std::set<std::string> found(examples.begin(), examples.end());
  for (const std::string& example : examples)
    EXPECT_TRUE(known.count(example)) << "README example without a check: " << example;
  for (const std::string& command : known)
    EXPECT_TRUE(found.count(command)) << "checked example missing from README.md: " << command;
  EXPECT_EQ(examples.size(), found.size()) << "an example is given twice";
}

TEST(ReadmeExamplesTest, EachExampleDoesWhatItSays) {
  std::vector<std::string> examples = ReadmeExamples();
  ASSERT_FALSE(examples.empty()) << "no examples found in README.md";
  for (const std::string& example : examples) {
    auto check = std::find_if(Checks().begin(), Checks().end(),
                              [&](const ExampleCheck& known) { return known.command == example; });
    if (check == Checks().end()) continue;  // reported by the test above
    SCOPED_TRACE(example);
    Tree tree;
    if (check->names == Names::kAwkward) tree.AddAwkwardNames();
    RunResult run = tree.Run(example, check->input);
    check->check(tree, run);
  }
}

}  // namespace
