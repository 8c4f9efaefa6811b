#include "walk/dir_tree.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/attributes.h"
#include "common/fatal_error.h"
#include "common/letter_case.h"
#include "match/match_name.h"
#include "platform/directory.h"
#include "platform/file_status.h"
#include "platform/process.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

const DirReadOptions kPlain{};
const DirReadOptions kSubtrees{.status = false, .subtrees = true};
const DirReadOptions kStatus{.status = true, .subtrees = false};
const DirReadOptions kSubtreesAndStatus{.status = true, .subtrees = true};

/// The names of one level, in order.
std::vector<std::string> Names(const DirTree* tree, std::span<const TreeNode> level) {
  std::vector<std::string> names;
  for (const TreeNode& node : level) names.emplace_back(DirName(tree, node));
  return names;
}

const TreeNode* Find(const DirTree* tree, std::span<const TreeNode> level, const std::string& name) {
  for (const TreeNode& node : level)
    if (DirName(tree, node) == name) return &node;
  return nullptr;
}

/// The contents of the entry `name` of `level`.
std::span<const TreeNode> Sub(const DirTree* tree, std::span<const TreeNode> level, const std::string& name) {
  const TreeNode* node = Find(tree, level, name);
  return node ? DirSubtree(tree, *node) : std::span<const TreeNode>();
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
      {"/..", "/", "*.*"},
      {"/*", "/", "*"},
      {".", temp.path(), "*.*"},
      {"", temp.path(), "*.*"},
      {"src//", temp / "src", "*.*"},
      {"src/x.", temp / "src", "x."},
      {"src/.x", temp / "src", ".x"},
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
  DirTree* tree = DirRead(temp.path(), "*.c", kPlain);
  ASSERT_NE(tree, nullptr);
  DirSort(tree, "Fnest");
  // Files first, names compared without regard to case; hidden files too.
  EXPECT_EQ(Names(tree, DirFirst(tree)), (std::vector<std::string>{".hidden.c", "A.C", "b.c", "d", "e.h"}));
  // Without subtrees a directory has no contents.
  EXPECT_TRUE(Sub(tree, DirFirst(tree), "d").empty());
  DirSort(tree, "fnest");
  EXPECT_EQ(Names(tree, DirFirst(tree)), (std::vector<std::string>{"d", "e.h", ".hidden.c", "A.C", "b.c"}));
  DirFree(tree);
}

TEST_F(DirReadTest, EverythingMasksAndDots) {
  for (const char* mask : {"*", "*.*"}) {
    DirTree* tree = DirRead(temp.path(), mask, kPlain);
    ASSERT_NE(tree, nullptr);
    DirSort(tree, "Fnest");
    EXPECT_EQ(Names(tree, DirFirst(tree)), (std::vector<std::string>{".hidden.c", "A.C", "b.c", "x.h", "d", "e.h"}))
        << mask;
    DirFree(tree);
  }
  DirTree* tree = DirRead(temp.path(), "*", DirReadOptions{.status = false, .subtrees = false, .noDots = false});
  ASSERT_NE(tree, nullptr);
  EXPECT_NE(Find(tree, DirFirst(tree), "."), nullptr);
  EXPECT_NE(Find(tree, DirFirst(tree), ".."), nullptr);
  DirFree(tree);
}

TEST_F(DirReadTest, AnInterruptEndsTheRead) {
  InstallInterruptHandler();
  std::raise(SIGINT);
  EXPECT_THROW(DirRead(temp.path(), "*", DirReadOptions{.status = false, .subtrees = true}), InterruptedRun);
  ClearInterrupt();
  DirTree* tree = DirRead(temp.path(), "*", kPlain);
  EXPECT_FALSE(DirFirst(tree).empty());
  DirFree(tree);
}

TEST_F(DirReadTest, AnEmptyDirectoryIsTheCurrentOne) {
  InDirectory cwd(temp.path());
  DirTree* tree = DirRead("", "*.c", kSubtrees);
  ASSERT_NE(tree, nullptr);
  DirSort(tree, "Fnest");
  EXPECT_EQ(Names(tree, DirFirst(tree)), (std::vector<std::string>{".hidden.c", "A.C", "b.c", "d", "e.h"}));
  EXPECT_EQ(Names(tree, Sub(tree, DirFirst(tree), "d")), (std::vector<std::string>{"inner.c", "deeper"}));
  DirFree(tree);
}

