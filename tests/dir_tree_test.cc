#include "targets/dir_tree.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cmdline/run_settings.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

/// The names of one level, in list order.
std::vector<std::string> Names(const DirNode* node) {
  std::vector<std::string> names;
  for (; node; node = node->next) names.emplace_back(node->name);
  return names;
}

const DirNode* Find(const DirNode* node, const std::string& name) {
  for (; node; node = node->next)
    if (node->name == name) return node;
  return nullptr;
}

/// Runs a body with `dir` as the current directory, restoring it after.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  ~InDirectory() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

TEST(DirSplitTest, GivesTheAbsoluteDirectoryAndTheMask) {
  TempDir temp;
  WriteFile(temp / "src/a.c", "");
  WriteFile(temp / "file.txt", "");
  fs::create_directory_symlink(temp / "src", temp / "link");
  InDirectory cwd(temp.path());
  struct Case {
    std::string target, directory, mask;
  };
  const Case cases[] = {
      {"src", temp / "src", "*.*"},
      {"src/", temp / "src", "*.*"},
      {"src/*.c", temp / "src", "*.c"},
      {"src\\*.c", temp / "src", "*.c"},
      {"*.c", temp.path(), "*.c"},
      {"file.txt", temp.path(), "file.txt"},
      {"src/..", temp.path(), "*.*"},
      {"./src/./", temp / "src", "*.*"},
      // A symlink named as target is what it points to.
      {"link", temp / "src", "*.*"},
      {temp / "src/x*", temp / "src", "x*"},
      {"/", "/", "*.*"},
  };
  for (const Case& c : cases) {
    std::string directory, mask;
    ASSERT_EQ(DirSplit(c.target, directory, mask), 0) << c.target;
    EXPECT_EQ(directory, c.directory) << c.target;
    EXPECT_EQ(mask, c.mask) << c.target;
  }
}

TEST(DirSplitTest, FailsWithTheSystemsError) {
  TempDir temp;
  WriteFile(temp / "file.txt", "");
  struct Case {
    std::string target;
    int error;
  };
  const Case cases[] = {
      {temp / "nodir/x", ENOENT},
      {temp / "nodir/", ENOENT},
      {temp / "file.txt/x", ENOTDIR},
      {temp / std::string(5000, 'a'), ENAMETOOLONG},
  };
  for (const Case& c : cases) {
    std::string directory, mask;
    errno = 0;
    EXPECT_EQ(DirSplit(c.target, directory, mask), -1) << c.target;
    EXPECT_EQ(errno, c.error) << c.target;
  }
}

class DirReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(temp / "b.c", "12345");
    WriteFile(temp / "A.C", "");
    WriteFile(temp / "x.h", "");
    WriteFile(temp / ".hidden.c", "");
    WriteFile(temp / "d/inner.c", "");
    WriteFile(temp / "d/deeper/z.h", "");
    fs::create_directory(temp / "e.h");
  }
  TempDir temp;
};

TEST_F(DirReadTest, TheMaskSelectsFilesAndEveryDirectoryIsListed) {
  DirTree* tree = DirRead(temp.path(), "*.c", DIR_NO_DOTS);
  ASSERT_NE(tree, nullptr);
  DirSort(tree, "Fnest");
  // Files first, names compared without regard to case; hidden files too.
  EXPECT_EQ(Names(DirFirst(tree)), (std::vector<std::string>{".hidden.c", "A.C", "b.c", "d", "e.h"}));
  // Without subtrees a directory has no contents.
  EXPECT_EQ(Find(DirFirst(tree), "d")->subtree, nullptr);
  DirSort(tree, "fnest");
  EXPECT_EQ(Names(DirFirst(tree)), (std::vector<std::string>{"d", "e.h", ".hidden.c", "A.C", "b.c"}));
  DirFree(tree);
}

