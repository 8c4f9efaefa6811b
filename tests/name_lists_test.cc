/*
 * Checks how names and settings reach the lists that the command line builds up. AbsolutePath is
 * tested on its own, as a function of a name and an optional current directory; AddString and
 * ReadListFile are then tested through a parser system object that supplies the current directory
 * and the file contents. FakeParserSystem holds both in memory, while EchoCapturingParserSystem is
 * used where real directories and files matter. Failures arrive as a thrown FatalError, which
 * ThrownError hands back so that its code and message can be compared.
 */
#include "cmdline/name_lists.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "cmdline/parser_system.h"
#include "common/fatal_error.h"
#include "fakes.h"
#include "platform/directory.h"
#include "test_support.h"
#include "thrown_error.h"

namespace {

struct PathCase {
  const char* name;
  std::string expected;
};

// Each ".." removes one component of the joined path: "..\\..\\y" under /work/src/c drops "c" and
// "src", giving /work/y. A trailing separator survives, and so does a doubled one inside a name.
TEST(AbsolutePath, MakesNamesAbsolute) {
  const std::string current = "/work/src/c";
  const PathCase cases[] = {
      {"sub\\*.c", "/work/src/c/sub/*.c"},
      {"sub/*.c", "/work/src/c/sub/*.c"},
      {".\\sub\\*.c", "/work/src/c/sub/*.c"},
      {"..\\x\\", "/work/src/x/"},
      {"..\\..\\y", "/work/y"},
      {"\\a\\.\\b", "/a/b"},
      {"/a/b/..", "/a"},
      {"a//b", "/work/src/c/a//b"},
      {"./", "/work/src/c/"},
      {"/", "/"},
      // ".." above the root stays, once.
      {"\\..\\y", "/../y"},
      {"/../../y", "/../y"},
      // A network name keeps its two separators.
      {"\\\\server\\share\\x", "//server/share/x"},
      // A letter and ':' is an ordinary part of a name here.
      {"e:\\tmp\\*", "/work/src/c/e:/tmp/*"},
  };
  for (const PathCase& c : cases) EXPECT_EQ(AbsolutePath(c.name, current), c.expected) << c.name;
}

// Joining to "/" must not add a second separator: "//y/" would read as a network name.
TEST(AbsolutePath, KeepsDotDotAboveTheRootOfTheCurrentDirectory) {
  EXPECT_EQ(AbsolutePath("..\\..\\y", "/"), "/../y");
  EXPECT_EQ(AbsolutePath("y/", "/"), "/y/");
}

// Dot components are still resolved against the name's own parts, so "a/../b/" becomes "b/", but
// "." stays "." and does not become an empty name.
TEST(AbsolutePath, StaysRelativeWithoutACurrentDirectory) {
  const PathCase cases[] = {
      {"sub\\x", "sub/x"}, {"/abs/x", "/abs/x"}, {"a/../b/", "b/"}, {".", "."}, {"./", "./"},
  };
  for (const PathCase& c : cases) EXPECT_EQ(AbsolutePath(c.name, std::nullopt), c.expected) << c.name;
}

/// Runs the test in a fresh directory and returns to where it was.
class InRemovedDirectoryTest : public ::testing::Test {
 protected:
  // The working directory belongs to the whole process, so it is saved before a test changes it.
  // "/" stands in when it can't be determined.
  void SetUp() override { previous_ = CurrentDirectory().value_or("/"); }
  // Runs even after a failed ASSERT, and before temp_ is destroyed.
  void TearDown() override { ChangeDirectory(previous_); }