TEST_F(DirReadTest, SubtreesCarryTheMaskDown) {
  DirTree* tree = DirRead(temp.path(), "*.c", kSubtrees);
  ASSERT_NE(tree, nullptr);
  DirSort(tree, "Fnest");
  const TreeNode* d = Find(tree, DirFirst(tree), "d");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Names(tree, DirSubtree(tree, *d)), (std::vector<std::string>{"inner.c", "deeper"}));
  EXPECT_TRUE(Sub(tree, DirSubtree(tree, *d), "deeper").empty());  // z.h does not match, nothing else there
  EXPECT_TRUE(Sub(tree, DirFirst(tree), "e.h").empty());
  DirFree(tree);
}

TEST_F(DirReadTest, AttributesAndStatus) {
  fs::create_symlink("b.c", temp / "link.c");
  fs::create_directory_symlink("d", temp / "dirlink");
  fs::permissions(temp / "A.C", fs::perms::owner_write, fs::perm_options::remove);
  fs::last_write_time(temp / "b.c",
                      fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1000000000))));
  DirTree* tree = DirRead(temp.path(), "*", kSubtreesAndStatus);
  ASSERT_NE(tree, nullptr);
  const std::span<const TreeNode> first = DirFirst(tree);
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
    const TreeNode* node = Find(tree, first, c.name);
    ASSERT_NE(node, nullptr) << c.name;
    EXPECT_EQ(node->attributes, c.attributes) << c.name;
  }
  EXPECT_EQ(Find(tree, first, "b.c")->Size(), 5);
  EXPECT_EQ(Find(tree, first, "b.c")->Time(), 1000000000);
  // A symlink to a directory is never descended into.
  EXPECT_TRUE(Sub(tree, first, "dirlink").empty());
  EXPECT_FALSE(Sub(tree, first, "d").empty());
  DirFree(tree);
}

