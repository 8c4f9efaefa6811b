#include "targets/target_walker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cmdline/run_settings.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

/// What the walker handed on: the full name, with "+" after a marked one.
std::vector<std::string> visits;
std::vector<std::int64_t> sizes;
int stopAfter = -1;

int Record(std::string& name, DirNode* entry) {
  visits.push_back(name + (entry && (entry->marks & NODE_MATCHED) ? "+" : ""));
  sizes.push_back(entry ? entry->size : -1);
  // Changing the letters in place must not leak into the next names.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return static_cast<int>(visits.size()) == stopAfter ? -3 : 0;
}

int Fail(std::string&, DirNode*) { return 7; }

using Names = std::vector<std::string>;

/// A target walked at a recursion level, and the visits it gives.
struct WalkCase {
  int recursion;
  std::string target;
  Names visits;
};

class TargetWalkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRunSettings();
    visits.clear();
    sizes.clear();
    stopAfter = -1;
    WriteFile(temp / "src/b.c", "bb");
    WriteFile(temp / "src/A.C", "");
    WriteFile(temp / "src/x.h", "");
    WriteFile(temp / "src/sub/s.c", "");
    WriteFile(temp / "src/sub.c/t.c", "");
  }
  /// The visits with the temporary directory cut off the front.
  std::vector<std::string> Relative() const {
    std::vector<std::string> relative;
    for (const std::string& name : visits)
      relative.push_back(name.compare(0, temp.path().size() + 1, temp.path() + "/") == 0
                             ? name.substr(temp.path().size() + 1)
                             : name);
    return relative;
  }
  /// Walks every case's target below the temporary directory.
  template <std::size_t N>
  void ExpectWalks(const WalkCase (&cases)[N]) {
    for (const WalkCase& c : cases) {
      runSettings.recursion = c.recursion;
      visits.clear();
      EXPECT_EQ(WalkTarget(temp / c.target, Record), 0);
      EXPECT_EQ(Relative(), c.visits) << c.target << " " << c.recursion;
    }
  }
  TempDir temp;
};


TEST_F(TargetWalkerTest, OrderAndMarksByRecursion) {
  const WalkCase cases[] = {
      {0, "src/*.c", {"src/A.C", "src/b.c", "src/sub", "src/sub.c+"}},
      {1, "src/*.c",
       {"src/A.C", "src/b.c", "src/sub", "src/sub/s.c", "src/sub.c+", "src/sub.c/t.c"}},
      {-1, "src/*.c",
       {"src/sub", "src/sub/s.c", "src/sub.c+", "src/sub.c/t.c", "src/A.C", "src/b.c"}},
      // A directory named as target: itself without -r, its contents with -r.
      {0, "src", {"src+"}},
      {0, "src/", {"src+"}},
      {1, "src", {"src/A.C", "src/b.c", "src/x.h", "src/sub+", "src/sub/s.c", "src/sub.c+", "src/sub.c/t.c"}},
      // "*.*" names the contents even without -r.
      {0, "src/*.*", {"src/A.C", "src/b.c", "src/x.h", "src/sub+", "src/sub.c+"}},
      {0, "src/nothing*", {"src/sub", "src/sub.c"}},
  };
  ExpectWalks(cases);
}

TEST_F(TargetWalkerTest, EmptyTargetCallsOnceWithoutAnEntry) {
  EXPECT_EQ(WalkTarget("", Record), 0);
  EXPECT_EQ(visits, Names{""});
  EXPECT_EQ(sizes, std::vector<std::int64_t>{-1});
}

TEST_F(TargetWalkerTest, AFailedSplitOrReadIsReportedAndGivesZero) {
  WriteFile(temp / "file", "");
  struct Case {
    std::string target, report;
  };
  const Case cases[] = {
      {temp / "nodir/x", temp / "nodir/x: No such file or directory\n"},
      {temp / "file/x", temp / "file/x: Not a directory\n"},
      {temp / "src/..", ""},
  };
  for (const Case& c : cases) {
    visits.clear();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(WalkTarget(c.target, Record), 0);
    std::string err = ::testing::internal::GetCapturedStderr();
    if (!c.report.empty()) {
      EXPECT_EQ(err, c.report);
      EXPECT_TRUE(visits.empty());
    }
  }
}

