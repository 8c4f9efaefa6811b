#include "targets/target_filters.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <string>

#include "cmdline/run_settings.h"
#include "expand/ea_list.h"
#include "targets/match_name.h"
#include "test_support.h"

namespace {

class TargetFiltersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRunSettings();
    file.name = "a.c";
    file.size = 100;
    file.time = 1000;
    directory.name = "sub";
    directory.attributes = ATTR_DIRECTORY;
  }
  bool Passes(const std::string& name, const DirNode* entry) {
    ExpansionContext context;
    return TargetPasses(name, entry, context);
  }
  DirNode file, directory;
};

TEST_F(TargetFiltersTest, AttributeMasksMustAllHold) {
  struct Case {
    int required, forbidden, attributes;
    bool passes;
  };
  const Case cases[] = {
      {0, 0, ATTR_HIDDEN | ATTR_READONLY, true},
      {ATTR_HIDDEN | ATTR_SYSTEM, 0, ATTR_HIDDEN, false},
      {ATTR_HIDDEN | ATTR_SYSTEM, 0, ATTR_HIDDEN | ATTR_SYSTEM, true},
      {ATTR_HIDDEN, ATTR_READONLY | ATTR_ARCHIVE, ATTR_HIDDEN | ATTR_READONLY, false},
      {ATTR_HIDDEN, ATTR_READONLY | ATTR_ARCHIVE, ATTR_HIDDEN, true},
      {0, ATTR_HIDDEN, 0, true},
  };
  for (const Case& c : cases) {
    runSettings.attrRequired = c.required;
    runSettings.attrForbidden = c.forbidden;
    file.attributes = static_cast<std::uint8_t>(c.attributes);
    EXPECT_EQ(Passes("/t/a.c", &file), c.passes) << c.required << " " << c.forbidden << " " << c.attributes;
  }
}

TEST_F(TargetFiltersTest, SizeAndModificationLimitsAreInclusive) {
  struct Case {
    std::int64_t minSize, maxSize;
    std::uint32_t after, before;
    bool passes;
  };
  const Case cases[] = {
      {100, 0, 0, 0, true},       {101, 0, 0, 0, false},      {0, 100, 0, 0, true},
      {0, 99, 0, 0, false},       {100, 100, 0, 0, true},     {-5, -5, 0, 0, true},
      {0, 0, 1000, 1000, true},   {0, 0, 1001, 0, false},     {0, 0, 0, 999, false},
  };
  for (const Case& c : cases) {
    runSettings.minSize = c.minSize;
    runSettings.maxSize = c.maxSize;
    runSettings.timeLimits[TIME_MODIFIED][LIMIT_AFTER] = c.after;
    runSettings.timeLimits[TIME_MODIFIED][LIMIT_BEFORE] = c.before;
    ExpansionContext context;
    EXPECT_EQ(TargetPasses("/t/a.c", &file, context), c.passes) << c.minSize << " " << c.maxSize << " " << c.after
                                                                << " " << c.before;
    EXPECT_EQ(context.size, 100);
  }
}

TEST_F(TargetFiltersTest, AccessAndCreationTimesComeFromTheFileStatus) {
  TempDir temp;
  std::string path = temp / "a.c";
  WriteFile(path, "");
  const timespec times[2] = {{5000, 0}, {6000, 0}};  // access, modification
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  struct Case {
    std::string name;
    int row;
    std::uint32_t after, before;
    bool passes;
  };
  const Case cases[] = {
      {path, TIME_ACCESSED, 5000, 5000, true},
      {path, TIME_ACCESSED, 5001, 0, false},
      {path, TIME_ACCESSED, 0, 4999, false},
      // Creation: the birth time (now, when the file was written) or the
      // modification time; either lies after 6000.
      {path, TIME_CREATED, 6000, 0, true},
      {path, TIME_CREATED, 0, 5999, false},
      // A status that cannot be read gives times of 0.
      {temp / "missing", TIME_ACCESSED, 1, 0, false},
      {temp / "missing", TIME_CREATED, 0, 1, true},
  };
  for (const Case& c : cases) {
    for (auto& row : runSettings.timeLimits) row[LIMIT_AFTER] = row[LIMIT_BEFORE] = 0;
    runSettings.timeLimits[c.row][LIMIT_AFTER] = c.after;
    runSettings.timeLimits[c.row][LIMIT_BEFORE] = c.before;
    EXPECT_EQ(Passes(c.name, &file), c.passes) << c.name << " " << c.row << " " << c.after << " " << c.before;
  }
}

TEST_F(TargetFiltersTest, PosixPatternAndExcludes) {
  struct Case {
    int posix;
    unsigned caseFlag;
    std::string posixPattern;
    std::vector<std::string> excludes;
    std::string name;
    bool passes;
  };
  const Case cases[] = {
      {0, 0, "", {"*.zip"}, "/t/x/A.ZIP", false},
      {0, 0, "", {"*.zip"}, "/t/zip/a.c", true},
      // An absolute exclude path takes what lies below it too.
      {0, 0, "", {"/t/tmp"}, "/t/tmp", false},
      {0, 0, "", {"/t/tmp"}, "/t/TMP/a/b.c", false},
      {0, 0, "", {"/t/tmp"}, "/t/tmpx/a.c", true},
      {0, 0, "", {"x.c", "*.c"}, "/t/a.c", false},
      {1, 0, "*.c", {}, "/t/a.c", true},
      {1, 0, "*.c", {}, "/t/A.C", false},
      {1, MATCH_IGNORECASE, "*.c", {}, "/t/A.C", true},
      {1, 0, "*.c", {}, "/t/.x.c", false},
      {1, 0, "*", {"*.ZIP"}, "/t/a.zip", true},
      {1, 0, "*", {"*.zip"}, "/t/a.zip", false},
      {1, MATCH_IGNORECASE, "*", {"*.ZIP"}, "/t/a.zip", false},
      // A name from disk is one component even with a '\' in it.
      {1, 0, "a?b", {}, "/t/a\\b", true},
      {0, 0, "", {"*.c"}, "/t/a\\b.c", false},
      {0, 0, "", {"b.c"}, "/t/a\\b.c", true},
      {0, 0, "", {"/t/a*"}, "/t/a\\b/c.c", false},
  };
  for (const Case& c : cases) {
    runSettings.posixMatch = c.posix;
    runSettings.posixCaseFlag = c.caseFlag;
    runSettings.posixPattern = c.posixPattern;
    runSettings.excludes = c.excludes;
    EXPECT_EQ(Passes(c.name, &file), c.passes) << c.name << " " << c.posixPattern;
  }
}

