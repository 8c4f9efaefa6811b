#include "walk/target_walker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

/// What the walker handed on: the full name, with "+" after a directory
/// that matches the mask.
std::vector<std::string> visits;
std::vector<std::int64_t> sizes;

void Record(std::string& name, const WalkedEntry& entry) {
  visits.push_back(name + (entry.matchesMask ? "+" : ""));
  sizes.push_back(entry.node.size);
  // Changing the letters in place must not leak into the next names.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

/// How the walks read the tree: whole first (a run with commands), that on
/// threads, each directory as they reach it (a run without), or that with
/// the directories read ahead on threads.
enum class WalkWay { kWhole, kWholeOnThreads, kStreamed, kStreamedOnThreads };
WalkWay walkWay = WalkWay::kWhole;

WalkOptions OptionsFor(WalkWay way) {
  WalkOptions options;
  // Reports as the run writes them.
  options.report = [](const std::string& name, int error) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), std::strerror(error));
  };
  options.streaming = way == WalkWay::kStreamed || way == WalkWay::kStreamedOnThreads;
  options.readThreads = way == WalkWay::kStreamedOnThreads || way == WalkWay::kWholeOnThreads ? 4 : 1;
  return options;
}

/// Walks `target` with the recursion level -1 (-r-), 0 or 1 (-r).
void Walk(const std::string& target, int recursion = 0, bool needsStatus = false) {
  WalkOptions options = OptionsFor(walkWay);
  options.recursion = recursion == 1    ? Recursion::kFilesFirst
                      : recursion == -1 ? Recursion::kDirectoriesFirst
                                        : Recursion::kNone;
  options.needsStatus = needsStatus;
  WalkTarget(target, options, Record);
}

using Names = std::vector<std::string>;

/// A target walked at a recursion level, and the visits it gives.
struct WalkCase {
  int recursion;
  std::string target;
  Names visits;
};

/// Every walk is made every way, and all give the same visits and reports.
class TargetWalkerTest : public ::testing::TestWithParam<WalkWay> {
 protected:
  void SetUp() override {
    walkWay = GetParam();
    visits.clear();
    sizes.clear();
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
      relative.push_back(
          name.compare(0, temp.path().size() + 1, temp.path() + "/") == 0 ? name.substr(temp.path().size() + 1) : name);
    return relative;
  }
  /// Walks every case's target below the temporary directory.
  template <std::size_t N>
  void ExpectWalks(const WalkCase (&cases)[N]) {
    for (const WalkCase& c : cases) {
      visits.clear();
      Walk(temp / c.target, c.recursion);
      EXPECT_EQ(Relative(), c.visits) << c.target << " " << c.recursion;
    }
  }
  TempDir temp;
};

TEST_P(TargetWalkerTest, OrderAndMarksByRecursion) {
  const WalkCase cases[] = {
      {0, "src/*.c", {"src/A.C", "src/b.c", "src/sub", "src/sub.c+"}},
      {1, "src/*.c", {"src/A.C", "src/b.c", "src/sub", "src/sub/s.c", "src/sub.c+", "src/sub.c/t.c"}},
      {-1, "src/*.c", {"src/sub", "src/sub/s.c", "src/sub.c+", "src/sub.c/t.c", "src/A.C", "src/b.c"}},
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

TEST_P(TargetWalkerTest, AFailedSplitOrReadIsReported) {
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
    Walk(c.target);
    std::string err = ::testing::internal::GetCapturedStderr();
    if (!c.report.empty()) {
      EXPECT_EQ(err, c.report);
      EXPECT_TRUE(visits.empty());
    }
  }
}

TEST_P(TargetWalkerTest, AnErrorTheVisitRaisesEndsTheWalkThere) {
  int calls = 0;
  auto failSecond = [&](std::string& name, const WalkedEntry&) {
    if (++calls == 2) ErrorExit(ReturnCode::kExecution, name);
  };
  WalkOptions options = OptionsFor(GetParam());
  options.recursion = Recursion::kFilesFirst;
  try {
    WalkTarget(temp / "src/*.c", options, failSecond);
    ADD_FAILURE() << "the walk went on";
  } catch (const FatalError& error) {
    EXPECT_EQ(error.code(), ReturnCode::kExecution);
    EXPECT_EQ(error.message(), temp / "src/b.c");
  }
  EXPECT_EQ(calls, 2);
}

TEST_P(TargetWalkerTest, SizesAreReadWhenTheRunNeedsThem) {
  Walk(temp / "src/b.c", 0, true);
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes.front(), 2);  // b.c, before the directories
  sizes.clear();
  Walk(temp / "src/b.c", 0, false);
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes.front(), 0);
}