TEST(DirReadErrorsTest, MissingAndOverlongDirectories) {
  TempDir temp;
  DirTree* tree = DirRead(temp / "missing", "*", kPlain);
  ASSERT_NE(tree, nullptr);  // nothing found is no error
  EXPECT_TRUE(DirFirst(tree).empty());
  DirFree(tree);
  WriteFile(temp / "file", "");
  errno = 0;
  EXPECT_EQ(DirRead(temp / "file", "*", kPlain), nullptr);
  EXPECT_EQ(errno, ENOTDIR);
  errno = 0;
  EXPECT_EQ(DirRead("/" + std::string(5000, 'a'), "*", kPlain), nullptr);
  EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(DirReadTest, ABackslashInANameFromDiskIsNoSeparator) {
  WriteFile(temp / "a\\b.c", "");
  WriteFile(temp / "a\\x.h", "");
  struct Case {
    const char* mask;
    bool listed;  // a\b.c
  };
  const Case cases[] = {{"*.c", true}, {"a?b.c", true}, {"A*", true}, {"b.c", false}, {"a", false}};
  for (const Case& c : cases) {
    DirTree* tree = DirRead(temp.path(), c.mask, kPlain);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(Find(tree, DirFirst(tree), "a\\b.c") != nullptr, c.listed) << c.mask;
    DirFree(tree);
  }
}

/// Creates `component` directories below `base` until the path has exactly
/// `length` characters; gives the path. Built step by step, since no
/// absolute path may reach that deep.
std::string MakeDeepDirectory(const std::string& base, std::size_t length) {
  InDirectory cwd(base);
  std::string path = base;
  while (path.size() < length) {
    std::size_t room = length - path.size() - 1;
    // Never leave a remainder too short for a "/" and one character.
    std::string component(room > 200 ? std::min<std::size_t>(150, room - 2) : room, 'p');
    fs::create_directory(component);
    fs::current_path(component);
    path += "/" + component;
  }
  return path;
}

TEST(DirReadErrorsTest, TheSearchPathOfDirectoryAndMaskMustFitTheLimit) {
  TempDir temp;
  // The directory with a '/' and a one-character mask fits exactly.
  std::string deep = MakeDeepDirectory(temp.path(), PathLimit() - 2);
  ASSERT_EQ(deep.size() + 2, PathLimit());
  DirTree* tree = DirRead(deep, "x", kPlain);
  EXPECT_NE(tree, nullptr);
  DirFree(tree);
  errno = 0;
  EXPECT_EQ(DirRead(deep, "x*", kPlain), nullptr);
  EXPECT_EQ(errno, ENAMETOOLONG);
  // The same rule inside a tree: the level is kept, its contents are not.
  std::string parent = deep.substr(0, deep.rfind('/'));
  std::string last = deep.substr(parent.size() + 1);
  for (const char* mask : {"x", "xy"}) {
    tree = DirRead(parent, mask, kSubtrees);
    ASSERT_NE(tree, nullptr) << mask;
    const TreeNode* node = Find(tree, DirFirst(tree), last);
    ASSERT_NE(node, nullptr) << mask;
    EXPECT_EQ(DirReadError(tree, *node), mask[1] ? ENAMETOOLONG : 0) << mask;
    DirFree(tree);
  }
  // A sort moves the error with its directory, whatever the order.
  fs::create_directory(parent + "/a");
  WriteFile(parent + "/a/xy", "");
  tree = DirRead(parent, "xy", kSubtrees);
  ASSERT_NE(tree, nullptr);
  for (const char* keys : {"FN", "Fn", "fnest"}) {
    DirSort(tree, keys);
    EXPECT_EQ(DirReadError(tree, *Find(tree, DirFirst(tree), last)), ENAMETOOLONG) << keys;
    EXPECT_EQ(DirReadError(tree, *Find(tree, DirFirst(tree), "a")), 0) << keys;
    EXPECT_EQ(Names(tree, Sub(tree, DirFirst(tree), "a")), (std::vector<std::string>{"xy"})) << keys;
  }
  DirFree(tree);
  fs::remove_all(parent + "/a");
  // Removed from the bottom up.
  InDirectory cwd(deep);
  for (std::string path = deep; path != temp.path(); path = path.substr(0, path.rfind('/'))) {
    std::string name = path.substr(path.rfind('/') + 1);
    fs::current_path("..");
    fs::remove(name);
  }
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
  DirTree* tree = DirRead(temp.path(), "*.c", kSubtrees);
  ASSERT_NE(tree, nullptr);
  std::size_t depth = temp.path().size();
  const TreeNode* node = Find(tree, DirFirst(tree), component);
  int readLevels = 0;
  while (node) {
    depth += 1 + component.size();
    if (DirReadError(tree, *node) != 0) {
      EXPECT_EQ(DirReadError(tree, *node), ENAMETOOLONG);
      EXPECT_GT(depth, 4000u);
      break;
    }
    ++readLevels;
    ASSERT_EQ(Names(tree, DirSubtree(tree, *node)).size(), readLevels < kLevels ? 2u : 1u);
    node = Find(tree, DirSubtree(tree, *node), component);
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
    fs::last_write_time(temp / name,
                        fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(time))));
  };
  make("b.txt", 3, 300);
  make("a", 1, 500);
  make("A", 2, 100);
  make("c.doc", 5, 200);
  make(".rc", 4, 400);
  fs::create_directory(temp / "sub");
  DirTree* tree = DirRead(temp.path(), "*", kStatus);
  ASSERT_NE(tree, nullptr);
  struct Case {
    const char* keys;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      // Folded names first, then exactly: "A" before "a".
      {"Fnest", {".rc", "A", "a", "b.txt", "c.doc", "sub"}},
      {"fnest", {"sub", ".rc", "A", "a", "b.txt", "c.doc"}},
      {"FN", {"c.doc", "b.txt", "a", "A", ".rc", "sub"}},
      // No extension first; ".rc" has none (its dot starts the name).
      {"Fen", {".rc", "A", "a", "c.doc", "b.txt", "sub"}},
      {"FEn", {"b.txt", "c.doc", ".rc", "A", "a", "sub"}},
      // Keys after the deciding one are not asked; a name key decides all.
      {"fNs", {"sub", "c.doc", "b.txt", "a", "A", ".rc"}},
      {"Fsn", {"a", "A", "b.txt", ".rc", "c.doc", "sub"}},
      {"FSn", {"c.doc", ".rc", "b.txt", "A", "a", "sub"}},
      {"Ftn", {"A", "c.doc", "b.txt", ".rc", "a", "sub"}},
      {"FTn", {"a", ".rc", "b.txt", "c.doc", "A", "sub"}},
      // Characters that are no key decide nothing.
      {"x?Fn", {".rc", "A", "a", "b.txt", "c.doc", "sub"}},
  };
  for (const Case& c : cases) {
    DirSort(tree, c.keys);
    EXPECT_EQ(Names(tree, DirFirst(tree)), c.order) << c.keys;
  }
  DirFree(tree);
}

