/*
 * Checks the extended attribute list against real files in a temporary directory. Each test gets a
 * new list from EaCreate, fills it with EaRead and queries it by an index counted from 1 or by
 * name. What is expected comes from the attributes MakeFile has set and from the system's own
 * listing. Where errno is checked, it is cleared beforehand, so that a value left by an earlier
 * call cannot satisfy the check.
 */
#include "expand/ea_list.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// A typed text value as OS/2 keeps ".LONGNAME": type word, length word, text.
const std::string kLongNameValue = std::string("\xFD\xFF\x05\x00", 4) + "hello";

class EaListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list_ = EaCreate();
    ASSERT_NE(list_, nullptr);
    const std::string probe = dir_ / "probe";
    WriteFile(probe, "");
    // A skip in SetUp keeps the test body from running, but TearDown still runs and releases the
    // list.
    if (setxattr(probe.c_str(), "user.probe", "", 0, 0) != 0)
      GTEST_SKIP() << "the temporary file system keeps no user extended attributes (errno " << errno << ")";
  }
  void TearDown() override { EaDestroy(list_); }

  // A file with the attributes `attributes` (full names).
  std::string MakeFile(const std::string& name, const std::map<std::string, std::string>& attributes) {
    const std::string path = dir_ / name;
    WriteFile(path, "data");
    // EXPECT is needed here: an ASSERT returns without a value, which a function returning the
    // path does not allow.
    for (const auto& [key, value] : attributes)
      EXPECT_EQ(setxattr(path.c_str(), key.c_str(), value.data(), value.size(), 0), 0) << key;
    return path;
  }

  // The list's names in order.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int i = 1; i <= EaCount(list_); ++i) names.emplace_back(EaName(list_, i));
    return names;
  }

  // The user attributes of `path` in the order the system lists them, without the prefix.
  static std::vector<std::string> SystemOrder(const std::string& path) {
    std::vector<char> buffer(1 << 16);
    // The names come back end to end, each closed by a NUL: "user.a" and "user.b" fill 14 bytes,
    // and `at` goes 0, 7, 14. An error gives size -1, so the loop does not start and the result is
    // empty.
    ssize_t size = llistxattr(path.c_str(), buffer.data(), buffer.size());
    std::vector<std::string> names;
    for (ssize_t at = 0; at < size;) {
      std::string name(buffer.data() + at);
      at += static_cast<ssize_t>(name.size()) + 1;
      if (name.rfind("user.", 0) == 0) names.push_back(name.substr(5));
    }
    return names;
  }

  TempDir dir_;
  EaList* list_ = nullptr;
};