TEST_P(TargetWalkerTest, SymlinksAreEntriesNeverDirectories) {
  fs::create_directory_symlink(".", temp / "src/sub/loop");
  fs::create_directory_symlink(temp / "src", temp / "src/back");
  Walk(temp / "src/sub", 1);
  EXPECT_EQ(Relative(), (Names{"src/sub/loop", "src/sub/s.c"}));
  // Named explicitly, a symlink is resolved as the system resolves it.
  visits.clear();
  Walk(temp / "src/back");
  EXPECT_EQ(Relative(), (Names{"src+"}));
}

TEST_P(TargetWalkerTest, ABackslashInANameFromDiskIsPartOfIt) {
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

TEST_P(TargetWalkerTest, ADeepTreeIsWalkedCompletelyAndWhatCannotBeReadIsReported) {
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

  ::testing::internal::CaptureStderr();
  Walk(temp / "*.c", 1);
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

TEST_P(TargetWalkerTest, ADirectoryThatCannotBeReadIsReportedAndSkipped) {
  WriteFile(temp / "src/sub/deep/d.c", "");
  fs::permissions(temp / "src/sub", fs::perms::none);
  std::string err;
  bool readable;
  {
    PermissionsBind bind;
    readable = static_cast<bool>(std::ifstream(temp / "src/sub/s.c"));
    ::testing::internal::CaptureStderr();
    Walk(temp / "src/*.c", 1);
    err = ::testing::internal::GetCapturedStderr();
  }
  fs::permissions(temp / "src/sub", fs::perms::owner_all);
  if (readable) GTEST_SKIP() << "permissions do not keep this user out";
  EXPECT_EQ(Relative(), (Names{"src/A.C", "src/b.c", "src/sub", "src/sub.c+", "src/sub.c/t.c"}));
  EXPECT_EQ(err, temp / "src/sub/: Permission denied\n");
}

TEST_P(TargetWalkerTest, AnExactNameIsTakenAsWritten) {
  WriteFile(temp / "src/*.c", "");
  WriteFile(temp / "src/a\\b.c", "");
  struct Case {
    int recursion;
    std::string target;
    Names visits;
  };
  const Case cases[] = {
      // Directories are handed on all the same, unmarked, as with a mask.
      {0, "src/*.c", {"src/*.c", "src/sub", "src/sub.c"}},
      {0, "src/B.C", {"src/sub", "src/sub.c"}},
      {0, "src/a\\b.c", {"src/a\\b.c", "src/sub", "src/sub.c"}},
      // A directory stands for itself, or with -r for its contents.
      {0, "src/sub", {"src/sub+", "src/sub.c"}},
      {1, "src/sub", {"src/sub/s.c"}},
  };
  for (const Case& c : cases) {
    visits.clear();
    WalkOptions options = OptionsFor(walkWay);
    options.recursion = c.recursion == 1 ? Recursion::kFilesFirst : Recursion::kNone;
    options.exactName = true;
    WalkTarget(temp / c.target, options, Record);
    EXPECT_EQ(Relative(), c.visits) << c.target << " " << c.recursion;
  }
}

TEST_P(TargetWalkerTest, AnInterruptEndsTheWalk) {
  InstallInterruptHandler();
  std::raise(SIGINT);
  EXPECT_THROW(Walk(temp / "src/*.c", 1), InterruptedRun);
  ClearInterrupt();
  EXPECT_TRUE(visits.empty());
  Walk(temp / "src/*.c", 1);
  EXPECT_EQ(visits.size(), 6u);
}

INSTANTIATE_TEST_SUITE_P(WholeTreeAndStreaming, TargetWalkerTest,
                         ::testing::Values(WalkWay::kWhole, WalkWay::kWholeOnThreads, WalkWay::kStreamed,
                                           WalkWay::kStreamedOnThreads),
                         [](const ::testing::TestParamInfo<WalkWay>& info) {
                           return info.param == WalkWay::kWhole            ? "WholeTree"
                                  : info.param == WalkWay::kWholeOnThreads ? "WholeTreeOnThreads"
                                  : info.param == WalkWay::kStreamed       ? "Streaming"
                                                                           : "StreamingOnThreads";
                         });

/// Directories read ahead on threads: the same visits and reports, in the
/// same order, as read on the visiting thread.
class ParallelReadingTest : public ::testing::Test {
 protected:
  /// Every visit and every report of walking `target`, in the order they
  /// came: the visits go to standard error too.
  /// The threads of this process.
  static std::size_t ThreadCount() {
    auto tasks = fs::directory_iterator("/proc/self/task");
    return static_cast<std::size_t>(std::distance(tasks, fs::directory_iterator()));
  }
  /// With `onDemand`, the threads start once the directories turn out large;
  /// `addedThreads` then gets the most threads the walk added at a visit.
  std::string Transcript(const std::string& target, Recursion recursion, unsigned threads, bool onDemand = false,
                         std::size_t* addedThreads = nullptr) {
    WalkOptions options = OptionsFor(WalkWay::kStreamed);
    options.recursion = recursion;
    options.readThreads = threads;
    options.readersOnDemand = onDemand;
    ::testing::internal::CaptureStderr();
    const std::size_t before = ThreadCount();
    WalkTarget(target, options, [addedThreads, before](std::string& name, const WalkedEntry& entry) {
      std::fprintf(stderr, "%s%s\n", name.c_str(), entry.matchesMask ? "+" : "");
      if (addedThreads) *addedThreads = std::max(*addedThreads, ThreadCount() - std::min(before, ThreadCount()));
    });
    return ::testing::internal::GetCapturedStderr();
  }
  /// A directory of `count` directories, each with a file and every tenth
  /// with a directory of two files inside.
  void MakeWide(const fs::path& where, int count) {
    for (int i = 0; i < count; ++i) {
      fs::path dir = where / ("d" + std::to_string(i));
      WriteFile(dir / "f.c", "");
      if (i % 10 == 0) {
        WriteFile(dir / "in/a.c", "");
        WriteFile(dir / "in/b.h", "");
      }
    }
  }
  /// A chain of `levels` directories, each with a file: deeper than the
  /// directories kept open.
  void MakeDeep(const fs::path& where, int levels) {
    fs::path dir = where;
    for (int level = 0; level < levels; ++level) {
      dir /= "n" + std::to_string(level % 10);
      WriteFile(dir / "x.c", "");
    }
  }
  TempDir temp;
};

TEST_F(ParallelReadingTest, DeepAndWideTreesGiveTheSameVisitsAndReports) {
  MakeWide(temp / "wide", 2000);
  MakeDeep(temp / "deep", 150);
  // Deeper than a path can name: a report where the walk stops.
  std::string component(200, 'l');
  fs::path saved = fs::current_path();
  fs::create_directory(temp / "long");
  fs::current_path(temp / "long");
  for (int level = 0; level < 25; ++level) {
    fs::create_directory(component);
    fs::current_path(component);
    std::ofstream("z.c").put('z');
  }
  fs::current_path(saved);

  for (Recursion recursion : {Recursion::kFilesFirst, Recursion::kDirectoriesFirst}) {
    std::string alone = Transcript(temp / "*.c", recursion, 1);
    EXPECT_NE(alone.find(": File name too long\n"), std::string::npos);
    EXPECT_GT(std::count(alone.begin(), alone.end(), '\n'), 2000 * 2 + 150 * 2);
    for (unsigned threads : {2u, 8u}) EXPECT_TRUE(Transcript(temp / "*.c", recursion, threads) == alone) << threads;
  }
  // Directories only.
  EXPECT_EQ(Transcript(temp / "wide/d1*", Recursion::kFilesFirst, 8),
            Transcript(temp / "wide/d1*", Recursion::kFilesFirst, 1));

  fs::current_path(temp / "long");
  for (int level = 0; level < 25; ++level) fs::current_path(component);
  for (int level = 0; level < 25; ++level) {
    fs::remove("z.c");
    fs::current_path("..");
    fs::remove(component);
  }
  fs::current_path(saved);
}

TEST_F(ParallelReadingTest, ADirectoryInTheMiddleThatCannotBeReadIsReportedInItsPlace) {
  MakeWide(temp / "wide", 300);
  fs::permissions(temp / "wide/d150", fs::perms::none);
  std::string alone, parallel;
  bool readable;
  {
    PermissionsBind bind;
    readable = static_cast<bool>(std::ifstream(temp / "wide/d150/f.c"));
    alone = Transcript(temp / "*", Recursion::kFilesFirst, 1);
    parallel = Transcript(temp / "*", Recursion::kFilesFirst, 8);
  }
  fs::permissions(temp / "wide/d150", fs::perms::owner_all);
  if (readable) GTEST_SKIP() << "permissions do not keep this user out";
  std::string report = temp / "wide/d150/: Permission denied\n";
  EXPECT_NE(alone.find(temp / "wide/d150+\n" + report + temp / "wide/d151+\n"), std::string::npos);
  EXPECT_EQ(parallel, alone);
}

// Threads started on demand: none for a tree of small directories; in the
// middle of the walk once most directories read are large, with the visits
// and the reports (an unreadable directory after the start among them) of
// one thread.
TEST_F(ParallelReadingTest, ReadersStartedOnDemandKeepTheVisitsAndReportsOfOneThread) {
  for (int i = 0; i < 40; ++i) WriteFile(temp / ("a" + std::to_string(i) + "/f.c"), "");
  std::size_t addedThreads = 0;
  std::string alone = Transcript(temp / "*", Recursion::kFilesFirst, 1);
  EXPECT_EQ(Transcript(temp / "*", Recursion::kFilesFirst, 4, true, &addedThreads), alone);
  EXPECT_EQ(addedThreads, 0u);

  for (int i = 0; i < 60; ++i)
    for (int file = 0; file < 40; ++file)
      WriteFile(temp / ("b" + std::to_string(i) + "/f" + std::to_string(file) + ".c"), "");
  fs::permissions(temp / "b57", fs::perms::none);
  bool readable;
  {
    PermissionsBind bind;
    readable = static_cast<bool>(std::ifstream(temp / "b57/f0.c"));
    for (Recursion recursion : {Recursion::kFilesFirst, Recursion::kDirectoriesFirst}) {
      alone = Transcript(temp / "*", recursion, 1);
      addedThreads = 0;
      EXPECT_EQ(Transcript(temp / "*", recursion, 4, true, &addedThreads), alone);
      EXPECT_GT(addedThreads, 0u);
    }
  }
  fs::permissions(temp / "b57", fs::perms::owner_all);
  if (readable) GTEST_SKIP() << "permissions do not keep this user out";
  EXPECT_NE(alone.find(temp / "b57/: Permission denied\n"), std::string::npos);
}

/// Makes "L name" lines of every entry but those whose names hold 'v'
/// (left to the visitor) or 'n' (nothing).
class TestFormatter : public EntryFormatter {
 public:
  Made Format(const std::string& name, const WalkedEntry& entry, std::string& out) override {
    std::string_view own = entry.node.name;
    if (own.find('v') != std::string_view::npos) return Made::kVisit;
    if (own.find('n') != std::string_view::npos) return Made::kNothing;
    out += "L " + name + (entry.matchesMask ? "+" : "") + "\n";
    return Made::kLine;
  }
};

TEST_F(ParallelReadingTest, LinesMadeByTheReadersComeInTheirPlaceAmongVisitsAndReports) {
  MakeWide(temp / "wide", 300);
  MakeDeep(temp / "wide/d7", 90);
  WriteFile(temp / "wide/d20/visit.c", "");
  WriteFile(temp / "wide/d20/none.c", "");
  WriteFile(temp / "wide/d20/in/v.c", "");
  fs::permissions(temp / "wide/d150", fs::perms::none);
  std::size_t lines = 0;
  EntryFormatting formatting{[] { return std::make_unique<TestFormatter>(); },
                             [&lines](std::string_view bytes, std::size_t count) {
                               std::fwrite(bytes.data(), 1, bytes.size(), stderr);
                               lines += count;
                             }};
  // What the visitor alone writes for the same entries.
  auto transcript = [&](unsigned threads, bool formatted) {
    WalkOptions options = OptionsFor(WalkWay::kStreamed);
    options.recursion = Recursion::kFilesFirst;
    options.readThreads = threads;
    if (formatted) options.formatting = &formatting;
    ::testing::internal::CaptureStderr();
    WalkTarget(temp / "*", options, [&](std::string& name, const WalkedEntry& entry) {
      std::string own = name.substr(name.rfind('/') + 1);
      if (formatted || own.find('v') != std::string::npos)
        std::fprintf(stderr, "V %s\n", name.c_str());
      else if (own.find('n') == std::string::npos)
        std::fprintf(stderr, "L %s%s\n", name.c_str(), entry.matchesMask ? "+" : "");
    });
    return ::testing::internal::GetCapturedStderr();
  };
  std::string alone = transcript(1, false);
  EXPECT_NE(alone.find("V " + temp / "wide/d20/visit.c\n"), std::string::npos);
  std::size_t linesAlone = 0;
  for (std::size_t at = 0; (at = alone.find("L ", at)) != std::string::npos; ++at)
    if (at == 0 || alone[at - 1] == '\n') ++linesAlone;
  for (unsigned threads : {2u, 8u}) {
    lines = 0;
    EXPECT_TRUE(transcript(threads, true) == alone) << threads;
    EXPECT_EQ(lines, linesAlone);
  }
  fs::permissions(temp / "wide/d150", fs::perms::owner_all);
}

TEST_F(ParallelReadingTest, AnEndInTheMiddleStopsTheReadersAndLeavesTheRestUnvisited) {
  MakeWide(temp / "wide", 500);
  MakeDeep(temp / "wide/d250", 80);
  for (int stopAt : {1, 300, 900}) {
    int calls = 0;
    WalkOptions options = OptionsFor(WalkWay::kStreamedOnThreads);
    options.recursion = Recursion::kFilesFirst;
    options.readThreads = 8;
    EXPECT_THROW(WalkTarget(temp / "*", options,
                            [&](std::string&, const WalkedEntry&) {
                              if (++calls == stopAt) throw InterruptedRun();
                            }),
                 InterruptedRun);
    EXPECT_EQ(calls, stopAt);
  }
}

}  // namespace