/// The name order the sort promises: ASCII letters folded to upper case,
/// bytes unsigned, a prefix first; equal so far, byte by byte exactly.
bool NameBefore(const std::string& a, const std::string& b) {
  auto fold = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    unsigned x = fold(static_cast<unsigned char>(a[i])), y = fold(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

TEST(DirSortTest, NamesOrderAsTheirPlainComparisonWhateverTheirLength) {
  TempDir temp;
  // Names that agree over 7, 8, 15, 16 and more bytes, prefixes of each
  // other, letters on both sides of the folding, and bytes of 0x80 and up.
  std::vector<std::string> names;
  const std::string pieces[] = {"a", "A", "z", "Z",    "_",    "`",    "@",        "[",    "{",
                                "~", ".", "0", "\x01", "\x7f", "\x80", "\xc3\xa9", "\xff", "\\"};
  std::mt19937 random(7);
  const std::string stems[] = {"", "abcdefg", "ABCDEFGH", "abcdefghijklmno", "AbCdEfGhIjKlMnOp", "abcdefghijklmnopq"};
  for (const std::string& stem : stems)
    for (int i = 0; i < 40; ++i) {
      std::string name = stem;
      int extra = static_cast<int>(random() % 4) + (stem.empty() ? 1 : 0);
      for (int k = 0; k < extra; ++k) name += pieces[random() % std::size(pieces)];
      if (name == "." || name == "..") continue;
      names.push_back(name);
    }
  for (const std::string& stem : stems)
    if (!stem.empty()) names.push_back(stem);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const std::string& name : names) WriteFile(temp / name, "");
  DirTree* tree = DirRead(temp.path(), "*", kPlain);
  ASSERT_NE(tree, nullptr);
  std::vector<std::string> expected = names;
  std::sort(expected.begin(), expected.end(), NameBefore);
  DirSort(tree, "Fn");
  EXPECT_EQ(Names(tree, DirFirst(tree)), expected);
  DirSort(tree, "n");
  EXPECT_EQ(Names(tree, DirFirst(tree)), expected);
  std::reverse(expected.begin(), expected.end());
  DirSort(tree, "FN");
  EXPECT_EQ(Names(tree, DirFirst(tree)), expected);
  DirSort(tree, "N");
  EXPECT_EQ(Names(tree, DirFirst(tree)), expected);
  DirFree(tree);

  // The walk's reader orders the same names, one in three a directory,
  // each kind by itself.
  TempDir mixed;
  std::vector<std::string> files, directories;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i % 3 == 0) {
      fs::create_directory(mixed / names[i]);
      directories.push_back(names[i]);
    } else {
      WriteFile(mixed / names[i], "");
      files.push_back(names[i]);
    }
  }
  std::sort(files.begin(), files.end(), NameBefore);
  std::sort(directories.begin(), directories.end(), NameBefore);
  auto joined = [](std::vector<std::string> first, const std::vector<std::string>& second, bool reversed) {
    if (reversed) std::reverse(first.begin(), first.end());
    std::vector<std::string> rest = second;
    if (reversed) std::reverse(rest.begin(), rest.end());
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
  };
  struct Order {
    const char* keys;
    std::vector<std::string> names;
  };
  const Order orders[] = {
      {"Fnest", joined(files, directories, false)},
      {"fnest", joined(directories, files, false)},
      {"FNest", joined(files, directories, true)},
      {"fNest", joined(directories, files, true)},
  };
  for (const Order& order : orders) {
    DirLevelReader reader("*", DirReadOptions{}, order.keys);
    DirLevel level;
    ASSERT_EQ(reader.Read(DirPlace{-1, mixed.path().c_str(), false}, level), 0);
    std::vector<std::string> read;
    for (const LevelEntry& entry : level.entries) read.emplace_back(level.NameOf(entry));
    EXPECT_EQ(read, order.names) << order.keys;
  }
}

/// The name order in a UTF-8 locale: the names mapped to upper case by
/// Unicode (a byte of no sequence standing for itself) compared as bytes;
/// equal so far, byte by byte exactly.
std::string MappedToUpper(const std::string& name) {
  std::string mapped;
  for (std::size_t at = 0; at < name.size();) {
    std::size_t length = Utf8SequenceLength(name, at);
    if (length == 1)
      mapped.push_back(name[at] >= 'a' && name[at] <= 'z' ? static_cast<char>(name[at] - 'a' + 'A') : name[at]);
    else
      AppendUtf8(mapped, UnicodeUpper(DecodeUtf8(std::string_view(name).substr(at, length))));
    at += length;
  }
  return mapped;
}

