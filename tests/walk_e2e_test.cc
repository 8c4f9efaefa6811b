// End-to-end runs of the built binary over small trees.

#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// One run of the binary and the exact standard output it must give. The exit status has no field,
// as ExpectListings requires 0 in each case.
struct ListCase {
  std::vector<std::string> args;
  std::string out;
};

// GoogleTest constructs the fixture anew for each test, so a tree built in one test has its own
// TempDir and cannot change the listing of another. Tests that compare standard error or expect a
// non-zero status call Run themselves instead of ExpectListings.
class WalkTest : public ::testing::Test {
 protected:
  /// Runs every case and compares its standard output.
  void ExpectListings(const std::vector<ListCase>& cases) {
    // The cases share one tree and run in order, so a case must not write into it; those in this
    // suite pass `-o -` and list to standard output. A mismatch does not stop the loop.
    for (const ListCase& c : cases) {
      RunResult result = Run(c.args);
      std::string joined;
      for (const std::string& arg : c.args) joined += arg + " ";
      // Standard error is printed beside a mismatch but not compared.
      EXPECT_EQ(result.out, c.out) << joined << "\n" << result.err;
      EXPECT_EQ(result.status, 0) << joined;
    }
  }
  // An empty `cwd` stands for the root of the test's tree, so relative masks and the names in the
  // expected output start there.
  RunResult Run(const std::vector<std::string>& args, const std::string& cwd = "") {
    RunOptions options;
    options.cwd = cwd.empty() ? temp.path() : cwd;
    return RunBinary(args, options);
  }
  /// Sets the modification time, seconds since 1970.
  void Stamp(const std::string& relative, long long seconds) {
    // The file clock need not share the Unix epoch, so the seconds become system time first and
    // are then converted. The file must already exist, or this throws, and a later write to it
    // would replace the time.
    fs::last_write_time(temp / relative,
                        fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds))));
  }
  // `temp / name` gives text that `+` can extend, and `/` binds first. The expected messages below
  // rely on both.
  TempDir temp;
};

TEST_F(WalkTest, MasksKindsAndDirectoryTargets) {
  // `d.c` is a directory whose name fits `*.c`, so the cases can tell a directory left out from a
  // name that did not match. `.h.c` and `A.C` show that without -p neither a leading dot nor
  // capitals keep a name from matching.
  for (const char* name : {"b.c", "A.C", "x.h", ".h.c", "src/one.c", "src/two.h", "src/in/deep.c", "d.c/inner.c"})
    WriteFile(temp / name, "");
  ExpectListings({
      // Files before directories, names compared without regard to case.
      {{"-qq", "-o", "-", "*.c", ":", "@%f"}, ".h.c\nA.C\nb.c\n"},
      {{"-qq", "-d", "-o", "-", "*.c", ":", "@%f"}, "d.c\n"},
      {{"-qq", "-a", "-o", "-", "*.c", ":", "@%f"}, ".h.c\nA.C\nb.c\nd.c\n"},
      // A directory as target: itself without -r, its contents with -r.
      {{"-qq", "-o", "-", "src", ":", "@%f"}, ""},
      {{"-qq", "-d", "-o", "-", "src", ":", "@%f"}, "src\n"},
      {{"-qq", "-r", "-o", "-", "src", ":", "@%r%f"}, "src/one.c\nsrc/two.h\nsrc/in/deep.c\n"},
      {{"-qq", "-a", "-o", "-", "src/*.*", ":", "@%r%f"}, "src/one.c\nsrc/two.h\nsrc/in\n"},
      // -r: files of a directory before its subdirectories; -r-: after them.
      {{"-qq", "-r", "-o", "-", "*.c", ":", "@%r%f"}, ".h.c\nA.C\nb.c\nd.c/inner.c\nsrc/one.c\nsrc/in/deep.c\n"},
      {{"-qq", "-r-", "-o", "-", "*.c", ":", "@%r%f"}, "d.c/inner.c\nsrc/in/deep.c\nsrc/one.c\n.h.c\nA.C\nb.c\n"},
  });
}

