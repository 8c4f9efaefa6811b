// End-to-end runs of the walk controls: prune names (-X), depth limits
// (-rN) and one file system (-M), in every kind of walk.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

/// The three walks: the streaming listing, the listing read on threads,
/// and the tree read whole before commands run. Each gives the same lines.
const std::vector<std::vector<std::string>> kWalks = {
    {"-j1", "-o", "-", ":", "@%r%f"},
    {"-j4", "-o", "-", ":", "@%r%f"},
    {":", "@echo", "%r%f"},
};

struct Case {
  std::vector<std::string> options;  ///< before the walk's own words
  std::string out;
};

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += word + " ";
  return text;
}

class WalkControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // .git at depth 0, 1 and 3, a file named .git at depth 2, and a tree
    // four levels deep.
    for (const char* name : {"f.o", "b.git", ".git/obj/o1.o", "a/f.o", "a/.git/x/o2.o", "a/b/.git", "a/b/c/f.o",
                             "a/b/c/.git/o3.o", "a/b/c/d/e.o", "a/node_modules/m/z.o"})
      WriteFile(temp / name, "");
  }

  RunResult Run(std::vector<std::string> args, const std::string& cwd = "") {
    args.insert(args.begin(), "-qq");
    RunOptions options;
    options.cwd = cwd.empty() ? temp.path() : cwd;
    return RunBinary(args, options);
  }

  void ExpectInEveryWalk(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      for (const std::vector<std::string>& walk : kWalks) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), walk.begin(), walk.end());
        RunResult result = Run(args);
        EXPECT_EQ(result.out, c.out) << Joined(args) << "\n" << result.err;
        EXPECT_EQ(result.err, "") << Joined(args);
        EXPECT_EQ(result.status, 0) << Joined(args);
      }
    }
  }

  TempDir temp;
};

TEST_F(WalkControlsTest, PruneNamesAtEveryDepth) {
  const std::string everyO =
      "f.o\n.git/obj/o1.o\na/f.o\na/.git/x/o2.o\na/b/c/f.o\na/b/c/.git/o3.o\na/b/c/d/e.o\n"
      "a/node_modules/m/z.o\n";
  const std::string outsideGit = "f.o\na/f.o\na/b/c/f.o\na/b/c/d/e.o\na/node_modules/m/z.o\n";
  ExpectInEveryWalk({
      {{"-r", "*.o"}, everyO},
      // The targets go before -X; -o or a lone - ends the list.
      {{"-r", "*.o", "-X", ".git", "-"}, outsideGit},
      {{"-r", "*.o", "-X", ".git", "NODE_Modules", "-"}, "f.o\na/f.o\na/b/c/f.o\na/b/c/d/e.o\n"},
      // The file named .git is no target either.
      {{"-r", "*", "-X", ".git", "-"}, "b.git\nf.o\na/f.o\na/b/c/f.o\na/b/c/d/e.o\na/node_modules/m/z.o\n"},
      // Wildcards, letter case as -x has it, POSIX style with -p and -i.
      {{"-r", "*.o", "-X", ".G?T", "n*", "-"}, "f.o\na/f.o\na/b/c/f.o\na/b/c/d/e.o\n"},
      {{"-r", "-p", "*.o", "-X", ".GIT", "-"}, everyO},
      {{"-r", "-p", "-i", "*.o", "-X", ".GIT", "-"}, outsideGit},
      {{"-r", "-p", "*.o", "-X", ".g[i]t", "-"}, outsideGit},
      // With excludes, directories first, directories as targets, and both.
      {{"-r", "*.o", "-x", "f.o", "-X", ".git", "-"}, "a/b/c/d/e.o\na/node_modules/m/z.o\n"},
      {{"-r-", "*.o", "-X", ".git", "-"}, "a/b/c/d/e.o\na/b/c/f.o\na/node_modules/m/z.o\na/f.o\nf.o\n"},
      {{"-r", "-d", "*", "-X", ".git", "m", "-"}, "a\na/b\na/b/c\na/b/c/d\na/node_modules\n"},
      {{"-r", "-a", "*", "-X", ".git", "b", "node_modules", "-"}, "b.git\nf.o\na\na/f.o\n"},
      // A prune name that matches a directory named as target: it is no
      // target, and -r walks what it holds.
      {{"-d", "a", "-X", "a", "-"}, ""},
      {{"-r", "a/b", "-X", "b", "c", "-"}, "a/b/.git\n"},
  });
}