  TempDir temp_;
  std::string previous_;
};

TEST_F(InRemovedDirectoryTest, NamesStayRelativeWhenTheCurrentDirectoryIsGone) {
  std::filesystem::create_directories(temp_ / "gone");
  // The directory has to be entered first and removed afterwards; that leaves the process in a
  // place that no longer has a path.
  ASSERT_TRUE(ChangeDirectory(temp_ / "gone"));
  std::filesystem::remove(temp_ / "gone");
  EchoCapturingParserSystem system;
  ASSERT_FALSE(system.CurrentDirectory());
  NameList list;
  AddString(list, "sub\\x", true, system);
  AddString(list, "/abs/x", true, system);
  EXPECT_EQ(list, (NameList{"sub/x", "/abs/x"}));
}

// The flag decides whether a name is rewritten at all: with false, "sub\\*.c" keeps its backslash.
// With true, "*.c" and "d:*.c" still stay as typed because they contain no separator. An empty
// name is stored as an entry.
TEST(AddString, StoresNamesWithASeparatorInAbsoluteForm) {
  FakeParserSystem system;
  system.currentDirectory = "/work/t";
  NameList list;
  AddString(list, "sub/*.c", true, system);
  AddString(list, "*.c", true, system);
  AddString(list, "d:*.c", true, system);
  AddString(list, "sub\\*.c", false, system);
  AddString(list, "", false, system);
  EXPECT_EQ(list, (NameList{"/work/t/sub/*.c", "*.c", "d:*.c", "sub\\*.c", ""}));
}

/// Reads `content` as the list file "list" of a system held in memory whose
/// current directory is /work.
NameList ReadListContent(const std::string& content, NameList list = {}) {
  // The list is passed by value and returned, so a caller can supply earlier entries and see that
  // reading appends to them.
  FakeParserSystem system;
  system.files["list"] = content;
  ReadListFile(list, "list", true, system);
  return list;
}

// Blank lines add nothing, whereas a line of two quotes adds an empty name. Quotes are removed
// only as a pair, and a leading '-' or '@' has no special meaning here.
TEST(ReadListFile, ReadsOneNamePerLine) {
  NameList list = ReadListContent(
      "  a b.txt \t\n"
      "\n"
      "\"c d.txt\"\n"
      "   \r\n"
      "\"open quote\n"
      "-foo\r\n"
      "@bar\n"
      "\"\"\n"
      "sub\\x\n"
      "last without line end",
      NameList{"before"});
  EXPECT_EQ(list, (NameList{"before", "a b.txt", "c d.txt", "\"open quote", "-foo", "@bar", "", "/work/sub/x",
                            "last without line end"}));
}

TEST(ReadListFile, KeepsNamesAsTypedWithoutDiskSearch) {
  FakeParserSystem system;
  system.files["list"] = "sub\\x\na/b\n";
  NameList list;
  ReadListFile(list, "list", false, system);
  EXPECT_EQ(list, (NameList{"sub\\x", "a/b"}));
}

// The first line splits after 1023 characters, and its remainder "bb " is trimmed like any line.
// The 1022 characters of the second fit in one piece.
TEST(ReadListFile, SplitsLongLinesIntoPiecesOf1023) {
  std::string first(1023, 'a');
  EXPECT_EQ(ReadListContent(first + "bb \n" + std::string(1022, 'c') + "\n"),
            (NameList{first, "bb", std::string(1022, 'c')}));
}

// The explicit length of 12 is needed because a string built from the bare literal would end at
// the first NUL. "cd" is dropped with the rest of its line, and the line starting with NUL counts
// as blank.
TEST(ReadListFile, ANulByteEndsTheLine) {
  EXPECT_EQ(ReadListContent(std::string("ab \0cd\n\0\nef\n", 12)), (NameList{"ab", "ef"}));
}

TEST(ReadListFile, AnEmptyListFileAddsNothing) {
  EXPECT_TRUE(ReadListContent(" \n\n").empty());
  EXPECT_TRUE(ReadListContent("").empty());
}

TEST(ReadListFile, ReadsARealFileWhole) {
  // More than one read's worth, with a NUL byte on the first line: the
  // content must reach the reader complete and unchanged.
  TempDir temp;
  std::string content("ab \0cd\n", 7);
  NameList expected{"ab"};
  // The size, not the counter, ends the loop, so the content grows to at least 70000 bytes.
  for (int i = 0; content.size() < 70000; ++i) {
    content += "name" + std::to_string(i) + "\n";
    expected.push_back("name" + std::to_string(i));
  }
  content += "last";
  expected.push_back("last");
  WriteFile(temp / "list", content);
  EchoCapturingParserSystem system;
  NameList list;
  ReadListFile(list, temp / "list", true, system);
  EXPECT_EQ(list, expected);
}

TEST(ReadListFile, ReportsListFilesThatCannotBeRead) {
  FakeParserSystem fake;
  fake.files["locked"] = "a\n";
  // The name is in both sets, so the file exists but reading it fails, which gives kRead where
  // "missing" gives kOpen.
  fake.unreadableFiles.insert("locked");
  TempDir temp;
  EchoCapturingParserSystem real;
  struct ErrorCase {
    std::string fileName;
    ParserSystem* system;
    ReturnCode code;
    std::string message;
  };
  const ErrorCase cases[] = {
      {"", &fake, ReturnCode::kOpen, "List file name was not given!"},
      {"missing", &fake, ReturnCode::kOpen, "missing: No such file or directory"},
      {"locked", &fake, ReturnCode::kRead, "locked: Is a directory"},
      // The real system: a missing file cannot be opened, a directory opens
      // but cannot be read; the report gives the system's reason.
      {temp / "missing", &real, ReturnCode::kOpen, temp / "missing: No such file or directory"},
      {temp.path(), &real, ReturnCode::kRead, temp.path() + ": Is a directory"},
  };
  for (const ErrorCase& c : cases) {
    // A fresh list per case shows that a failed read leaves no entries behind.
    NameList list;
    FatalError error = ThrownError([&] { ReadListFile(list, c.fileName, true, *c.system); });
    EXPECT_EQ(error.code(), c.code) << c.fileName;
    EXPECT_EQ(error.message().value_or("<none>"), c.message) << c.fileName;
    EXPECT_TRUE(list.empty()) << c.fileName;
  }
}

// A repeated variable isn't merged: both "A=" settings stay, in order, each with its own flag. The
// text is stored unexpanded, and an empty value is accepted.
TEST(AddEnv, StoresSettingsWithTheirExpandFlag) {
  EnvSettings list;
  AddEnv(list, "A=%f", true);
  AddEnv(list, "A=%n", false);
  AddEnv(list, "B=", false);
  // Stops the test here on a wrong size, since the indexing below would run past the end.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].text, "A=%f");
  EXPECT_TRUE(list[0].expand);
  EXPECT_EQ(list[1].text, "A=%n");
  EXPECT_FALSE(list[1].expand);
  EXPECT_EQ(list[2].text, "B=");
}

// The empty setting is reported for its missing '=', not its missing name; "=1" has the '=' but
// nothing before it.
TEST(AddEnv, RefusesSettingsThatCannotBeExported) {
  const std::pair<const char*, const char*> cases[] = {
      {"NOVALUE", "-e setting without '=': NOVALUE"},
      {"", "-e setting without '=': "},
      {"=1", "-e setting without a name: =1"},
  };
  for (const auto& [setting, message] : cases) {
    EnvSettings list;
    FatalError error = ThrownError([&] { AddEnv(list, setting, true); });
    EXPECT_EQ(error.code(), ReturnCode::kCommandSwitch) << setting;
    EXPECT_EQ(error.message().value_or("<none>"), message) << setting;
    EXPECT_TRUE(list.empty()) << setting;
  }
}

}  // namespace