bool Utf8NameBefore(const std::string& a, const std::string& b) {
  auto bytesBefore = [](const std::string& x, const std::string& y) {
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), [](char p, char q) {
      return static_cast<unsigned char>(p) < static_cast<unsigned char>(q);
    });
  };
  std::string x = MappedToUpper(a), y = MappedToUpper(b);
  if (x != y) return bytesBefore(x, y);
  return bytesBefore(a, b);
}

TEST(DirSortTest, InAUtf8LocaleNamesOrderByTheirUpperCaseMapping) {
  TempDir temp;
  // Letters of several scripts in both cases, mappings that change the
  // length (ı is I, ȿ a three-byte capital), stray bytes, and stems that put
  // them on both sides of the first 16 bytes.
  const std::string pieces[] = {"a",        "A",        "z",        "\xc3\xa4", "\xc3\x84", "\xc3\xa9", "\xc3\x89",
                                "\xc3\x9f", "\xcf\x83", "\xcf\x82", "\xce\xa3", "\xd0\xb4", "\xd0\x94", "\xc4\xb1",
                                "I",        "\xc8\xbf", "\xff",     "\xc3",     ".",        "_"};
  const std::string stems[] = {"", "abcdefghijklmn", "ABCDEFGHIJKLMNO", "abcdefghijklmnopq"};
  std::vector<std::string> names;
  std::mt19937 random(11);
  for (const std::string& stem : stems)
    for (int i = 0; i < 60; ++i) {
      std::string name = stem;
      int extra = static_cast<int>(random() % 4) + 1;
      for (int k = 0; k < extra; ++k) name += pieces[random() % std::size(pieces)];
      if (name == "." || name == "..") continue;
      names.push_back(name);
    }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const std::string& name : names) WriteFile(temp / name, "");
  DirTree* tree = DirRead(temp.path(), "*", DirReadOptions{.utf8 = true});
  ASSERT_NE(tree, nullptr);
  std::vector<std::string> expected = names;
  std::sort(expected.begin(), expected.end(), Utf8NameBefore);
  DirSort(tree, "Fn");
  EXPECT_EQ(Names(tree, DirFirst(tree)), expected);
  std::reverse(expected.begin(), expected.end());
  DirSort(tree, "N");
  EXPECT_EQ(Names(tree, DirFirst(tree)), expected);
  DirFree(tree);

  // The pairs of the same name in two cases stand next to each other, in
  // the order of their mapped names; the walk's reader sorts alike.
  TempDir pairs;
  for (const char* name : {"\xc3\xa9mile", "\xc3\x89mile", "zeta", "Zeta", "\xc3\x84rger", "\xc3\xa4rger"})
    WriteFile(pairs / name, "");
  const std::vector<std::string> paired{"Zeta", "zeta", "\xc3\x84rger", "\xc3\xa4rger", "\xc3\x89mile", "\xc3\xa9mile"};
  DirLevelReader reader("*", DirReadOptions{.utf8 = true}, "Fnest");
  DirLevel level;
  ASSERT_EQ(reader.Read(DirPlace{-1, pairs.path().c_str(), false}, level), 0);
  std::vector<std::string> read;
  for (const LevelEntry& entry : level.entries) read.emplace_back(level.NameOf(entry));
  EXPECT_EQ(read, paired);
  // Without UTF-8 every byte above 127 sorts after the ASCII letters.
  DirLevelReader bytes("*", DirReadOptions{}, "Fnest");
  ASSERT_EQ(bytes.Read(DirPlace{-1, pairs.path().c_str(), false}, level), 0);
  read.clear();
  for (const LevelEntry& entry : level.entries) read.emplace_back(level.NameOf(entry));
  EXPECT_EQ(read,
            (std::vector<std::string>{"Zeta", "zeta", "\xc3\x84rger", "\xc3\x89mile", "\xc3\xa4rger", "\xc3\xa9mile"}));
}