TEST_F(WalkTest, Excludes) {
  for (const char* name : {"a.c", "b.c", "x.h", "sub/c.c", "sub/deep/d.c", "keep/e.c"}) WriteFile(temp / name, "");
  // The list holds one exclude name per line. It is itself a file of the tree, so `list` turns up
  // in the `*` cases but not in the `*.c` ones.
  WriteFile(temp / "list", "*.h\nsub/deep\n");
  // `*.H` removes `x.h`, so exclude masks ignore case too. `sub/deep` from the list drops
  // `sub/deep/d.c` and leaves `sub/c.c`, while the bare `sub` drops neither, since no file has
  // that name.
  ExpectListings({
      {{"-qq", "-r", "-o", "-", "*", "-x", "b.c", "-x", "*.H", ":", "@%r%f"},
       "a.c\nlist\nkeep/e.c\nsub/c.c\nsub/deep/d.c\n"},
      // A path excludes what lies below it; a bare name only names.
      {{"-qq", "-r", "-o", "-", "*.c", "-x", "./sub", ":", "@%r%f"}, "a.c\nb.c\nkeep/e.c\n"},
      {{"-qq", "-r", "-o", "-", "*.c", "-x", "sub", ":", "@%r%f"}, "a.c\nb.c\nkeep/e.c\nsub/c.c\nsub/deep/d.c\n"},
      {{"-qq", "-r", "-o", "-", "*", "-x", "@list", ":", "@%r%f"}, "a.c\nb.c\nlist\nkeep/e.c\nsub/c.c\n"},
  });
}