TEST_F(WalkControlsTest, DepthLimits) {
  ExpectInEveryWalk({
      {{"-r0", "*.o"}, "f.o\n"},
      {{"-r1", "*.o"}, "f.o\na/f.o\n"},
      {{"-r2", "*.o"}, "f.o\n.git/obj/o1.o\na/f.o\n"},
      {{"-r-2", "*.o"}, ".git/obj/o1.o\na/f.o\nf.o\n"},
      {{"-r3", "-X", ".git", "-", "*.o"}, "f.o\na/f.o\na/b/c/f.o\na/node_modules/m/z.o\n"},
      // Directories at the last level read are entries, not entered.
      {{"-r1q", "-d", "*"}, ".git\n.git/obj\na\na/.git\na/b\na/node_modules\n"},
      // Below a directory named as target.
      {{"-r1", "a/b"}, "a/b/.git\na/b/c/f.o\n"},
  });
  RunResult r0 = Run({"-r0", "a", "-d", "-o", "-", ":", "@%r%f"});
  EXPECT_EQ(r0.out, "a\n") << "-r0 is no recursion: a directory target stands for itself\n" << r0.err;
}

// A pruned directory, and one below the last level read, is never opened:
// one that could not be read gives no report.
TEST_F(WalkControlsTest, WhatIsNotEnteredIsNeverRead) {
  fs::create_directories(temp / "a/.git/locked");
  fs::create_directories(temp / "a/b/c/d/locked");
  fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(temp / "a/.git/locked", fs::perms::none);
  fs::permissions(temp / "a/b/c/d/locked", fs::perms::none);
  for (const std::vector<std::string>& walk : kWalks) {
    RunOptions options;
    options.cwd = temp.path();
    // A privileged user reads any directory: the run then drops the capabilities that pass them.
    options.permissionsBind = true;
    auto run = [&](std::vector<std::string> args) {
      args.insert(args.begin(), "-qq");
      args.insert(args.end(), walk.begin(), walk.end());
      return RunBinary(args, options);
    };
    RunResult all = run({"-r", "*.o"});
    if (all.status >= 125 && all.status <= 127)
      GTEST_SKIP() << "the binary cannot be started as an unprivileged user here";
    EXPECT_NE(all.err.find("a/.git/locked/: Permission denied"), std::string::npos) << all.err;
    EXPECT_NE(all.err.find("a/b/c/d/locked/: Permission denied"), std::string::npos) << all.err;
    RunResult limited = run({"-r3", "*.o", "-X", ".git", "-"});
    EXPECT_EQ(limited.err, "") << Joined(walk);
    EXPECT_EQ(limited.out, "f.o\na/f.o\na/b/c/f.o\na/node_modules/m/z.o\n") << Joined(walk);
  }
}

// A file system mounted inside the tree is an entry under -M, not entered.
// The mount is made in a mount namespace of its own, as root; where that is
// not permitted the test is skipped.
TEST_F(WalkControlsTest, OneFileSystem) {
  fs::create_directories(temp / "mnt");
  for (const std::vector<std::string>& walk : kWalks) {
    std::string across;
    for (bool oneFileSystem : {false, true}) {
      std::vector<std::string> args{"-m",
                                    "sh",
                                    "-c",
                                    "mount -t tmpfs -o size=1m none mnt && : > mnt/inside.o && echo mounted >&2 && "
                                    "exec \"$0\" \"$@\"",
                                    CMDALL_BINARY,
                                    "-qq",
                                    "-r",
                                    "-a",
                                    "*"};
      if (oneFileSystem) args.push_back("-M");
      args.insert(args.end(), walk.begin(), walk.end());
      RunOptions options;
      options.cwd = temp.path();
      options.program = "/usr/bin/unshare";
      options.argv0 = "unshare";
      RunResult result = RunBinary(args, options);
      if (result.err.find("mounted\n") != 0) GTEST_SKIP() << "no mount namespace here: " << result.err;
      EXPECT_EQ(result.status, 0) << Joined(args) << result.err;
      if (!oneFileSystem) {
        across = result.out;
        EXPECT_NE(across.find("\nmnt\nmnt/inside.o\n"), std::string::npos) << across;
        continue;
      }
      // The mounted directory is still an entry (and a target with -a).
      std::string expected = across;
      expected.erase(expected.find("mnt/inside.o\n"), std::string("mnt/inside.o\n").size());
      EXPECT_EQ(result.out, expected) << Joined(args);
    }
  }
}

TEST_F(WalkControlsTest, APruneNameWithASeparatorIsRefused) {
  WriteFile(temp / "list", "ok\nsub/dir\n");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-r", "*", "-X", "a/b", ":", "@echo"},
           {"-r", "*", "-X", "a\\b", ":", "@echo"},
           {"-r", "*", "-X", "@list", ":", "@echo"},
           {"-r", "*", "-X", "ok", "@list", ":", "@echo"},
       }) {
    RunResult result = Run(args);
    EXPECT_EQ(result.status, 1) << Joined(args);
    EXPECT_NE(result.err.find("a prune name is one name"), std::string::npos) << Joined(args) << result.err;
    EXPECT_EQ(result.out, "") << Joined(args);
  }
  // A list file of names is read as a list of prune names.
  WriteFile(temp / "list", ".git\nnode_modules\n");
  RunResult listed = Run({"-r", "*.o", "-X", "@list", "-o", "-", ":", "@%r%f"});
  EXPECT_EQ(listed.out, "f.o\na/f.o\na/b/c/f.o\na/b/c/d/e.o\n") << listed.err;
}

}  // namespace