TEST_F(DirReadTest, EverythingMasksAndDots) {
  for (const char* mask : {"*", "*.*"}) {
    DirTree* tree = DirRead(temp.path(), mask, DIR_NO_DOTS);
    ASSERT_NE(tree, nullptr);
    DirSort(tree, "Fnest");
    EXPECT_EQ(Names(DirFirst(tree)), (std::vector<std::string>{".hidden.c", "A.C", "b.c", "x.h", "d", "e.h"})) << mask;
    DirFree(tree);
  }
  DirTree* tree = DirRead(temp.path(), "*", 0);
  ASSERT_NE(tree, nullptr);
  EXPECT_NE(Find(DirFirst(tree), "."), nullptr);
  EXPECT_NE(Find(DirFirst(tree), ".."), nullptr);
  DirFree(tree);
}

TEST_F(DirReadTest, SubtreesCarryTheMaskDown) {
  DirTree* tree = DirRead(temp.path(), "*.c", DIR_NO_DOTS | DIR_SUBTREES);
  ASSERT_NE(tree, nullptr);
  DirSort(tree, "Fnest");
  const DirNode* d = Find(DirFirst(tree), "d");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Names(d->subtree), (std::vector<std::string>{"inner.c", "deeper"}));
  EXPECT_EQ(Find(d->subtree, "deeper")->subtree, nullptr);  // z.h does not match, nothing else there
  EXPECT_EQ(Find(DirFirst(tree), "e.h")->subtree, nullptr);
  DirFree(tree);
}

TEST_F(DirReadTest, AttributesAndStatus) {
  fs::create_symlink("b.c", temp / "link.c");
  fs::create_directory_symlink("d", temp / "dirlink");
  fs::permissions(temp / "A.C", fs::perms::owner_write, fs::perm_options::remove);
  fs::last_write_time(temp / "b.c", fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(
                                        std::chrono::seconds(1000000000))));
  DirTree* tree = DirRead(temp.path(), "*", DIR_NO_DOTS | DIR_SUBTREES | DIR_STATUS);
  ASSERT_NE(tree, nullptr);
  const DirNode* first = DirFirst(tree);
  struct Case {
    const char* name;
    int attributes;
  };
  const Case cases[] = {
      {"b.c", 0},
      {"A.C", ATTR_READONLY},
      {".hidden.c", ATTR_HIDDEN},
      {"d", ATTR_DIRECTORY},
      {"link.c", ATTR_SYSTEM},
      {"dirlink", ATTR_SYSTEM},
  };
  for (const Case& c : cases) {
    const DirNode* node = Find(first, c.name);
    ASSERT_NE(node, nullptr) << c.name;
    EXPECT_EQ(node->attributes, c.attributes) << c.name;
    EXPECT_EQ(node->marks, 0) << c.name;
  }
  EXPECT_EQ(Find(first, "b.c")->size, 5);
  EXPECT_EQ(Find(first, "b.c")->time, 1000000000);
  // A symlink to a directory is never descended into.
  EXPECT_EQ(Find(first, "dirlink")->subtree, nullptr);
  EXPECT_NE(Find(first, "d")->subtree, nullptr);
  DirFree(tree);
}

