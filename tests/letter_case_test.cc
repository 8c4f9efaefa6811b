#include "common/letter_case.h"

#include <gtest/gtest.h>

#include <string>

#include "common/text.h"

namespace {

// Well-formed sequences decode and encode again; the mappings are Unicode's
// simple ones, whatever the locale.
TEST(LetterCaseTest, SimpleCaseMappingsOfSeveralScripts) {
  struct Case {
    char32_t code, upper, lower;
  };
  const Case cases[] = {
      {U'a', U'A', U'a'},          {U'Z', U'Z', U'z'},          {U'1', U'1', U'1'},
      {U'\u00E4', U'\u00C4', U'\u00E4'},  // ä
      {U'\u00C9', U'\u00C9', U'\u00E9'},  // É
      {U'\u00DF', U'\u00DF', U'\u00DF'},  // ß has no simple capital
      {U'\u1E9E', U'\u1E9E', U'\u00DF'},  // ẞ
      {U'\u03C3', U'\u03A3', U'\u03C3'},  // σ
      {U'\u03C2', U'\u03A3', U'\u03C2'},  // final ς
      {U'\u0434', U'\u0414', U'\u0434'},  // д
      {U'\u0131', U'I', U'\u0131'},       // dotless ı: two bytes, its capital one
      {U'\u0130', U'\u0130', U'i'},       // İ, as in every locale
      {U'\u6F22', U'\u6F22', U'\u6F22'},  // 漢: a letter without case
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UnicodeUpper(c.code), c.upper) << std::hex << static_cast<unsigned>(c.code);
    EXPECT_EQ(UnicodeLower(c.code), c.lower) << std::hex << static_cast<unsigned>(c.code);
    std::string encoded;
    AppendUtf8(encoded, c.code);
    ASSERT_EQ(Utf8SequenceLength(encoded, 0), encoded.size());
    if (encoded.size() > 1) {
      EXPECT_EQ(DecodeUtf8(encoded), c.code);
    }
  }
  EXPECT_TRUE(IsUnicodeLetter(U'\u6F22'));
  EXPECT_TRUE(IsUnicodeLetter(U'\u00E4'));
  EXPECT_FALSE(IsUnicodeLetter(U'\u00B6'));  // ¶
  EXPECT_FALSE(IsUnicodeLetter(U'\u0301'));      // a combining accent
  EXPECT_FALSE(IsUnicodeLetter(U'7'));
}

TEST(LetterCaseTest, CompareUpperMappedComparesMappedCodePoints) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  const Case cases[] = {
      {"\xc3\xa9mile", "\xc3\x89mile", 0},        // émile, Émile
      {"zeta", "ZETA", 0},
      {"Zeta", "\xc3\x84rger", -1},               // Z before Ä
      {"\xc3\xa4rger", "\xc3\x89mile", -1},       // Ä before É
      {"\xcf\x83", "\xcf\x82", 0},                // σ and ς are both Σ
      {"stra\xc3\x9f" "e", "STRASSE", 1},         // ß stays ß, after S
      {"a\xff", "A\xff", 0},                      // a stray byte stands for itself
      {"a\xc3", "a\xc3\xa4", -1},                 // a lone lead byte before Ä's bytes
      {"\xc4\xb1x", "IX", 0},                     // ı maps to I: lengths differ
      {"ab", "abc", -1},
  };
  for (const Case& c : cases) {
    int order = CompareUpperMapped(c.a, c.b);
    EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.order) << c.a << " " << c.b;
    order = CompareUpperMapped(c.b, c.a);
    EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, -c.order) << c.b << " " << c.a;
  }
  char head[16];
  UpperMappedHead("\xc3\xa4rger \xc8\xbf\xc3\xa9t\xc3\xa9 and more", head);
  EXPECT_EQ(std::string(head, 16), "\xc3\x84RGER \xe2\xb1\xbe\xc3\x89T\xc3\x89 ");
  UpperMappedHead("\xc4\xb1x\xff", head);  // ı maps to one byte
  EXPECT_EQ(std::string(head, 16), std::string("IX\xff") + std::string(13, '\0'));
}

// The letter conversions of names: every script in a UTF-8 locale, ASCII
// only in any other.
TEST(LetterCaseTest, ConvertLettersInAUtf8LocaleAndInOthers) {
  struct Case {
    const char* text;
    LetterMode mode;
    const char* utf8;
    const char* bytes;
  };
  const Case cases[] = {
      {"\xc3\xa4rger.TXT", LetterMode::kUpper, "\xc3\x84RGER.TXT", "\xc3\xa4RGER.TXT"},
      {"\xc3\x84RGER.txt", LetterMode::kLower, "\xc3\xa4rger.txt", "\xc3\x84rger.txt"},
      {"\xc3\x84RGER.txt", LetterMode::kMixed, "\xc3\x84rger.txt", "\xc3\x84Rger.txt"},
      {"\xc3\xa9lan.TXT", LetterMode::kMixed, "\xc3\x89lan.txt", "\xc3\xa9Lan.txt"},
      {"\\src\\C\\utils", LetterMode::kMixed, "\\Src\\c\\utils", "\\Src\\c\\utils"},
      {"123\xd0\x94\xd0\x9e\xd0\x9c", LetterMode::kMixed, "123\xd0\x94\xd0\xbe\xd0\xbc", "123\xd0\x94\xd0\x9e\xd0\x9c"},
      {"stra\xc3\x9f" "e", LetterMode::kUpper, "STRA\xc3\x9f" "E", "STRA\xc3\x9f" "E"},
      {"\xcf\x83\xce\xbf\xcf\x86\xcf\x8c\xcf\x82", LetterMode::kUpper, "\xce\xa3\xce\x9f\xce\xa6\xce\x8c\xce\xa3",
       "\xcf\x83\xce\xbf\xcf\x86\xcf\x8c\xcf\x82"},
      // A byte of no sequence is kept and is no letter.
      {"\xff\xc3" "ab\xc3\xa4", LetterMode::kMixed, "\xff\xc3" "Ab\xc3\xa4", "\xff\xc3" "Ab\xc3\xa4"},
      {"x\xe2\x82" "y", LetterMode::kUpper, "X\xe2\x82Y", "X\xe2\x82Y"},
      // A mapping may change the length.
      {"\xc4\xb1rmak", LetterMode::kUpper, "IRMAK", "\xc4\xb1RMAK"},
      // The first letter of any script is the one made a capital.
      {"\xe6\xbc\xa2" "ABC", LetterMode::kMixed, "\xe6\xbc\xa2" "abc", "\xe6\xbc\xa2" "Abc"},
      {"\xc3\x84RGER", LetterMode::kKeep, "\xc3\x84RGER", "\xc3\x84RGER"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(ConvertLetters(text, c.mode, true), c.utf8) << c.text;
    text = c.text;
    EXPECT_EQ(ConvertLetters(text, c.mode, false), c.bytes) << c.text;
  }
  // From an offset on: the text before it stays.
  std::string text = "\xc3\xa4/\xc3\xa4rger";
  ConvertLettersFrom(text, 3, LetterMode::kUpper, true);
  EXPECT_EQ(text, "\xc3\xa4/\xc3\x84RGER");
  EXPECT_TRUE(HasLetter("1\xc3\xa4", true));
  EXPECT_FALSE(HasLetter("1\xc3\xa4", false));
  EXPECT_FALSE(HasLetter("1 \xff", true));
}

}  // namespace
