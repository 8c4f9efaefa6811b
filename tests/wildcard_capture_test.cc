/*
 * Checks which piece of a file name each wildcard of a pattern takes and how many wildcards are
 * counted. Cases go one by one to ExpectCaptures, which calls CaptureWildcards and compares the
 * count, then the slots, including those that must stay empty. The cases cover both pattern modes,
 * and UTF-8 handling switched on and off.
 */
#include "match/wildcard_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct CaptureCase {
  const char* pattern;
  std::string name;  // name and extension
  bool posix;
  // Counts wildcards beyond the filled slots too: eleven `?` give 11 with ten texts. It is -1 for
  // a pattern without wildcards.
  int count;
  std::vector<const char*> slots;  // the filled slots in order; the rest must be empty
};

class CaptureWildcardsTest : public ::testing::Test {};

void ExpectCaptures(const CaptureCase& c, bool utf8 = false) {
  const Captures captures = CaptureWildcards(c.pattern, c.name, c.posix, utf8);
  const std::string label = std::string(c.pattern) + " / " + c.name;
  EXPECT_EQ(captures.count, c.count) << label;
  for (int k = 0; k < MAX_CAPTURES; ++k) {
    if (k < static_cast<int>(c.slots.size())) {
      // ASSERT returns before an empty slot is dereferenced. It leaves this function alone, so
      // later cases still run.
      ASSERT_TRUE(captures.slots[k].has_value()) << label << " slot " << k;
      EXPECT_EQ(*captures.slots[k], c.slots[k]) << label << " slot " << k;
    } else {
      EXPECT_FALSE(captures.slots[k].has_value()) << label << " slot " << k;
    }
  }
}

TEST_F(CaptureWildcardsTest, CapturesTheTextOfEachWildcard) {
  // An earlier star takes as little as it can: `*.*` splits `a.b.c` into `a` and `b.c`, and `**x`
  // on `abx` gives an empty text and `ab`.
  const CaptureCase cases[] = {
      {"cmd*doc", "cmdall.doc", false, 1, {"all."}},
      {"cmd*doc", "CMDALL.DOC", false, 1, {"ALL."}},  // a name in capitals still fits
      {"abc*-??.plt", "abc123-45.plt", false, 3, {"123", "4", "5"}},
      {"*.*", "abc.txt", false, 2, {"abc", "txt"}},
      {"*.*", "a.b.c", false, 2, {"a", "b.c"}},
      {"*.*", "README", false, 2, {"README", ""}},
      {"a?.txt", "a.txt", false, 1, {""}},
      {"**x", "abx", false, 2, {"", "ab"}},
      {"*", "file", false, 1, {"file"}},
      {"*", "", false, 1, {""}},
      {"file.txt", "file.txt", false, -1, {}},
      {"[a-c]*", "b12", true, 2, {"b", "12"}},
      {"[a-c]*", "[a-c]xy", false, 1, {"xy"}},
      {"[]a]?", "]b", true, 2, {"]", "b"}},
      {"[!]x", "yx", true, 1, {"y"}},
      {"[", "[", true, -1, {}},
      {"*.*", "abc.txt", true, 2, {"abc", "txt"}},
      {"????????.???", "abcdefgh.ijk", false, 11, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}},
  };
  for (const CaptureCase& c : cases) ExpectCaptures(c);
}

TEST_F(CaptureWildcardsTest, Utf8CharacterIsCapturedWhole) {
  ExpectCaptures({"?x*", "\xc3\xa9x\xc3\xa9t\xc3\xa9", false, 2, {"\xc3\xa9", "\xc3\xa9t\xc3\xa9"}}, true);
  ExpectCaptures({"*\xc3\xa9", "ab\xc3\xa9", true, 1, {"ab"}}, true);
  // Without the flag the two bytes of é fill two separate `?`.
  ExpectCaptures({"??x*", "\xc3\xa9x1", false, 3, {"\xc3", "\xa9", "1"}});
}

}  // namespace