TEST_F(WalkTest, AttributesSizesAndTimes) {
  for (const char* name : {"plain", ".hidden", "ro"}) WriteFile(temp / (std::string("a/") + name), "");
  // All three write bits go, and `+R` is then expected to pick out `ro` alone. The remove option
  // leaves the read bits as they were.
  fs::permissions(temp / "a/ro", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // The target is resolved from the link's own directory, so this points at `a/plain`.
  fs::create_symlink("plain", temp / "a/link");
  fs::create_directory(temp / "a/dir");
  // Sizes on both sides of 100 show that the bounds are inclusive: +B100 keeps 100 and 101, -B100
  // keeps 99 and 100, and together they leave 100 alone.
  WriteFile(temp / "s/s099", std::string(99, 'x'));
  WriteFile(temp / "s/s100", std::string(100, 'x'));
  WriteFile(temp / "s/s101", std::string(101, 'x'));
  WriteFile(temp / "t/t1", "");
  WriteFile(temp / "t/t2", "");
  // The stamps are 86400 seconds apart and lie exactly on midnight, the edge of the date filters:
  // `t2` passes +T2001-01-02 and `t1` passes -T2001-01-01, so a file on the boundary counts. They
  // are set after the writes, which would otherwise renew the time.
  Stamp("t/t1", 978307200);  // 2001-01-01 00:00:00 UTC
  Stamp("t/t2", 978393600);  // 2001-01-02 00:00:00 UTC
  ExpectListings({
      {{"-qq", "+H", "-o", "-", "a/*", ":", "@%f"}, ".hidden\n"},
      {{"-qq", "-H", "-o", "-", "a/*", ":", "@%f"}, "link\nplain\nro\n"},
      {{"-qq", "+R", "-o", "-", "a/*", ":", "@%f"}, "ro\n"},
      {{"-qq", "+S", "-o", "-", "a/*", ":", "@%f"}, "link\n"},
      {{"-qq", "-a", "+D", "-o", "-", "a/*", ":", "@%f"}, "dir\n"},
      {{"-qq", "+A", "-o", "-", "a/*", ":", "@%f"}, ""},
      {{"-qq", "+B100", "-o", "-", "s/*", ":", "@%f"}, "s100\ns101\n"},
      {{"-qq", "-B100", "-o", "-", "s/*", ":", "@%f"}, "s099\ns100\n"},
      {{"-qq", "+B100", "-B100", "-o", "-", "s/*", ":", "@%f", "%B"}, "s100        100\n"},
      {{"-qq", "+T2001-01-02", "-o", "-", "t/*", ":", "@%f"}, "t2\n"},
      {{"-qq", "-T2001-01-01", "-o", "-", "t/*", ":", "@%f"}, "t1\n"},
      {{"-qq", "+T2001-01-01;0:0:0", "-T2001-01-01;0:0:0", "-o", "-", "t/*", ":", "@%f", "%xT"},
       "t1 2001-Jan-01 00:00:00\n"},
  });
}

TEST_F(WalkTest, PosixPatterns) {
  // With -p capitals count, and a leading dot must be matched by a literal dot: `*` leaves out
  // `.rc`, and so does `[.]*`, though the bracket holds a dot. The sort does not follow -p:
  // `other` still comes before `Read.me`, where byte order would put the capital first.
  for (const char* name : {"Read.me", "read.me", ".rc", "other"}) WriteFile(temp / name, "");
  ExpectListings({
      {{"-qq", "-p", "-o", "-", "r*", ":", "@%f"}, "read.me\n"},
      {{"-qq", "-p", "-i", "-o", "-", "r*", ":", "@%f"}, "Read.me\nread.me\n"},
      {{"-qq", "-p", "-o", "-", "*", ":", "@%f"}, "other\nRead.me\nread.me\n"},
      {{"-qq", "-p", "-o", "-", ".*", ":", "@%f"}, ".rc\n"},
      {{"-qq", "-p", "-o", "-", "[.]*", ":", "@%f"}, ""},
  });
}

TEST_F(WalkTest, AMissingDirectoryIsReportedAndTheNextTargetRuns) {
  WriteFile(temp / "a.c", "");
  // The failing target comes first, so the `a.c` line proves that the run went on to the next one.
  RunResult result = Run({"-qq", "-o", "-", "nodir/x", "a.c", ":", "@%f"});
  EXPECT_EQ(result.out, "a.c\n");
  // The message text is part of the right operand of `/`, which puts the tree's path in front of
  // it. A relative target is thus reported by its full path, and the status stays 0.
  EXPECT_EQ(result.err, temp / "nodir/x: No such file or directory\n");
  EXPECT_EQ(result.status, 0);
}

TEST_F(WalkTest, ASymlinkLoopIsOneEntry) {
  WriteFile(temp / "sub/f", "");
  // `loop` leads back to `sub` and `up` to the root of the tree, so a walk that followed either
  // would return to where it had been.
  fs::create_directory_symlink(".", temp / "sub/loop");
  fs::create_directory_symlink(temp.path(), temp / "sub/up");
  RunResult result = Run({"-qq", "-a", "-r", "-o", "-", "*", ":", "@%r%f"});
  // -a lists directories too, and each link shows once under its own name, with nothing such as
  // `sub/loop/f` below it.
  EXPECT_EQ(result.out, "sub\nsub/f\nsub/loop\nsub/up\n");
  EXPECT_EQ(result.status, 0);
}

TEST_F(WalkTest, AnUnreadableDirectoryIsReportedAndSkipped) {
  WriteFile(temp / "a.c", "");
  WriteFile(temp / "locked/secret.c", "");
  // `z` sorts after `locked`, so `z/z.c` in the output shows the walk continuing past the refusal.
  WriteFile(temp / "z/z.c", "");
  // Group and others may read and search the root, so a run without the owner's rights is stopped
  // at `locked` and not before it.
  fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  // This follows the writes, since an unprivileged user can create nothing in a directory without
  // permissions.
  fs::permissions(temp / "locked", fs::perms::none);
  RunOptions options;
  options.cwd = temp.path();
  std::error_code error;
  // The overload with an error code reports a refusal without throwing. Success means that
  // permissions do not hold this process back.
  fs::directory_iterator probe(temp / "locked", error);
  // A privileged user reads any directory: the run then drops the capabilities that pass them.
  if (!error) options.permissionsBind = true;
  RunResult result = RunBinary({"-qq", "-r", "-o", "-", "*.c", ":", "@%r%f"}, options);
  // These statuses are taken as a failure to start the binary, so the test skips before it
  // compares output that no walk produced.
  if (result.status >= 125 && result.status <= 127)
    GTEST_SKIP() << "the binary cannot be started as an unprivileged user here";
  EXPECT_EQ(result.out, "a.c\nz/z.c\n");
  EXPECT_EQ(result.err, temp / "locked/: Permission denied\n");
  EXPECT_EQ(result.status, 0);
}

/// A tree in which `noexec` can be listed but not searched, and the options
/// that run the binary as a user the permissions bind (a privileged user
/// passes them all: the run then drops the capabilities that pass them).
RunOptions ListableButNotSearchable(const TempDir& temp) {
  // The root's own `3.c` is empty and within reach, so a test can show that the walk goes on
  // despite the refusals in `noexec`.
  WriteFile(temp / "3.c", "");
  WriteFile(temp / "noexec/3.c", "");
  WriteFile(temp / "noexec/4.c", "four");
  fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  // Read without execute lets a process list the names but neither query nor enter what lies
  // below. It has to follow the writes, as it also blocks creating files there.
  fs::permissions(temp / "noexec", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  RunOptions options;
  options.cwd = temp.path();
  std::error_code error;
  (void)fs::status(temp / "noexec/3.c", error);
  // The file exists, so a status read without an error means that this process passes the
  // permission check.
  if (!error) options.permissionsBind = true;
  return options;
}

TEST_F(WalkTest, AWorkingDirectoryThatCannotBeEnteredRunsNoCommand) {
  RunOptions options = ListableButNotSearchable(temp);
  for (const char* mode : {"-w", "-ww"}) {
    RunResult result = RunBinary({"-qq", mode, "noexec/*.c", ":", "@echo", "ran", "%f"}, options);
    if (result.status >= 125 && result.status <= 127)
      GTEST_SKIP() << "the binary cannot be started as an unprivileged user here";
    // An `echo` that ran would print `ran`, so empty output proves that no command was started
    // from some other directory instead.
    EXPECT_EQ(result.out, "") << mode;
    EXPECT_EQ(result.err, temp / "noexec: Permission denied\n" + temp / "noexec: Permission denied\n") << mode;
    EXPECT_EQ(result.status, 0) << mode;
  }
  // -ww into a directory target that cannot be entered.
  RunResult into = RunBinary({"-qq", "-ww", "-d", "noexec", ":", "@echo", "ran", "%f"}, options);
  EXPECT_EQ(into.out, "");
  EXPECT_EQ(into.err, temp / "noexec: Permission denied\n");
}

TEST_F(WalkTest, AnEntryWhoseStatusCannotBeReadIsReportedAndSkipped) {
  RunOptions options = ListableButNotSearchable(temp);
  // One line for each of the two names, in listing order.
  const std::string denied = temp / "noexec/3.c: Permission denied\n" + temp / "noexec/4.c: Permission denied\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  // In the recursive cases the root's `3.c` has size 0, passes `-B 1k` and is still listed; the
  // last case prints that 0 through %B.
  const Case cases[] = {
      // Size and time filters, and the size in the command, need the status.
      {{"-qq", "-o", "-", "-B", "1k", "noexec/*.c", ":", "@%f"}, "", denied},
      {{"-qq", "-o", "-", "-T", "2100-1-1", "noexec/*.c", ":", "@%f"}, "", denied},
      {{"-qq", "-o", "-", "noexec/*.c", ":", "@%f", "%B"}, "", denied},
      {{"-qq", "-o", "-", "-Ta", "2100-1-1", "noexec/*.c", ":", "@%f"}, "", denied},
      // A listing alone needs none.
      {{"-qq", "-o", "-", "noexec/*.c", ":", "@%f"}, "3.c\n4.c\n", ""},
      // The rest of the tree is processed.
      {{"-qq", "-r", "-o", "-", "-B", "1k", "*.c", ":", "@%r%f"}, "3.c\n", denied},
      // So is it when commands run, from the tree read whole first.
      {{"-qq", "-r", "-B", "1k", "*.c", ":", "@echo", "%r%f"}, "3.c\n", denied},
      {{"-qq", "-r", "*.c", ":", "@echo", "%r%f", "%B"}, "3.c 0\n", denied},
  };
  for (const Case& c : cases) {
    RunResult result = RunBinary(c.args, options);
    if (result.status >= 125 && result.status <= 127)
      GTEST_SKIP() << "the binary cannot be started as an unprivileged user here";
    // The fourth word labels a failure, so a case needs at least four words in `args`.
    EXPECT_EQ(result.out, c.out) << c.args[3];
    EXPECT_EQ(result.err, c.err) << c.args[3];
    EXPECT_EQ(result.status, 0) << c.args[3];
  }
}

// The root has an empty name: `[%p][%f]` expands to `[/][]`, while %F gives `/`. Like the
// directory target `src` above, it is listed with -d and yields nothing without -d or -a.
TEST_F(WalkTest, TheRootDirectoryIsATargetNamedSlash) {
  // Only the root's own entry is read, never what it holds.
  ExpectListings({
      {{"-qq", "-d", "-o", "-", "/", ":", "@%F"}, "/\n"},
      {{"-qq", "-a", "-o", "-", "/", ":", "@[%p][%f]"}, "[/][]\n"},
      {{"-qq", "-o", "-", "/", ":", "@%F"}, ""},
  });
}

TEST_F(WalkTest, TheCommandFileIsSkippedByItsExactName) {
  // The mask fits both names, so a skip that ignored case would lose `out.lst` as well. The old
  // text shows that the output file is replaced, not appended to. The disk must be case-sensitive,
  // or the two names would be one file.
  WriteFile(temp / "OUT.LST", "old");
  WriteFile(temp / "out.lst", "");
  RunResult result = Run({"-qq", "-o", "OUT.LST", "*.lst", ":", "@%f"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadFile(temp / "OUT.LST"), "out.lst\n");
}

/// The lines of `text` that begin with `start`.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& start) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  // A last line without a newline is kept, and a final newline adds no empty line. For `a`,
  // newline, `b` the loop takes 0 to 1, then 2 to the end at 3, and stops with `begin` at 4.
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    // A line shorter than a non-empty `start` compares unequal and is dropped. An empty `start`
    // accepts all lines, which the progress check below uses to split the text.
    if (line.compare(0, start.size(), start) == 0) lines.push_back(line);
    begin = end + 1;
  }
  return lines;
}

TEST_F(WalkTest, WorkingDirectoriesAndNumbering) {
  for (const char* name : {"one/a.c", "one/b.c", "two/c.c"}) WriteFile(temp / name, "");
  std::string t = temp.path();
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> directories;  // where each command ran
    std::vector<std::string> progress;     // the numbered progress lines
  };
  // Under -w the count starts again in each directory: 1 and 2 in `one`, then 1 in `two`. It also
  // restarts between two target names, though both commands run in `one`. With -ww and -d the
  // command runs inside the directory that matched. Without -w all three commands run in the start
  // directory and count 1 to 3.
  const Case cases[] = {
      {{"-w", "-r", "*.c", ":", "@pwd"},
       {t + "/one", t + "/one", t + "/two"},
       {"1: " + t + "/one/> pwd", "2: " + t + "/one/> pwd", "1: " + t + "/two/> pwd"}},
      // The start directory is restored after each target name.
      {{"-w", "one/a.c", "one/b.c", ":", "@pwd"},
       {t + "/one", t + "/one"},
       {"1: " + t + "/one/> pwd", "1: " + t + "/one/> pwd"}},
      {{"-ww", "-d", "-r", "*", ":", "@pwd"},
       {t + "/one", t + "/two"},
       {"1: " + t + "/one/> pwd", "1: " + t + "/two/> pwd"}},
      {{"-r", "*.c", ":", "@pwd"}, {t, t, t}, {"1: " + t + "/> pwd", "2: " + t + "/> pwd", "3: " + t + "/> pwd"}},
  };
  for (const Case& c : cases) {
    RunResult result = Run(c.args);
    // Filtering by the root path keeps the lines `pwd` wrote and drops other text on standard
    // output.
    EXPECT_EQ(LinesStartingWith(result.out, t), c.directories) << c.args[0] << " " << c.args[1];
    std::vector<std::string> progress;
    // Progress lines are recognised by a leading digit. The cast is needed because `isdigit` is
    // undefined for negative values other than EOF, which a signed char holds for bytes above 127.
    for (const std::string& line : LinesStartingWith(result.err, ""))
      if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) progress.push_back(line);
    EXPECT_EQ(progress, c.progress) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(result.status, 0);
  }
}