TEST_F(TargetFiltersTest, KindAndMark) {
  DirNode marked = directory;
  marked.marks = NODE_MATCHED;
  struct Case {
    int kinds;
    const DirNode* entry;
    bool passes;
  };
  const Case cases[] = {
      {KIND_FILES, &file, true},       {KIND_FILES, &marked, false},   {KIND_DIRS, &file, false},
      {KIND_DIRS, &marked, true},      {KIND_DIRS, &directory, false},
      {KIND_FILES | KIND_DIRS, &directory, false},  // only descended into, never a target
      {KIND_FILES | KIND_DIRS, &marked, true},
  };
  for (const Case& c : cases) {
    runSettings.targetKinds = c.kinds;
    EXPECT_EQ(Passes("/t/x", c.entry), c.passes) << c.kinds << " " << c.entry->name;
  }
}

TEST_F(TargetFiltersTest, NamesWithoutAnEntrySkipTheEntryTests) {
  runSettings.minSize = 1000;
  runSettings.attrRequired = ATTR_HIDDEN;
  runSettings.timeLimits[TIME_ACCESSED][LIMIT_AFTER] = 5;
  runSettings.eaCondition = 1;
  runSettings.targetKinds = KIND_DIRS;
  EXPECT_TRUE(Passes("no/such/name", nullptr));
  runSettings.excludes = {"name"};
  EXPECT_FALSE(Passes("no/such/name", nullptr));
  // A typed name is split at '\' too.
  EXPECT_FALSE(Passes("no\\such\\name", nullptr));
}

TEST_F(TargetFiltersTest, TheOutputFileIsNoTargetOfItsOwnRun) {
  runSettings.outputOnly = 1;
  runSettings.outputName = "/t/files.lst";
  DirNode list;
  EXPECT_FALSE(Passes("/t/files.lst", &list));
  EXPECT_TRUE(Passes("/t/FILES.LST", &list));
  runSettings.outputStream = stdout;
  runSettings.outputName.clear();
  EXPECT_TRUE(Passes("/t/files.lst", &list));
}

TEST_F(TargetFiltersTest, ExtendedAttributeConditions) {
  TempDir temp;
  std::string with = temp / "with", without = temp / "without", lower = temp / "lower";
  WriteFile(with, "");
  WriteFile(without, "");
  WriteFile(lower, "");
  if (setxattr(with.c_str(), "user..LONGNAME", "x", 1, 0) != 0 || setxattr(with.c_str(), "user.ICON", "x", 1, 0) != 0 ||
      setxattr(lower.c_str(), "user.comment", "x", 1, 0) != 0 || setxattr(lower.c_str(), "user.index", "x", 1, 0) != 0)
    GTEST_SKIP() << "the file system keeps no user extended attributes";
  runSettings.eaList = EaCreate();
  ASSERT_NE(runSettings.eaList, nullptr);
  ASSERT_EQ(EaRead(runSettings.eaList, with), 0);
  if (EaCount(runSettings.eaList) == 0) {
    EaDestroy(runSettings.eaList);
    GTEST_SKIP() << "extended attributes are not read by this build's EaList";
  }
  struct Case {
    int condition;
    std::string pattern;
    std::string name;
    bool passes;
  };
  const Case cases[] = {
      {1, "", with, true},          {1, "", without, false},         {-1, "", with, false},
      {-1, "", without, true},      {1, ".longname", with, true},    {1, ".subject", with, false},
      {-1, "*icon*", with, false},  {-1, "*icon*", without, true},
      // Upper-cased first, so the bracket excludes names going on with L or I.
      {1, ".[!li]*", with, false},
      // Names written in small letters are compared without case as well.
      {1, "[a-c]*", lower, true},   {1, "[!ci]*", lower, false},    {1, "INDEX", lower, true},
  };
  for (const Case& c : cases) {
    runSettings.eaCondition = c.condition;
    runSettings.eaPattern = c.pattern;
    runSettings.eaCount = -1;
    runSettings.eaMatchIndex = 0;
    EXPECT_EQ(Passes(c.name, &file), c.passes) << c.condition << " " << c.pattern << " " << c.name;
    EXPECT_EQ(runSettings.eaCount, c.name == without ? 0 : 2);
  }
  runSettings.eaCondition = 1;
  runSettings.eaPattern = ".longname";
  runSettings.eaMatchIndex = 0;
  ASSERT_TRUE(Passes(with, &file));
  EXPECT_EQ(runSettings.eaPattern, ".LONGNAME");
  ASSERT_GT(runSettings.eaMatchIndex, 0);
  EXPECT_STREQ(EaName(runSettings.eaList, runSettings.eaMatchIndex), ".LONGNAME");
  EaDestroy(runSettings.eaList);
  runSettings.eaList = nullptr;
}

}  // namespace