TEST(DirReadErrorsTest, MissingAndOverlongDirectories) {
  TempDir temp;
  DirTree* tree = DirRead(temp / "missing", "*", DIR_NO_DOTS);
  ASSERT_NE(tree, nullptr);  // nothing found is no error
  EXPECT_EQ(DirFirst(tree), nullptr);
  DirFree(tree);
  WriteFile(temp / "file", "");
  errno = 0;
  EXPECT_EQ(DirRead(temp / "file", "*", DIR_NO_DOTS), nullptr);
  EXPECT_EQ(errno, ENOTDIR);
  errno = 0;
  EXPECT_EQ(DirRead("/" + std::string(5000, 'a'), "*", DIR_NO_DOTS), nullptr);
  EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST(DirReadErrorsTest, ATreePastThePathLimitKeepsWhatCanBeRead) {
  TempDir temp;
  // 40 levels of 120 characters: far past 259, and the last ones past the
  // system's path limit. Built step by step, since no absolute path reaches.
  constexpr int kLevels = 40;
  std::string component(120, 'x');
  {
    InDirectory cwd(temp.path());
    for (int level = 0; level < kLevels; ++level) {
      fs::create_directory(component);
      fs::current_path(component);
      std::ofstream("f.c").put('x');
    }
  }
  DirTree* tree = DirRead(temp.path(), "*.c", DIR_NO_DOTS | DIR_SUBTREES);
  ASSERT_NE(tree, nullptr);
  std::size_t depth = temp.path().size();
  const DirNode* node = DirFirst(tree);
  int readLevels = 0;
  while (node && node->name == component) {
    depth += 1 + component.size();
    if (node->readError != 0) {
      EXPECT_EQ(node->readError, ENAMETOOLONG);
      EXPECT_GT(depth, 4000u);
      break;
    }
    ++readLevels;
    ASSERT_EQ(Names(node->subtree).size(), readLevels < kLevels ? 2u : 1u);
    node = Find(node->subtree, component);
  }
  EXPECT_GT(readLevels, 30);
  DirFree(tree);
  // Removed from the bottom up: no absolute path reaches the deepest levels.
  InDirectory cwd(temp.path());
  for (int level = 0; level < kLevels; ++level) fs::current_path(component);
  for (int level = 0; level < kLevels; ++level) {
    fs::remove("f.c");
    fs::current_path("..");
    fs::remove(component);
  }
}

TEST(DirSortTest, EveryKey) {
  TempDir temp;
  auto make = [&](const std::string& name, std::size_t size, long long time) {
    WriteFile(temp / name, std::string(size, 'x'));
    fs::last_write_time(temp / name, fs::file_time_type::clock::from_sys(
                                         std::chrono::sys_seconds(std::chrono::seconds(time))));
  };
  make("b.txt", 3, 300);
  make("a", 1, 500);
  make("A", 2, 100);
  make("c.doc", 5, 200);
  make(".rc", 4, 400);
  fs::create_directory(temp / "sub");
  DirTree* tree = DirRead(temp.path(), "*", DIR_NO_DOTS | DIR_STATUS);
  ASSERT_NE(tree, nullptr);
  struct Case {
    const char* specification;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      // Folded names first, then exactly: "A" before "a".
      {"Fnest", {".rc", "A", "a", "b.txt", "c.doc", "sub"}},
      {"fnest", {"sub", ".rc", "A", "a", "b.txt", "c.doc"}},
      {"FN", {"c.doc", "b.txt", "a", "A", ".rc", "sub"}},
      // No extension first; ".rc" has none (its dot starts the name).
      {"Fen", {".rc", "A", "a", "c.doc", "b.txt", "sub"}},
      {"Fsn", {"a", "A", "b.txt", ".rc", "c.doc", "sub"}},
      {"FSn", {"c.doc", ".rc", "b.txt", "A", "a", "sub"}},
      {"Ftn", {"A", "c.doc", "b.txt", ".rc", "a", "sub"}},
      {"FTn", {"a", ".rc", "b.txt", "c.doc", "A", "sub"}},
      // Characters that are no key decide nothing.
      {"x?Fn", {".rc", "A", "a", "b.txt", "c.doc", "sub"}},
  };
  for (const Case& c : cases) {
    DirSort(tree, c.specification);
    EXPECT_EQ(Names(DirFirst(tree)), c.order) << c.specification;
  }
  DirFree(tree);
}

TEST(DirSortTest, WhichSpecificationsNeedSizesOrTimes) {
  EXPECT_FALSE(SortNeedsStatus("Fnest"));
  EXPECT_FALSE(SortNeedsStatus("fnest"));
  EXPECT_FALSE(SortNeedsStatus("fe"));
  EXPECT_TRUE(SortNeedsStatus("Fsn"));
  EXPECT_TRUE(SortNeedsStatus("T"));
}

}  // namespace