TEST_F(EaListTest, EmptyListAnswersOutOfRange) {
  const std::string path = MakeFile("plain", {});
  for (int pass = 0; pass < 2; ++pass) {  // fresh, then after reading a path without attributes
    EXPECT_EQ(EaCount(list_), 0);
    errno = 0;
    EXPECT_EQ(EaName(list_, 1), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(EaValue(list_, 0), nullptr);
    EXPECT_EQ(errno, EINVAL);
    // Index 0 asks for the total of the value sizes, so it is valid even for an empty list, though
    // EaValue refuses it.
    EXPECT_EQ(EaValueSize(list_, 0), 0);
    errno = 0;
    EXPECT_EQ(EaValueSize(list_, 1), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(EaFind(list_, ".LONGNAME"), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(EaRead(list_, path), 0);
  }
}

TEST_F(EaListTest, ReadsUserAttributesWithoutPrefix) {
  const std::string path =
      MakeFile("file", {{"user..LONGNAME", kLongNameValue}, {"user.empty", ""}, {"user.Tag", "x"}});
  // Another namespace, where the test may set one (root only), is left out.
  setxattr(path.c_str(), "trusted.cmdall", "t", 1, 0);

  ASSERT_EQ(EaRead(list_, path), 0);
  EXPECT_EQ(Names(), SystemOrder(path));
  ASSERT_EQ(EaCount(list_), 3);

  const int longName = EaFind(list_, ".LONGNAME");
  ASSERT_GE(longName, 1);
  EXPECT_STREQ(EaName(list_, longName), ".LONGNAME");
  ASSERT_EQ(EaValueSize(list_, longName), static_cast<long>(kLongNameValue.size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(EaValue(list_, longName)), kLongNameValue.size()),
            kLongNameValue);

  errno = 0;
  EXPECT_EQ(EaFind(list_, ".longname"), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(EaFind(list_, "user..LONGNAME"), -1);

  const int empty = EaFind(list_, "empty");
  ASSERT_GE(empty, 1);
  EXPECT_EQ(EaValueSize(list_, empty), 0);
  // An empty value still has an address, which keeps it apart from the null of a refused index.
  EXPECT_NE(EaValue(list_, empty), nullptr);

  // The total is 10: 9 for .LONGNAME (4 bytes of header, 5 of text), 0 for the empty value and 1
  // for Tag.
  EXPECT_EQ(EaValueSize(list_, 0), static_cast<long>(kLongNameValue.size() + 1));
  for (int bad : {-1, 4}) {
    errno = 0;
    EXPECT_EQ(EaValueSize(list_, bad), -1) << bad;
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(EaName(list_, bad), nullptr) << bad;
    EXPECT_EQ(EaValue(list_, bad), nullptr) << bad;
  }
}

TEST_F(EaListTest, EachReadReplacesTheLast) {
  const std::string many = MakeFile("many", {{"user.a", "1"}, {"user.b", "22"}, {"user.c", "333"}});
  const std::string one = MakeFile("one", {{"user.z", "9"}});

  ASSERT_EQ(EaRead(list_, many), 0);
  EXPECT_EQ(EaCount(list_), 3);
  ASSERT_EQ(EaRead(list_, one), 0);
  EXPECT_EQ(Names(), std::vector<std::string>{"z"});
  EXPECT_EQ(EaFind(list_, "a"), -1);
  EXPECT_EQ(EaValueSize(list_, 0), 1);

  errno = 0;
  EXPECT_EQ(EaRead(list_, dir_ / "missing"), -1);
  EXPECT_EQ(errno, ENOENT);
  // A failed read must drop the old entries too, or the attributes of `one` would pass for those
  // of the missing file.
  EXPECT_EQ(EaCount(list_), 0);
  EXPECT_EQ(EaName(list_, 1), nullptr);
}

TEST_F(EaListTest, ListsMoreThanTheFirstBufferHolds) {
  std::map<std::string, std::string> attributes;
  // The 40 names fill 990 bytes with their prefixes and NULs. The values are 0 to 39 bytes long,
  // so a mix-up between two entries shows in the size.
  for (int i = 0; i < 40; ++i) attributes["user.attribute-number-" + std::to_string(i)] = std::string(i, 'v');
  const std::string path = MakeFile("crowded", attributes);
  const std::string small = MakeFile("small", {{"user.s", "1"}});

  // The list has to shrink and grow again without leftovers. `path` comes last because the checks
  // after the loop read its attributes.
  for (const std::string& target : {path, small, path}) {
    ASSERT_EQ(EaRead(list_, target), 0);
    EXPECT_EQ(Names(), SystemOrder(target));
  }
  ASSERT_EQ(EaCount(list_), 40);
  for (int i = 0; i < 40; ++i) {
    const int index = EaFind(list_, "attribute-number-" + std::to_string(i));
    ASSERT_GE(index, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(EaValue(list_, index)), EaValueSize(list_, index)),
              std::string(i, 'v'));
  }
}

TEST_F(EaListTest, SymlinksAreNotFollowed) {
  const std::string target = MakeFile("target", {{"user.x", "1"}});
  const std::string link = dir_ / "link";
  const std::string dangling = dir_ / "dangling";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(symlink((dir_ / "nowhere").c_str(), dangling.c_str()), 0);
  // The target has user.x, so a count of 0 shows that the link itself was read. Following the
  // dangling link would fail with ENOENT instead of returning 0.
  for (const std::string& path : {link, dangling}) {
    EXPECT_EQ(EaRead(list_, path), 0) << path;
    EXPECT_EQ(EaCount(list_), 0) << path;
  }
}

}  // namespace
