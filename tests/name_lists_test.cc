#include "cmdline/name_lists.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "cmdline/run_settings.h"
#include "platform/directory.h"
#include "test_support.h"

namespace {

/// Runs the test in a fresh directory and returns to where it was.
class NameListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRunSettings();
    previous_ = CurrentDirectory().value_or("/");
  }
  void TearDown() override { ChangeDirectory(previous_); }
  void EnterDirectory(const std::string& path) {
    std::filesystem::create_directories(path);
    ASSERT_TRUE(ChangeDirectory(path));
  }

  TempDir temp_;
  std::string previous_;
};

struct PathCase {
  const char* name;
  std::string expected;
};

TEST_F(NameListsTest, MakesNamesAbsolute) {
  EnterDirectory(temp_ / "src/c");
  const std::string t = temp_.path();
  const PathCase cases[] = {
      {"sub\\*.c", t + "/src/c/sub/*.c"},
      {"sub/*.c", t + "/src/c/sub/*.c"},
      {".\\sub\\*.c", t + "/src/c/sub/*.c"},
      {"..\\x\\", t + "/src/x/"},
      {"..\\..\\y", t + "/y"},
      {"\\a\\.\\b", "/a/b"},
      {"/a/b/..", "/a"},
      {"a//b", t + "/src/c/a//b"},
      {"./", t + "/src/c/"},
      {"/", "/"},
      // ".." above the root stays, once.
      {"\\..\\y", "/../y"},
      {"/../../y", "/../y"},
      // A network name keeps its two separators.
      {"\\\\server\\share\\x", "//server/share/x"},
      // A letter and ':' is an ordinary part of a name here.
      {"e:\\tmp\\*", t + "/src/c/e:/tmp/*"},
  };
  for (const PathCase& c : cases) EXPECT_EQ(AbsolutePath(c.name), c.expected) << c.name;
}

TEST_F(NameListsTest, KeepsDotDotAboveTheRootOfTheCurrentDirectory) {
  ASSERT_TRUE(ChangeDirectory("/"));
  EXPECT_EQ(AbsolutePath("..\\..\\y"), "/../y");
  EXPECT_EQ(AbsolutePath("y/"), "/y/");
}

TEST_F(NameListsTest, StaysRelativeWhenTheCurrentDirectoryIsGone) {
  EnterDirectory(temp_ / "gone");
  std::filesystem::remove(temp_ / "gone");
  ASSERT_FALSE(CurrentDirectory());
  EXPECT_EQ(AbsolutePath("sub\\x"), "sub/x");
  EXPECT_EQ(AbsolutePath("/abs/x"), "/abs/x");
}

TEST_F(NameListsTest, StoresNamesWithASeparatorInAbsoluteForm) {
  EnterDirectory(temp_.path());
  const std::string t = temp_.path();
  NameList list;
  AddString(list, "sub/*.c");
  AddString(list, "*.c");
  AddString(list, "d:*.c");
  runSettings.searchDisk = 0;
  AddString(list, "sub\\*.c");
  AddString(list, "");
  EXPECT_EQ(list, (NameList{t + "/sub/*.c", "*.c", "d:*.c", "sub\\*.c", ""}));
}

TEST_F(NameListsTest, ReadsOneNamePerLine) {
  EnterDirectory(temp_.path());
  WriteFile(temp_ / "list",
            "  a b.txt \t\n"
            "\n"
            "\"c d.txt\"\n"
            "   \r\n"
            "\"open quote\n"
            "-foo\r\n"
            "@bar\n"
            "\"\"\n"
            "sub\\x\n"
            "last without line end");
  NameList list{"before"};
  ReadListFile(list, "list");
  EXPECT_EQ(list, (NameList{"before", "a b.txt", "c d.txt", "\"open quote", "-foo", "@bar", "", temp_ / "sub/x",
                            "last without line end"}));
}

TEST_F(NameListsTest, SplitsLongLinesIntoPiecesOf1023) {
  EnterDirectory(temp_.path());
  std::string first(1023, 'a');
  WriteFile(temp_ / "list", first + "bb \n" + std::string(1022, 'c') + "\n");
  NameList list;
  ReadListFile(list, "list");
  EXPECT_EQ(list, (NameList{first, "bb", std::string(1022, 'c')}));
}

TEST_F(NameListsTest, ANulByteEndsTheLine) {
  EnterDirectory(temp_.path());
  WriteFile(temp_ / "list", std::string("ab \0cd\n\0\nef\n", 12));
  NameList list;
  ReadListFile(list, "list");
  EXPECT_EQ(list, (NameList{"ab", "ef"}));
}

TEST_F(NameListsTest, AnEmptyListFileAddsNothing) {
  WriteFile(temp_ / "empty", " \n\n");
  NameList list;
  ReadListFile(list, temp_ / "empty");
  EXPECT_TRUE(list.empty());
}

TEST_F(NameListsTest, ReportsListFilesThatCannotBeRead) {
  NameList list;
  EXPECT_EXIT(ReadListFile(list, ""), ::testing::ExitedWithCode(2), "OPEN: List file name was not given!\n");
  EXPECT_EXIT(ReadListFile(list, temp_ / "missing"), ::testing::ExitedWithCode(2), "OPEN: .*/missing\n");
  EXPECT_EXIT(ReadListFile(list, temp_.path()), ::testing::ExitedWithCode(3), "READ: " + temp_.path() + "\n");
}

TEST_F(NameListsTest, StoresSettingsWithTheirExpandFlag) {
  EnvSettings list;
  runSettings.envExpand = 1;
  AddEnv(list, "A=%f");
  runSettings.envExpand = 0;
  AddEnv(list, "A=%n");
  AddEnv(list, "B=");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].text, "A=%f");
  EXPECT_EQ(list[0].expand, 1);
  EXPECT_EQ(list[1].text, "A=%n");
  EXPECT_EQ(list[1].expand, 0);
  EXPECT_EQ(list[2].text, "B=");
  EXPECT_TRUE(list[0].expanded.empty());
}

TEST_F(NameListsTest, RefusesSettingsThatCannotBeExported) {
  EnvSettings list;
  EXPECT_EXIT(AddEnv(list, "NOVALUE"), ::testing::ExitedWithCode(1), "-e setting without '=': NOVALUE\n");
  EXPECT_EXIT(AddEnv(list, ""), ::testing::ExitedWithCode(1), "-e setting without '=': \n");
  EXPECT_EXIT(AddEnv(list, "=1"), ::testing::ExitedWithCode(1), "-e setting without a name: =1\n");
}

}  // namespace
