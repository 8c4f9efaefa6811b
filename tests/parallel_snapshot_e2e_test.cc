// End-to-end runs with commands under -jN: the tree each target stands for
// is read whole before the first command, on up to N threads, and what the
// run writes and reports is what it is with one thread.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

/// A tree wide enough to be read on several threads, with what the read
/// must treat alike however it is shared out: a directory that cannot be
/// listed, one that can be listed but not entered, a symlink to a
/// directory, and a chain deeper than the directories kept open with a
/// wide level far down.
class ParallelSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int a = 0; a < 30; ++a) {
      std::string top = temp / ("D" + std::to_string(a));
      WriteFile(top + "/x.c", "12");
      WriteFile(top + "/two words.c", "");
      WriteFile(top + "/.hid.h", "345");
      for (int b = 0; b < 3; ++b) WriteFile(top + "/s" + std::to_string(b) + "/in.c", "6789");
    }
    WriteFile(temp / "D3/locked/gone.c", "");
    WriteFile(temp / "D9/nosearch/unseen.c", "");
    fs::create_directory_symlink(temp / "D1", temp / "D2/link");
    std::string deep = temp / "deep";
    for (int level = 0; level < 90; ++level) {
      deep += "/n" + std::to_string(level % 10);
      WriteFile(deep + "/z.c", "");
      if (level == 70)
        for (int i = 0; i < 20; ++i) WriteFile(deep + "/w" + std::to_string(i) + "/v/u.c", "");
    }
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(temp.path()))
      if (entry.is_directory() && !entry.is_symlink()) fs::permissions(entry.path(), fs::perms::all);
    fs::permissions(temp.path(), fs::perms::all);
    fs::permissions(temp / "D3/locked", fs::perms::none);
    fs::permissions(temp / "D9/nosearch", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  void TearDown() override {
    fs::permissions(temp / "D3/locked", fs::perms::owner_all);
    fs::permissions(temp / "D9/nosearch", fs::perms::owner_all);
  }
  TempDir temp;
};

TEST_F(ParallelSnapshotTest, CommandsAfterAReadOnThreadsSeeTheTreeOfOneThread) {
  RunOptions options;
  options.cwd = temp.path();
  options.mergeOutput = true;
  // A privileged user reads any directory: the run then drops the capabilities that pass them.
  options.permissionsBind = true;
  struct Case {
    std::vector<std::string> args;
    bool locked;  ///< the directory that cannot be listed is reported
  };
  const Case cases[] = {
      {{"-r", "-b", "*", ":", "@echo", "%F"}, true},
      {{"-r-", "-a", "-b", "*", ":", "@echo", "%r%f", "%T", "%B"}, true},
      {{"-r", "-b", "*.c", "-X", "s1", "w1*", ":", "@echo", "%F"}, true},
      {{"-r2", "-b", "*", ":", "@echo", "%F"}, true},
      {{"-r1", "-b", "*", ":", "@echo", "%F"}, false},
      {{"-r", "-M", "-b", "*.c", ":", "@echo", "%F"}, true},
      // One command for each target.
      {{"-r", "w*.c", ":", "@echo", "%F"}, true},
      {{"-r", "-q", "D2/*", "D9/*", ":", "echo %f"}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"-j1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult alone = RunBinary(args, options);
    if (alone.status >= 125 && alone.status <= 127) GTEST_SKIP() << "the binary cannot run as an unprivileged user";
    EXPECT_EQ(alone.out.find("D3/locked/: Permission denied") != std::string::npos, c.locked) << alone.out;
    if (c.args.back() == "%B") {
      EXPECT_NE(alone.out.find("D9/nosearch/unseen.c: Permission denied"), std::string::npos) << alone.out;
      EXPECT_NE(alone.out.find("/w19/v/u.c"), std::string::npos);
    }
    for (const char* jobs : {"-j4", "-j15"}) {
      args[0] = jobs;
      RunResult together = RunBinary(args, options);
      EXPECT_TRUE(together.out == alone.out) << ::testing::PrintToString(args);
      EXPECT_EQ(together.status, alone.status) << ::testing::PrintToString(args);
    }
  }
}

}  // namespace