TEST(DirSortTest, WhichKeysNeedSizesOrTimes) {
  EXPECT_FALSE(SortNeedsStatus("Fnest"));
  EXPECT_FALSE(SortNeedsStatus("fnest"));
  EXPECT_FALSE(SortNeedsStatus("fe"));
  EXPECT_TRUE(SortNeedsStatus("Fsn"));
  EXPECT_TRUE(SortNeedsStatus("T"));
}

}  // namespace

namespace {

// A directory below another opens only through directories: a symlink at
// any component, a ".." or an absolute path is refused, never followed.
TEST(DirectoryBeneathTest, OpensOnlyThroughDirectories) {
  TempDir temp;
  fs::create_directories(temp / "a/b/c");
  fs::create_directories(temp / "outside/c");
  fs::create_directory_symlink(temp / "outside", temp / "a/link");
  fs::create_directory_symlink("b", temp / "a/near");
  const std::pair<const char*, bool> cases[] = {
      {"a/b/c", true},        {"a", true},           {"", true},
      {"a/link/c", false},    {"a/link", false},     {"a/near/c", false},
      {"a/b/../link", false}, {"../outside", false}, {"a/b/c/missing", false},
  };
  for (const auto& [relative, opens] : cases) {
    DirectoryHandle handle;
    errno = 0;
    EXPECT_EQ(OpenDirectoryHandleBeneath(temp.path(), relative, handle), opens) << relative;
    EXPECT_EQ(handle.IsOpen(), opens) << relative;
    if (!opens) {
      EXPECT_NE(errno, 0) << relative;
    }
  }
  DirectoryReader reader;
  DirectoryHandle top;
  ASSERT_TRUE(OpenDirectoryReader(reader, temp.path()));
  KeepDirectory(reader, top);
  EXPECT_TRUE(OpenDirectoryReaderBeneath(reader, top.fd(), "a/b/c"));
  EXPECT_FALSE(OpenDirectoryReaderBeneath(reader, top.fd(), "a/link/c"));
  EXPECT_FALSE(OpenDirectoryReaderAt(reader, top.fd(), "a/link"));
  CloseDirectoryReader(reader);
}

/// Every entry of a tree, depth-first in its order, with all it carries:
/// one line each.
std::string Dump(const DirTree* tree) {
  std::string text;
  std::vector<std::pair<std::string, std::span<const TreeNode>>> levels{{"", DirFirst(tree)}};
  while (!levels.empty()) {
    auto [prefix, level] = levels.back();
    levels.pop_back();
    // The first entry is listed first: the rest of the level waits below its contents.
    if (level.empty()) continue;
    const TreeNode& node = level.front();
    levels.emplace_back(prefix, level.subspan(1));
    std::string path = prefix + std::string(DirName(tree, node));
    text += path + " " + std::to_string(node.attributes) + " " + std::to_string(node.Size()) + " " +
            std::to_string(node.Time()) + " " + std::to_string(node.statusError) + " " +
            std::to_string(DirReadError(tree, node)) + "\n";
    levels.emplace_back(path + "/", DirSubtree(tree, node));
  }
  return text;
}

/// The threads of this process.
std::size_t ThreadCount() {
  auto tasks = fs::directory_iterator("/proc/self/task");
  return static_cast<std::size_t>(std::distance(tasks, fs::directory_iterator()));
}

/// A tree wide enough for the read to take more threads, with a chain
/// deeper than the directories kept open and a wide level down there.
class ThreadedReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int a = 0; a < 40; ++a) {
      std::string top = temp / ("D" + std::to_string(a));
      WriteFile(top + "/x.c", "12");
      WriteFile(top + "/Y.h", "");
      for (int b = 0; b < 3; ++b) WriteFile(top + "/s" + std::to_string(b) + "/in.c", "345");
    }
    fs::create_directory_symlink(temp / "D1", temp / "D2/link");
    WriteFile(temp / "D3/locked/hidden.c", "");
    std::string deep = temp / "deep";
    for (int level = 0; level < 100; ++level) {
      deep += "/n" + std::to_string(level % 10);
      WriteFile(deep + "/z.c", "");
      if (level == 80)
        for (int i = 0; i < 30; ++i) WriteFile(deep + "/w" + std::to_string(i) + "/v/u.c", "");
    }
    fs::permissions(temp / "D3/locked", fs::perms::none);
  }
  void TearDown() override { fs::permissions(temp / "D3/locked", fs::perms::owner_all); }

  std::string Read(const std::string& mask, DirReadOptions options, const char* keys, unsigned threads) {
    options.subtrees = true;
    options.readThreads = threads;
    // The directory that cannot be listed keeps a privileged user out too.
    PermissionsBind bind;
    DirTree* tree = DirRead(temp.path(), mask, options, keys);
    if (!tree) return "failed: " + std::to_string(errno);
    std::string text = Dump(tree);
    DirFree(tree);
    return text;
  }
  TempDir temp;
};