// Letter conversion changes what the command sees, not which file or
// directory is read: names on disk are case-sensitive.
TEST_F(WalkTest, ConvertedLettersStillReachTheDisk) {
  // The capitals in `Work`, `Top` and `File.TXT` mean that a lower-cased path used on disk would
  // find nothing.
  std::string work = temp / "Work";
  WriteFile(work + "/Top/File.TXT", "");
  RunResult listing = Run({"-qq", "%l", "-r", "-o", "-", "*", ":", "@%r%f"}, work);
  EXPECT_EQ(listing.out, "top/file.txt\n") << listing.err;
  // The listing shows `top`, yet `pwd` must report `Top`: the directory entered is the one with
  // the unconverted name.
  RunResult where = Run({"-qq", "%l", "-w", "-r", "*", ":", "pwd"}, work);
  EXPECT_EQ(where.out, work + "/Top\n") << where.err;
  EXPECT_EQ(where.err, "");

  std::string file = work + "/Top/File.TXT";
  // Length 4 stores the letters without a terminating zero byte. A file system without user
  // attributes ends the test as skipped, after the checks above have run; another error fails it.
  if (setxattr(file.c_str(), "user..LONGNAME", "Long", 4, 0) != 0) {
    ASSERT_EQ(errno, ENOTSUP);
    GTEST_SKIP() << "no user extended attributes here";
  }
  RunResult attribute = Run({"-qq", "%u", "+E", "-r", "-o", "-", "*", ":", "@%L"}, work);
  EXPECT_EQ(attribute.out, "Long\n") << attribute.err;  // the global mode leaves %L alone
}