TEST_F(TargetWalkerTest, ANegativeResultEndsTheWalkAPositiveOneTheRun) {
  runSettings.recursion = 1;
  stopAfter = 2;
  EXPECT_EQ(WalkTarget(temp / "src/*.c", Record), -3);
  EXPECT_EQ(visits.size(), 2u);
  EXPECT_EXIT(WalkTarget(temp / "src/b.c", Fail), ::testing::ExitedWithCode(7), "src/b\\.c");
}

TEST_F(TargetWalkerTest, SizesAreReadWhenTheRunUsesThem) {
  struct Case {
    std::string commandTemplate;
    std::int64_t minSize;
  };
  const Case cases[] = {{"echo %B", 0}, {"echo %mB", 0}, {"echo %T", 0}, {"echo", 1}};
  for (const Case& c : cases) {
    runSettings.commandTemplate = c.commandTemplate;
    runSettings.minSize = c.minSize;
    sizes.clear();
    WalkTarget(temp / "src/b.c", Record);
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.front(), 2) << c.commandTemplate;  // b.c, before the directories
  }
}

TEST_F(TargetWalkerTest, SymlinksAreEntriesNeverDirectories) {
  fs::create_directory_symlink(".", temp / "src/sub/loop");
  fs::create_directory_symlink(temp / "src", temp / "src/back");
  runSettings.recursion = 1;
  EXPECT_EQ(WalkTarget(temp / "src/sub", Record), 0);
  EXPECT_EQ(Relative(), (Names{"src/sub/loop", "src/sub/s.c"}));
  // Named explicitly, a symlink is resolved as the system resolves it.
  visits.clear();
  runSettings.recursion = 0;
  EXPECT_EQ(WalkTarget(temp / "src/back", Record), 0);
  EXPECT_EQ(Relative(), (Names{"src+"}));
}

TEST_F(TargetWalkerTest, ABackslashInANameFromDiskIsPartOfIt) {
  WriteFile(temp / "w/a\\b.c", "");
  WriteFile(temp / "w/d\\e/f.c", "");
  fs::create_directory_symlink("d\\e", temp / "w/link");
  const WalkCase cases[] = {
      {0, "w/*.c", {"w/a\\b.c", "w/d\\e"}},
      {0, "w/*e", {"w/d\\e+"}},
      {1, "w/*.c", {"w/a\\b.c", "w/d\\e", "w/d\\e/f.c"}},
      // Named through a symlink: the directory found, itself or its contents.
      {0, "w/link", {"w/d\\e+"}},
      {1, "w/link", {"w/d\\e/f.c"}},
  };
  ExpectWalks(cases);
}

TEST_F(TargetWalkerTest, ADeepTreeIsWalkedCompletelyAndWhatCannotBeReadIsReported) {
  // Levels past 259 characters are walked; those past the system's path
  // limit are reported and skipped. Built step by step, since no absolute
  // path reaches that deep.
  constexpr int kLevels = 40;
  std::string component(120, 'd');
  fs::path saved = fs::current_path();
  fs::current_path(temp.path());
  for (int level = 0; level < kLevels; ++level) {
    fs::create_directory(component);
    fs::current_path(component);
    std::ofstream("f.c").put('x');
  }
  fs::current_path(saved);

  runSettings.recursion = 1;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(WalkTarget(temp / "*.c", Record), 0);
  std::string err = ::testing::internal::GetCapturedStderr();
  std::size_t files = 0, longest = 0;
  for (const std::string& name : visits) {
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, "/f.c") == 0) ++files;
    longest = std::max(longest, name.size());
  }
  EXPECT_GT(files, 30u);
  EXPECT_LT(files, static_cast<std::size_t>(kLevels));
  EXPECT_GT(longest, 3900u);
  // One report: the first directory that could not be read, with its '/'.
  EXPECT_NE(err.find("/: File name too long\n"), std::string::npos) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1);

  fs::current_path(temp.path());
  for (int level = 0; level < kLevels; ++level) fs::current_path(component);
  for (int level = 0; level < kLevels; ++level) {
    fs::remove("f.c");
    fs::current_path("..");
    fs::remove(component);
  }
  fs::current_path(saved);
}

}  // namespace