TEST_F(ThreadedReadTest, TheTreeReadOnThreadsIsTheTreeReadAlone) {
  const std::vector<std::string> prunes{"s1", "w1*"};
  std::optional<FileIdentity> top = ReadFileIdentity(temp.path(), true);
  ASSERT_TRUE(top);
  struct Case {
    const char* mask;
    DirReadOptions options;
    const char* keys;
    bool deep;  ///< the wide level far down is read
  };
  const Case cases[] = {
      {"*", {}, "Fnest", true},
      {"*.c", {.status = true}, "fnest", true},
      {"*", {.status = true}, nullptr, true},
      {"*.c", {.depthLimit = 2}, "Fnest", false},
      {"*", {.pruneNames = &prunes, .prune = MatchersFor(false, false, false).prune}, "Fnest", true},
      {"*", {.oneFileSystem = true, .device = top->device}, "Fnest", true},
  };
  // A sanitizer may start a thread of its own with the first thread started.
  Read("*", {}, "Fnest", 2);
  const std::size_t threadsBefore = ThreadCount();
  for (const Case& c : cases) {
    std::string alone = Read(c.mask, c.options, c.keys, 1);
    ASSERT_EQ(alone.find("failed"), std::string::npos) << c.mask;
    std::size_t locked = alone.find("\nD3/locked ");
    ASSERT_NE(locked, std::string::npos) << c.mask;
    EXPECT_EQ(alone.compare(alone.find('\n', locked + 1) - 3, 3, " 13"), 0) << "EACCES, on its node";
    EXPECT_EQ(alone.find("/w29/v/u.c") != std::string::npos, c.deep) << c.mask;
    if (c.deep) {
      EXPECT_EQ(alone.find("/w12/") == std::string::npos, c.options.pruneNames != nullptr) << c.mask;
    }
    for (unsigned threads : {2u, 8u})
      EXPECT_TRUE(Read(c.mask, c.options, c.keys, threads) == alone) << c.mask << threads;
    EXPECT_EQ(ThreadCount(), threadsBefore) << "no thread outlives the read";
  }
}

TEST_F(ThreadedReadTest, TooFewDescriptorsToKeepDirectoriesOpenStillReadTheWholeTree) {
  const std::string alone = Read("*", {}, "Fnest", 1);
  // No descriptor to spare beyond the threads' own reads: each directory is
  // opened below the top one, never through a symlink.
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  auto open = fs::directory_iterator("/proc/self/fd");
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(std::distance(open, fs::directory_iterator())) + 40;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  const std::string threaded = Read("*", {}, "Fnest", 8);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_TRUE(threaded == alone);
}

TEST_F(ThreadedReadTest, AnInterruptEndsTheReadOnTheCallingThread) {
  InstallInterruptHandler();
  const DirReadOptions options{.subtrees = true, .readThreads = 8};
  auto start = std::chrono::steady_clock::now();
  DirFree(DirRead(temp.path(), "*", options, "Fnest"));
  const auto whole = std::chrono::steady_clock::now() - start;
  const std::size_t threadsBefore = ThreadCount();
  // An interrupt before the read ends it at once; one part of the way
  // through ends it there, or comes after its end: either way with every
  // thread ended. (When it comes depends on the machine's load.)
  for (int eighths = 0; eighths < 8; ++eighths) {
    std::thread interrupter;
    if (eighths == 0) {
      std::raise(SIGINT);
    } else {
      interrupter = std::thread([&] {
        std::this_thread::sleep_for(whole * eighths / 8);
        std::raise(SIGINT);
      });
    }
    bool ended = false;
    try {
      DirFree(DirRead(temp.path(), "*", options, "Fnest"));
    } catch (const InterruptedRun&) {
      ended = true;
    }
    if (interrupter.joinable()) interrupter.join();
    ClearInterrupt();
    EXPECT_TRUE(ended || eighths > 0);
    EXPECT_EQ(ThreadCount(), threadsBefore) << eighths;
  }
}

}  // namespace