TEST_F(WalkTest, TheCommandFileIsNoTargetOfItsOwnRun) {
  for (const char* name : {"a.c", "sub/b.c"}) WriteFile(temp / name, "");
  fs::create_directory_symlink(".", temp / "here");
  // The three paths lead to the same file, the last through the link `here`, so comparing the text
  // of the paths would not reveal that it is the output.
  for (const char* output : {"files.lst", "sub/../files.lst", "here/files.lst"}) {
    RunResult result = Run({"-qq", "-r", "-o", output, "*", ":", "@%r%f"});
    EXPECT_EQ(result.status, 0) << output << "\n" << result.err;
    // `here` is listed as an entry but not walked, so `a.c` does not appear a second time.
    EXPECT_EQ(ReadFile(temp / "files.lst"), "a.c\nhere\nsub/b.c\n") << output;
    // The next round begins without the file, so a listing left by an earlier spelling cannot pass
    // for a new one.
    fs::remove(temp / "files.lst");
  }
}

TEST_F(WalkTest, QuitThresholdEndsTheWalkWithTheEntrysName) {
  for (const char* name : {"a.c", "b.c"}) WriteFile(temp / name, "");
  // `false` exits with 1, which reaches the threshold given by -Q1 at the first file. The run then
  // ends with its own status 7, and `b.c` is never mentioned.
  RunResult result = Run({"-qq", "-Q1", "*.c", ":", "@false"});
  EXPECT_EQ(result.status, 7);
  EXPECT_NE(result.err.find(temp / "a.c"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find(temp / "b.c"), std::string::npos) << result.err;
}

TEST_F(WalkTest, RenamingWithCapturedWildcards) {
  WriteFile(temp / "abc123-45.plt", "");
  WriteFile(temp / "other.plt", "");
  // `*`, `?` and `?` take `123`, `4` and `5` as captures 0, 1 and 2, so `xyz%w1%w2-%w0.dat`
  // becomes `xyz45-123.dat`. `other.plt` does not fit and yields no line.
  RunResult result = Run({"-qq", "-o", "-", "abc*-??.plt", ":", "@ren", "%f", "xyz%w1%w2-%w0.dat"});
  EXPECT_EQ(result.out, "ren abc123-45.plt xyz45-123.dat\n");
}

TEST_F(WalkTest, ListingOfDatesSizesAndRelativeNames) {
  WriteFile(temp / "top.txt", std::string(5, 'x'));
  // 200000 / 1024 is about 195.3, which %mB shows as 195K, while the 5 bytes of `top.txt` stay a
  // plain number.
  WriteFile(temp / "sub/inner.dat", std::string(200000, 'x'));
  Stamp("top.txt", 978307200);
  Stamp("sub/inner.dat", 978393600);
  // One word carries -q, -r and -o with its `-`. A single q leaves the closing total in the
  // output, which the -qq listings do not have.
  RunResult result = Run({"-qro-", "*", ":", "@%T", "%mB", "%r%f"});
  EXPECT_EQ(result.out,
            "2001-Jan-01 Mon 00:00:00     5  top.txt\n"
            "2001-Jan-02 Tue 00:00:00   195K sub/inner.dat\n"
            "\n TOTAL 2 files have been processed.\n");
  EXPECT_EQ(result.status, 0);
}

}  // namespace

