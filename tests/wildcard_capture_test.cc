#include "expand/wildcard_capture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cmdline/run_settings.h"
#include "platform/locale.h"
#include "test_support.h"

namespace {

struct CaptureCase {
  const char* pattern;
  const char* name;
  const char* ext;
  int posixMatch;
  int count;
  std::vector<const char*> slots;  // the filled slots in order; the rest must be null
};

class CaptureWildcardsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetRunSettings(); }
  void TearDown() override {
    ResetRunSettings();
    SetUtf8Locale(false);
  }
};

void ExpectCaptures(const CaptureCase& c) {
  runSettings.posixMatch = c.posixMatch;
  ExpansionContext context;
  context.name = c.name;
  context.ext = c.ext;
  CaptureWildcards(c.pattern, context);
  const std::string label = std::string(c.pattern) + " / " + c.name + c.ext;
  EXPECT_EQ(context.captureCount, c.count) << label;
  for (int k = 0; k < MAX_CAPTURES; ++k) {
    if (k < static_cast<int>(c.slots.size())) {
      ASSERT_TRUE(context.captures[k].has_value()) << label << " slot " << k;
      EXPECT_EQ(*context.captures[k], c.slots[k]) << label << " slot " << k;
    } else {
      EXPECT_FALSE(context.captures[k].has_value()) << label << " slot " << k;
    }
  }
}

TEST_F(CaptureWildcardsTest, CapturesTheTextOfEachWildcard) {
  const CaptureCase cases[] = {
      {"cmd*doc", "cmdall", ".doc", 0, 1, {"all."}},
      {"cmd*doc", "CMDALL", ".DOC", 0, 1, {"ALL."}},  // a name in capitals still fits
      {"abc*-??.plt", "abc123-45", ".plt", 0, 3, {"123", "4", "5"}},
      {"*.*", "abc", ".txt", 0, 2, {"abc", "txt"}},
      {"*.*", "a.b", ".c", 0, 2, {"a", "b.c"}},
      {"*.*", "README", "", 0, 2, {"README", ""}},
      {"a?.txt", "a", ".txt", 0, 1, {""}},
      {"**x", "abx", "", 0, 2, {"", "ab"}},
      {"*", "file", "", 0, 1, {"file"}},
      {"*", "", "", 0, 1, {""}},
      {"file.txt", "file", ".txt", 0, -1, {}},
      {"[a-c]*", "b12", "", 1, 2, {"b", "12"}},
      {"[a-c]*", "[a-c]xy", "", 0, 1, {"xy"}},
      {"[]a]?", "]b", "", 1, 2, {"]", "b"}},
      {"[!]x", "yx", "", 1, 1, {"y"}},
      {"[", "[", "", 1, -1, {}},
      {"*.*", "abc", ".txt", 1, 2, {"abc", "txt"}},
      {"????????.???", "abcdefgh", ".ijk", 0, 11,
       {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}},
  };
  for (const CaptureCase& c : cases) ExpectCaptures(c);
}

TEST_F(CaptureWildcardsTest, LeavesTimeAndSizeAlone) {
  ExpansionContext context;
  context.name = "abcdefgh";
  context.ext = ".ijk";
  context.time = 1234;
  context.size = 5678;
  CaptureWildcards("????????.???", context);
  EXPECT_EQ(context.captureCount, 11);
  EXPECT_EQ(context.time, 1234);
  EXPECT_EQ(context.size, 5678);
}

TEST_F(CaptureWildcardsTest, Utf8CharacterIsCapturedWhole) {
  SetUtf8Locale(true);
  ExpectCaptures({"?x*", "\xc3\xa9x\xc3\xa9t\xc3\xa9", "", 0, 2, {"\xc3\xa9", "\xc3\xa9t\xc3\xa9"}});
  ExpectCaptures({"*\xc3\xa9", "ab\xc3\xa9", "", 1, 1, {"ab"}});
  SetUtf8Locale(false);
  ExpectCaptures({"??x*", "\xc3\xa9x1", "", 0, 3, {"\xc3", "\xa9", "1"}});
}

}  // namespace
