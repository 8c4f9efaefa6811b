/*
 * Runs TargetPasses on entries built in memory and checks both its verdict and what it leaves in
 * the ExpansionContext. The tests set fields of the fixture's settings and pattern, then call
 * Passes, which starts a new context and hands everything on. Settings stay as they are between
 * calls, so each row of a table must overwrite every field that an earlier row changed. Real files
 * are made only for access and creation times and for extended attributes, which are looked up by
 * the full name rather than taken from the entry.
 */
#include "filter/target_filters.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <string>

#include "config/run_settings.h"
#include "expand/ea_list.h"
#include "match/match_name.h"
#include "test_support.h"

namespace {

class TargetFiltersTest : public ::testing::Test {
 protected:
  // The numbers are the edges that the tables probe: a limit of 100 on the size or 1000 on the
  // time still passes, and one step further does not.
  void SetUp() override {
    file.name = "a.c";
    file.size = 100;
    file.time = 1000;
    directory.name = "sub";
    directory.attributes = ATTR_DIRECTORY;
  }
  /// Runs the filters on `name` with `node` as its entry (none when null);
  /// what they stored is left in `context`.
  bool Passes(const std::string& name, const DirNode* node, bool matchesMask = false) {
    // A new context keeps the size or match index of an earlier call from satisfying a check on
    // this one. It also drops the list pointer, which therefore has to be set again before each
    // call.
    context = ExpansionContext();
    context.eaList = eaList.get();
    std::string report;
    if (!node) return TargetPasses(settings, name, nullptr, posixPattern, context, report);
    const WalkedEntry entry{*node, matchesMask};
    return TargetPasses(settings, name, &entry, posixPattern, context, report);
  }
  RunSettings settings;
  std::string posixPattern;
  // Owns the list, while the context holds a bare pointer to it. It is declared before the context
  // and so is destroyed after it.
  EaListHandle eaList;
  ExpansionContext context;
  DirNode file, directory;
};

TEST_F(TargetFiltersTest, AttributeMasksMustAllHold) {
  struct Case {
    int required, forbidden, attributes;
    bool passes;
  };
  // Required bits must all be present, so HIDDEN alone fails HIDDEN|SYSTEM. One forbidden bit is
  // enough to reject: READONLY fails against READONLY|ARCHIVE although ARCHIVE is absent.
  const Case cases[] = {
      {0, 0, ATTR_HIDDEN | ATTR_READONLY, true},
      {ATTR_HIDDEN | ATTR_SYSTEM, 0, ATTR_HIDDEN, false},
      {ATTR_HIDDEN | ATTR_SYSTEM, 0, ATTR_HIDDEN | ATTR_SYSTEM, true},
      {ATTR_HIDDEN, ATTR_READONLY | ATTR_ARCHIVE, ATTR_HIDDEN | ATTR_READONLY, false},
      {ATTR_HIDDEN, ATTR_READONLY | ATTR_ARCHIVE, ATTR_HIDDEN, true},
      {0, ATTR_HIDDEN, 0, true},
  };
  for (const Case& c : cases) {
    settings.attrRequired = static_cast<Attributes>(c.required);
    settings.attrForbidden = static_cast<Attributes>(c.forbidden);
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
  // Zero or a negative number sets no limit: with -5 as a real maximum, the size of 100 would
  // fail. Both ends count as inside, so 100 to 100 and 1000 to 1000 pass, while a minimum of 101
  // or a latest time of 999 rejects.
  const Case cases[] = {
      {100, 0, 0, 0, true},     {101, 0, 0, 0, false},  {0, 100, 0, 0, true},
      {0, 99, 0, 0, false},     {100, 100, 0, 0, true}, {-5, -5, 0, 0, true},
      {0, 0, 1000, 1000, true}, {0, 0, 1001, 0, false}, {0, 0, 0, 999, false},
  };
  for (const Case& c : cases) {
    settings.minSize = c.minSize;
    settings.maxSize = c.maxSize;
    settings.modified = {c.after, c.before};
    EXPECT_EQ(Passes("/t/a.c", &file), c.passes) << c.minSize << " " << c.maxSize << " " << c.after << " " << c.before;
    // Checked for the rejected rows too: the size must reach the context even when a size or time
    // limit turns the entry away.
    EXPECT_EQ(context.size, 100);
  }
}

TEST_F(TargetFiltersTest, AccessAndCreationTimesComeFromTheFileStatus) {
  TempDir temp;
  std::string path = temp / "a.c";
  WriteFile(path, "");
  const timespec times[2] = {{5000, 0}, {6000, 0}};  // access, modification
  // The times are set after the file is written, since writing would move the modification time
  // again. They differ from each other, so a mix-up of the two shows: an access limit of 5001
  // would pass if it were compared with 6000.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  struct Case {
    std::string name;
    // Chooses which limit of the settings the row fills, so that one loop serves both kinds of
    // time.
    TimeLimit RunSettings::*row;
    std::uint32_t after, before;
    bool passes;
  };
  const Case cases[] = {
      {path, &RunSettings::accessed, 5000, 5000, true},
      {path, &RunSettings::accessed, 5001, 0, false},
      {path, &RunSettings::accessed, 0, 4999, false},
      // Creation: the birth time (now, when the file was written) or the
      // modification time; either lies after 6000.
      {path, &RunSettings::created, 6000, 0, true},
      {path, &RunSettings::created, 0, 5999, false},
      // A status that cannot be read passes no limit (it is reported).
      {temp / "missing", &RunSettings::accessed, 1, 0, false},
      {temp / "missing", &RunSettings::created, 0, 1, false},
  };
  for (const Case& c : cases) {
    // All three limits are cleared first; otherwise the access limit of one row would still apply
    // in the creation rows.
    settings.modified = settings.accessed = settings.created = {};
    settings.*c.row = {c.after, c.before};
    // The entry is the same in every row, including those for the missing file, so the outcome
    // depends on the name and the limit alone.
    EXPECT_EQ(Passes(c.name, &file), c.passes)
        << c.name << " " << (c.row == &RunSettings::accessed ? "accessed" : "created") << " " << c.after << " "
        << c.before;
  }
}

TEST_F(TargetFiltersTest, PosixPatternAndExcludes) {
  struct Case {
    bool posix;
    bool ignoreCase;
    std::string posixPattern;
    std::vector<std::string> excludes;
    std::string name;
    bool passes;
  };
  // An exclude without a slash is held against the last component only, so "*.zip" leaves
  // /t/zip/a.c alone. One matching exclude is enough to reject. Excludes ignore case until POSIX
  // matching is on; then "*.ZIP" no longer takes a.zip unless posixIgnoreCase is set as well.
  // Under POSIX matching a leading dot is not matched by "*", which is why .x.c fails "*.c".
  const Case cases[] = {
      {false, false, "", {"*.zip"}, "/t/x/A.ZIP", false},
      {false, false, "", {"*.zip"}, "/t/zip/a.c", true},
      // An absolute exclude path takes what lies below it too.
      {false, false, "", {"/t/tmp"}, "/t/tmp", false},
      {false, false, "", {"/t/tmp"}, "/t/TMP/a/b.c", false},
      {false, false, "", {"/t/tmp"}, "/t/tmpx/a.c", true},
      {false, false, "", {"x.c", "*.c"}, "/t/a.c", false},
      {true, false, "*.c", {}, "/t/a.c", true},
      {true, false, "*.c", {}, "/t/A.C", false},
      {true, true, "*.c", {}, "/t/A.C", true},
      {true, false, "*.c", {}, "/t/.x.c", false},
      {true, false, "*", {"*.ZIP"}, "/t/a.zip", true},
      {true, false, "*", {"*.zip"}, "/t/a.zip", false},
      {true, true, "*", {"*.ZIP"}, "/t/a.zip", false},
      // A name from disk is one component even with a '\' in it.
      {true, false, "a?b", {}, "/t/a\\b", true},
      {false, false, "", {"*.c"}, "/t/a\\b.c", false},
      {false, false, "", {"b.c"}, "/t/a\\b.c", true},
      {false, false, "", {"/t/a*"}, "/t/a\\b/c.c", false},
  };
  for (const Case& c : cases) {
    settings.posixMatch = c.posix;
    settings.posixIgnoreCase = c.ignoreCase;
    posixPattern = c.posixPattern;
    settings.excludes = c.excludes;
    EXPECT_EQ(Passes(c.name, &file), c.passes) << c.name << " " << c.posixPattern;
  }
}

TEST_F(TargetFiltersTest, KindAndMark) {
  // A directory whose name matches the target's mask is "marked".
  struct Case {
    bool files, directories;
    const DirNode* entry;
    bool marked;
    bool passes;
  };
  // A file needs no mark, only filesAreTargets. A directory needs both directoriesAreTargets and
  // the mark, so turning on both kinds does not let an unmarked one through.
  const Case cases[] = {
      {true, false, &file, false, true},
      {true, false, &directory, true, false},
      {false, true, &file, false, false},
      {false, true, &directory, true, true},
      {false, true, &directory, false, false},
      {true, true, &directory, false, false},  // only descended into, never a target
      {true, true, &directory, true, true},
  };
  for (const Case& c : cases) {
    settings.filesAreTargets = c.files;
    settings.directoriesAreTargets = c.directories;
    EXPECT_EQ(Passes("/t/x", c.entry, c.marked), c.passes)
        << c.files << c.directories << " " << c.entry->name << " " << c.marked;
  }
}

TEST_F(TargetFiltersTest, NamesWithoutAnEntrySkipTheEntryTests) {
  // These settings are picked so that applying any one of them would reject: nothing here has a
  // size, attributes or a kind, and no status or extended attributes can be read for the name.
  settings.minSize = 1000;
  settings.attrRequired = ATTR_HIDDEN;
  settings.accessed.after = 5;
  settings.eaCondition = EaCondition::kRequired;
  settings.filesAreTargets = false;
  settings.directoriesAreTargets = true;
  EXPECT_TRUE(Passes("no/such/name", nullptr));
  // Excludes need nothing but the name, so they hold without an entry: the last component is
  // "name".
  settings.excludes = {"name"};
  EXPECT_FALSE(Passes("no/such/name", nullptr));
  // A typed name is split at '\' too.
  EXPECT_FALSE(Passes("no\\such\\name", nullptr));
}

TEST_F(TargetFiltersTest, TheOutputFileIsNoTargetOfItsOwnRun) {
  // The output name is compared with case, unlike the excludes, so FILES.LST remains a target.
  settings.outputOnly = true;
  settings.outputName = "/t/files.lst";
  DirNode list;
  EXPECT_FALSE(Passes("/t/files.lst", &list));
  EXPECT_TRUE(Passes("/t/FILES.LST", &list));
  // With output going to standard output there is no list file to protect, and the same name
  // passes although outputOnly is still set.
  settings.outputToStdout = true;
  settings.outputName.clear();
  EXPECT_TRUE(Passes("/t/files.lst", &list));
}

TEST_F(TargetFiltersTest, ExtendedAttributeConditions) {
  TempDir temp;
  std::string with = temp / "with", without = temp / "without", lower = temp / "lower";
  WriteFile(with, "");
  WriteFile(without, "");
  WriteFile(lower, "");
  // The "user." in front is the system's namespace and not part of the name the list gives back:
  // "user..LONGNAME" is found as ".LONGNAME".
  if (setxattr(with.c_str(), "user..LONGNAME", "x", 1, 0) != 0 || setxattr(with.c_str(), "user.ICON", "x", 1, 0) != 0 ||
      setxattr(lower.c_str(), "user.comment", "x", 1, 0) != 0 || setxattr(lower.c_str(), "user.index", "x", 1, 0) != 0)
    GTEST_SKIP() << "the file system keeps no user extended attributes";
  eaList.reset(EaCreate());
  ASSERT_NE(eaList, nullptr);
  // A trial read, made before the table runs. It can succeed and still yield no attributes, and
  // then the rows that expect a match could not hold, so the test is skipped.
  ASSERT_EQ(EaRead(eaList.get(), with), 0);
  if (EaCount(eaList.get()) == 0) GTEST_SKIP() << "extended attributes are not read by this build's EaList";
  constexpr EaCondition kPlus = EaCondition::kRequired, kMinus = EaCondition::kForbidden;
  struct Case {
    EaCondition condition;
    std::string pattern;
    std::string name;
    bool passes;
  };
  // kPlus passes when at least one name matches, kMinus when none does. For `lower`, "[a-c]*" is
  // met by comment alone, while "[!ci]*" fails because comment and index both begin with an
  // excluded letter.
  const Case cases[] = {
      {kPlus, "", with, true},
      {kPlus, "", without, false},
      {kMinus, "", with, false},
      {kMinus, "", without, true},
      {kPlus, ".longname", with, true},
      {kPlus, ".subject", with, false},
      {kMinus, "*icon*", with, false},
      {kMinus, "*icon*", without, true},
      // Upper-cased first, so the bracket excludes names going on with L or I.
      {kPlus, ".[!li]*", with, false},
      // Names written in small letters are compared without case as well.
      {kPlus, "[a-c]*", lower, true},
      {kPlus, "[!ci]*", lower, false},
      {kPlus, "INDEX", lower, true},
  };
  for (const Case& c : cases) {
    settings.eaCondition = c.condition;
    settings.eaPattern = c.pattern;
    EXPECT_EQ(Passes(c.name, &file), c.passes) << (c.condition == kPlus ? "+E " : "-E ") << c.pattern << " " << c.name;
    // The count covers all attributes of the file, not just the matching ones, and is set for
    // rejected files too. For `without` it must be 0, so nothing may remain from the file read
    // before.
    EXPECT_EQ(context.eaCount, c.name == without ? 0 : 2);
  }
  // The expander is told which attribute matched.
  settings.eaCondition = kPlus;
  settings.eaPattern = ".longname";
  ASSERT_TRUE(Passes(with, &file));
  // Zero would mean that no match was recorded, so the test stops here before using it as an
  // index. The list was filled again by the call above; the last row of the table had left the
  // attributes of `lower` in it.
  ASSERT_GT(context.eaMatchIndex, 0);
  EXPECT_STREQ(EaName(eaList.get(), context.eaMatchIndex), ".LONGNAME");
}

}  // namespace