namespace {

// In a UTF-8 locale a character of several bytes is one character for the
// wildcards; in the C locale every byte is one.
TEST(WalkLocaleTest, AUtf8NameIsOneCharacterPerSequenceInAUtf8Locale) {
  TempDir temp;
  // The first character takes two bytes, so in bytes both names are equally long.
  WriteFile(temp / "\xc3\xa9.txt", "");
  WriteFile(temp / "ab.txt", "");
  struct Case {
    const char* locale;
    const char* mask;
    std::string out;
  };
  const Case cases[] = {
      {"C.UTF-8", "?.txt", "\xc3\xa9.txt\n"},
      {"C", "?.txt", ""},
      {"C", "??.txt", "ab.txt\n\xc3\xa9.txt\n"},
      {"C.UTF-8", "??.txt", "ab.txt\n\xc3\xa9.txt\n"},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.cwd = temp.path();
    // LC_ALL overrides LANG and the other LC variables, so the case alone decides the locale.
    options.env["LC_ALL"] = c.locale;
    RunResult result = RunBinary({"-qq", "-o", "-", c.mask, ":", "@%f"}, options);
    EXPECT_EQ(result.out, c.out) << c.locale << " " << c.mask;
  }
}

}  // namespace

namespace {

/// Runs `args` in `dir` with the locale taken from LANG alone.
RunResult RunWithLang(const TempDir& dir, const char* lang, const std::vector<std::string>& args) {
  RunOptions options;
  options.cwd = dir.path();
  // LC_ALL outranks LANG, so a locale inherited from the surroundings must not reach the run
  // through it.
  options.env["LC_ALL"] = "";
  options.env["LANG"] = lang;
  return RunBinary(args, options);
}

// Letters of every script fold in a UTF-8 locale; under LANG=C only ASCII
// letters do, as ever.
TEST(WalkLocaleTest, MatchingFoldsTheLettersOfEveryScriptInAUtf8Locale) {
  TempDir temp;
  // A literal is split where a hex digit follows an escape: with the `e` attached, `\x9fe` would
  // be one number too large for a char. The name with `\xff` is not valid UTF-8 and checks that
  // such names can still be matched.
  for (const char* name : {"\xc3\xa4rger.txt",                              // ärger.txt
                           "stra\xc3\x9f" "e",                              // straße
                           "\xcf\x84\xce\xad\xce\xbb\xce\xbf\xcf\x82",      // τέλος
                           "\xcf\x83\xce\xbf\xcf\x86\xce\xaf\xce\xb1",      // σοφία
                           "\xd0\x94\xd0\x9e\xd0\x9c",                      // ДОМ
                           "bad\xff" "name", "zeta"})
    WriteFile(temp / name, "");
  // The same words run under two locales: `utf8` is the output under C.UTF-8, `bytes` the one
  // under C.
  struct Case {
    std::vector<std::string> words;  // before ':'
    std::string utf8;
    std::string bytes;
  };
  const std::string aerger = "\xc3\xa4rger.txt\n";
  // `STRAßE` matches under C too, as the bytes of ß are equal on both sides and the rest is ASCII.
  // In the last case `S*` and `B*` remove two names under C; the other masks differ in case from
  // the names and remove nothing, so five names remain, in byte order after `zeta`.
  const Case cases[] = {
      {{"\xc3\xa4*"}, aerger, aerger},                                   // ä*
      {{"\xc3\x84*"}, aerger, ""},                                       // Ä*
      {{"*.TXT"}, aerger, aerger},
      {{"\xc3\x84RGER.TXT"}, aerger, ""},
      {{"-p", "\xc3\x84*"}, "", ""},                                     // -p: case counts
      {{"-p", "-i", "\xc3\x84*"}, aerger, ""},
      {{"STRA\xc3\x9f" "E"}, "stra\xc3\x9f" "e\n", "stra\xc3\x9f" "e\n"},
      {{"STRASSE"}, "", ""},                                             // ß is only itself
      {{"*\xcf\x83"}, "\xcf\x84\xce\xad\xce\xbb\xce\xbf\xcf\x82\n", ""},  // *σ finds τέλος
      {{"\xce\xa3*"}, "\xcf\x83\xce\xbf\xcf\x86\xce\xaf\xce\xb1\n", ""},  // Σ* finds σοφία
      {{"\xd0\xb4\xd0\xbe\xd0\xbc"}, "\xd0\x94\xd0\x9e\xd0\x9c\n", ""},  // дом finds ДОМ
      {{"BAD\xff*"}, "bad\xff" "name\n", "bad\xff" "name\n"},
      // Exclude names fold alike.
      {{"*", "-x", "\xc3\x84*", "\xce\xa3*", "*\xcf\x83", "\xd0\xb4*", "S*", "B*"}, "zeta\n",
       "zeta\n\xc3\xa4rger.txt\n\xcf\x83\xce\xbf\xcf\x86\xce\xaf\xce\xb1\n"
       "\xcf\x84\xce\xad\xce\xbb\xce\xbf\xcf\x82\n\xd0\x94\xd0\x9e\xd0\x9c\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"-qq", "-o", "-"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    args.insert(args.end(), {":", "@%f"});
    std::string joined;
    for (const std::string& word : c.words) joined += word + " ";
    RunResult result = RunWithLang(temp, "C.UTF-8", args);
    EXPECT_EQ(result.out, c.utf8) << "C.UTF-8: " << joined << result.err;
    result = RunWithLang(temp, "C", args);
    EXPECT_EQ(result.out, c.bytes) << "C: " << joined << result.err;
  }
}

// The directory sort and the letter conversions of the same names: a name
// beside its other case in a UTF-8 locale, in the order of the mapped names.
TEST(WalkLocaleTest, SortAndLetterConversionsOfNamesOfEveryScript) {
  TempDir temp;
  for (const char* name : {"\xc3\xa9mile", "\xc3\x89mile", "zeta", "Zeta", "\xc3\x84rger", "\xc3\xa4rger"})
    WriteFile(temp / name, "");
  const std::vector<std::string> args{"-qq", "-o", "-", "*", ":", "@%f", "%uf", "%lf", "%mf"};
  // The two cases of a name stand together, the capital first, and the pairs follow the code
  // points of Z, Ä and É.
  EXPECT_EQ(RunWithLang(temp, "C.UTF-8", args).out,
            "Zeta ZETA zeta Zeta\n"
            "zeta ZETA zeta Zeta\n"
            "\xc3\x84rger \xc3\x84RGER \xc3\xa4rger \xc3\x84rger\n"
            "\xc3\xa4rger \xc3\x84RGER \xc3\xa4rger \xc3\x84rger\n"
            "\xc3\x89mile \xc3\x89MILE \xc3\xa9mile \xc3\x89mile\n"
            "\xc3\xa9mile \xc3\x89MILE \xc3\xa9mile \xc3\x89mile\n");
  // Under C the bytes above 127 are not letters. The sort goes by their values, so `\xc3\x89`
  // falls between `\xc3\x84` and `\xc3\xa4` and splits the pairs. %mf sees the word begin at the
  // first ASCII letter, which gives `\xc3\x84Rger`.
  EXPECT_EQ(RunWithLang(temp, "C", args).out,
            "Zeta ZETA zeta Zeta\n"
            "zeta ZETA zeta Zeta\n"
            "\xc3\x84rger \xc3\x84RGER \xc3\x84rger \xc3\x84Rger\n"
            "\xc3\x89mile \xc3\x89MILE \xc3\x89mile \xc3\x89Mile\n"
            "\xc3\xa4rger \xc3\xa4RGER \xc3\xa4rger \xc3\xa4Rger\n"
            "\xc3\xa9mile \xc3\xa9MILE \xc3\xa9mile \xc3\xa9Mile\n");
  // The global mode converts the names and the command's own text.
  const std::vector<std::string> global{"-qq", "-o", "-", "%u", "\xc3\xa9*", ":", "@%f", "\xc3\xa4"};
  // `é*` finds both names here, and both convert to the same text, so the line appears twice.
  // Under C it finds just the small one, and neither its first letter nor the argument `ä` is
  // changed.
  EXPECT_EQ(RunWithLang(temp, "C.UTF-8", global).out, "\xc3\x89MILE \xc3\x84\n\xc3\x89MILE \xc3\x84\n");
  EXPECT_EQ(RunWithLang(temp, "C", global).out, "\xc3\xa9MILE \xc3\xa4\n");
}

}  // namespace
