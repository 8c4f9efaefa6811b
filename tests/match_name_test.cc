#include "match/match_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr unsigned OS2 = MATCH_STYLE_OS2;
constexpr unsigned POSIX = MATCH_STYLE_POSIX;
// The flag words the program builds.
constexpr unsigned OS2_DIR = OS2 | MATCH_PATHNAME | MATCH_PERIOD | MATCH_IGNORECASE;
constexpr unsigned OS2_EXCLUDE = OS2_DIR | MATCH_PATHPREFIX;
constexpr unsigned POSIX_TARGET = POSIX | MATCH_PATHNAME | MATCH_PERIOD;
constexpr unsigned POSIX_EA = POSIX | MATCH_IGNORECASE;

struct MatchCase {
  const char* pattern;
  const char* name;
  unsigned flags;
  int result;
};

void ExpectResults(const MatchCase* begin, const MatchCase* end, unsigned extraFlags = 0) {
  for (const MatchCase* c = begin; c != end; ++c)
    EXPECT_EQ(MatchName(c->pattern, c->name, c->flags | extraFlags), c->result)
        << "pattern \"" << c->pattern << "\" name \"" << c->name << "\" flags 0x" << std::hex << c->flags;
}

class MatchNameTest : public ::testing::Test {
 protected:
};

TEST_F(MatchNameTest, Os2Style) {
  const MatchCase cases[] = {
      {"*.zip", "A.ZIP", OS2_EXCLUDE, 0},
      {"*.zip", "A.ZIP", OS2, 1},  // case matters without MATCH_IGNORECASE
      {"*.*", "README", OS2_EXCLUDE, 0},
      {"*.*", ".profile", OS2_EXCLUDE, 0},
      {"*.*", "a.b.c", OS2_EXCLUDE, 0},
      {"*", "", OS2_EXCLUDE, 0},
      {"[ab]*", "[ab]x", OS2_EXCLUDE, 0},
      {"[ab]*", "a", OS2_EXCLUDE, 1},
      {"??.txt", "a.txt", OS2_EXCLUDE, 0},
      {"??.txt", "ab.txt", OS2_EXCLUDE, 0},
      {"??.txt", "abc.txt", OS2_EXCLUDE, 1},
      {"a??", "a", OS2, 0},
      {"a??", "ab", OS2, 0},
      {"a??", "abc", OS2, 0},
      {"a??", "abcd", OS2, 1},
      {"a?c", "a.c", OS2, 1},
      {"abc.", "abc", OS2, 0},
      {"abc.*", "abc", OS2, 0},
      {"x.*", "x", OS2, 0},
      {"?.c", ".c", OS2, 0},
      {".", "x", OS2, 1},
      {"*.", "x", OS2, 0},
      {"*.", "x.y", OS2, 1},
      {"*.", "x.", OS2, 0},
      // Separators: both kinds alike, component by component.
      {"src\\*", "src/x.c", OS2_DIR, 0},
      {"src/*", "SRC\\x.c", OS2_DIR, 0},
      {"*", "x/y", OS2_DIR, 1},
      {"*/*", "x/y", OS2_DIR, 0},
      {"*x", "a/x", OS2_DIR, 1},
      {"a?/b", "a/b", OS2_DIR, 0},  // '?' matches nothing at a separator
      {"/src", "/SRC/a/b.c", OS2_EXCLUDE, 0},
      {"/src/*", "/src/sub/deep/file", OS2_EXCLUDE, 0},
      {"/src", "/srcx/a", OS2_EXCLUDE, 1},
      {"a/", "a", OS2_EXCLUDE, 0},
      {"a", "a/b", OS2_EXCLUDE, 0},
      {"a/", "a", OS2_DIR, 1},
      {"a", "a/b", OS2_DIR, 1},
      {"a/b", "a", OS2_EXCLUDE, 1},
      {"\\\\srv\\*", "//srv/x", OS2_DIR, 0},
      {"/srv/*", "//srv/x", OS2_DIR, 1},
      // No drives: ':' is an ordinary character.
      {"d:*.zip", "x.zip", OS2_EXCLUDE, 1},
      {"d:*.zip", "D:X.ZIP", OS2_EXCLUDE, 0},
      {"a:b:c", "a:b:c", OS2_EXCLUDE, 0},
      {"*:*", "a:b", OS2_DIR, 0},
  };
  ExpectResults(std::begin(cases), std::end(cases));
}

TEST_F(MatchNameTest, PosixStyle) {
  const MatchCase cases[] = {
      {"*", ".profile", POSIX_TARGET, 1},
      {".*", ".profile", POSIX_TARGET, 0},
      {"?profile", ".profile", POSIX_TARGET, 1},
      {"[.]profile", ".profile", POSIX_TARGET, 1},
      {"[A-K]*", "Delta", POSIX_TARGET, 0},
      {"[A-K]*", "delta", POSIX_TARGET | MATCH_IGNORECASE, 1},
      {"DELTA", "delta", POSIX_TARGET | MATCH_IGNORECASE, 0},
      {"DELTA", "delta", POSIX_TARGET, 1},
      {"[!LI]*", "X", POSIX_TARGET, 0},
      {"[!LI]*", "L", POSIX_TARGET, 1},
      {"\\*", "*", POSIX_TARGET, 0},
      {"\\*", "a", POSIX_TARGET, 1},
      {"\\?", "?", POSIX_TARGET, 0},
      {"\\?", "a", POSIX_TARGET, 1},
      {"[abc", "[abc", POSIX_TARGET, 0},
      {"[abc", "a", POSIX_TARGET, 1},
      {"x.*", "x", POSIX_TARGET, 1},
      {"?.c", ".c", POSIX, 1},
      {"a/", "a", POSIX_TARGET | MATCH_PATHPREFIX, 0},
      {"a", "a/b", POSIX_TARGET | MATCH_PATHPREFIX, 0},
      {"a/", "a", POSIX_TARGET, 1},
      {"a", "a/b", POSIX_TARGET, 1},
      {"x/*", "x/.y", POSIX_TARGET, 1},
      {"x/*", "x/.y", POSIX | MATCH_PERIOD, 0},
      {"x/.*", "x/.y", POSIX_TARGET, 0},
      {"*", "a/b", POSIX_TARGET, 1},
      {"*", "a/b", POSIX, 0},
      {"a?b", "a/b", POSIX_TARGET, 1},
      {"a[/]b", "a/b", POSIX_TARGET, 1},
      {"a[/]b", "a/b", POSIX, 0},
      {"*/b", "a/b", POSIX_TARGET, 0},
      {"*/c", "a/b", POSIX_TARGET, 1},
      {"a\\b", "ab", POSIX_TARGET, 0},   // '\' before an ordinary character is dropped
      {"a?b", "a\\b", POSIX_TARGET, 0},  // '\' in a name is an ordinary character
      {"a\\", "a", POSIX_TARGET, 0},
      // Bracket expressions.
      {"[]a]", "]", POSIX_TARGET, 0},
      {"[]a]", "a", POSIX_TARGET, 0},
      {"[!]a]", "]", POSIX_TARGET, 1},
      {"[!]a]", "b", POSIX_TARGET, 0},
      {"[a-]", "-", POSIX_TARGET, 0},
      {"[a-]", "b", POSIX_TARGET, 1},
      {"[^a]", "b", POSIX_TARGET, 0},
      {"[^a]", "a", POSIX_TARGET, 1},
      {"\\[a]", "a", POSIX_TARGET, 0},
      {"[\\]]", "]", POSIX_TARGET, 0},
      {"[a-\\]]", "Z", POSIX_TARGET, 1},
      {"[A-\\]]", "\\", POSIX_TARGET, 0},
      {"[z-a]", "m", POSIX_TARGET, 1},
      {"[\x80-\xff]", "\xe9", POSIX_TARGET, 0},  // members compare as unsigned bytes
      {"[a]", "", POSIX_TARGET, 1},
      // Names that begin with "//".
      {"//a", "//a", POSIX_TARGET, 0},
      {"\\/\\/a", "//a", POSIX_TARGET, 0},
      {"/*", "//a", POSIX_TARGET, 1},
      {"//.a", "//.a", POSIX_TARGET, 0},
      {"//*", "//.a", POSIX_TARGET, 1},
      // Attribute names.
      {"*", ".LONGNAME", POSIX_EA, 0},
      {".[!LI]*", ".SUBJECT", POSIX_EA, 0},
      {".[!LI]*", ".LONGNAME", POSIX_EA, 1},
      {".[!LI]*", ".ICON", POSIX_EA, 1},
      {".LONG*", ".longname", POSIX_EA, 0},
      {"a:b:c", "a:b:c", POSIX_TARGET, 0},
  };
  ExpectResults(std::begin(cases), std::end(cases));
}

TEST_F(MatchNameTest, UnknownStyleCannotMatch) {
  for (unsigned style = 2; style <= MATCH_STYLE_MASK; ++style) EXPECT_EQ(MatchName("*", "a", style), 2) << style;
}

TEST_F(MatchNameTest, Utf8SequenceIsOneCharacter) {
  const char* e = "\xc3\xa9";  // é
  const MatchCase utf8[] = {
      {"?", e, POSIX_TARGET, 0},
      {"??", e, POSIX_TARGET, 1},
      {"a?b",
       "a\xc3\xa9"
       "b",
       OS2_DIR, 0},
      {"?.txt", "\xc3\xa9.txt", OS2_DIR, 0},
      {"\xc3\xa9*", "\xc3\xa9t\xc3\xa9", OS2_DIR, 0},
      {"*\xa9", e, POSIX_TARGET, 1},           // a star never stops inside a character
      {"?", "\xc3", POSIX_TARGET, 0},          // a stray byte is a character of its own
      {"?", "\xed\xa0\x80", POSIX_TARGET, 1},  // a surrogate is not well-formed: three bytes
      {"[!a]", e, POSIX_TARGET, 0},
      {"[\x80-\xff]", e, POSIX_TARGET, 1},  // a multibyte character is in no bracket
      {"[\xc3\xa9]", e, POSIX_TARGET, 2},
      {"x[a-\xc3\xa9]", "xa", POSIX_TARGET, 2},
      {"[\xc3\xa9", "[\xc3\xa9", POSIX_TARGET, 0},  // not closed: no bracket expression
  };
  ExpectResults(std::begin(utf8), std::end(utf8), MATCH_UTF8);

  const MatchCase bytes[] = {
      {"?", e, POSIX_TARGET, 1},
      {"??", e, POSIX_TARGET, 0},
      {"*\xa9", e, POSIX_TARGET, 0},
      {"[\xc3\xa9][\xc3\xa9]", e, POSIX_TARGET, 0},
  };
  ExpectResults(std::begin(bytes), std::end(bytes));
}

// In a UTF-8 locale case folds by Unicode's simple upper-case mapping, in
// every style and flag word that ignores case; without it only ASCII folds.
TEST_F(MatchNameTest, Utf8CaseFoldsByUnicodesUpperCase) {
  struct Case {
    const char* pattern;
    const char* name;
    unsigned flags;
    int utf8;   // MatchName with MATCH_UTF8
    int bytes;  // without it
  };
  const char* aerger = "\xc3\xa4rger.txt";  // ärger.txt
  const Case cases[] = {
      {"\xc3\xa4*", aerger, OS2_DIR, 0, 0},
      {"\xc3\x84*", aerger, OS2_DIR, 0, 1},  // Ä*
      {"\xc3\x84*", "\xc3\x84RGER.txt", OS2_DIR, 0, 0},
      {"*.TXT", aerger, OS2_DIR, 0, 0},
      {"\xc3\x84RGER.TXT", aerger, OS2_EXCLUDE, 0, 1},
      {"\xc3\x84*", aerger, OS2, 1, 1},           // no MATCH_IGNORECASE
      {"\xc3\x84*", aerger, POSIX_TARGET, 1, 1},  // -p without -i
      {"\xc3\x84*", aerger, POSIX_TARGET | MATCH_IGNORECASE, 0, 1},
      {"[\xc3\x84]*", aerger, POSIX_TARGET | MATCH_IGNORECASE, 2, 0},  // brackets: no multibyte members; bytes exact
      {"\xc3\x89mile.md", "\xc3\xa9mile.MD", OS2_DIR, 0, 1},          // Émile, émile
      // ß has no simple capital: it is only itself, never "SS" or ẞ.
      {"stra\xc3\x9f" "e", "STRA\xc3\x9f" "E", OS2_DIR, 0, 0},
      {"stra\xc3\x9f" "e", "STRASSE", OS2_DIR, 1, 1},
      {"\xc3\x9f", "\xe1\xba\x9e", OS2_DIR, 1, 1},
      // σ, final ς and Σ are one letter.
      {"*\xcf\x83", "\xcf\x84\xce\xad\xce\xbb\xce\xbf\xcf\x82", OS2_DIR, 0, 1},
      {"\xce\xa3*", "\xcf\x83\xce\xbf\xcf\x86\xce\xaf\xce\xb1", OS2_DIR, 0, 1},
      {"\xcf\x82", "\xcf\x83", POSIX_EA, 0, 1},
      // Cyrillic: дом and ДОМ.
      {"\xd0\xb4\xd0\xbe\xd0\xbc", "\xd0\x94\xd0\x9e\xd0\x9c", OS2_DIR, 0, 1},
      {"\xd0\x94?\xd0\x9c", "\xd0\xb4\xd0\xbe\xd0\xbc", OS2_DIR, 0, 1},
      // A stray byte is no letter: it equals only itself, and its
      // neighbours still fold.
      {"BAD\xff*", "bad\xffname", OS2_DIR, 0, 0},
      {"bad\xc3*", "BAD\xc3" "NAME", OS2_DIR, 0, 0},
      {"\xc3", "\xc3\xa4", OS2_DIR, 1, 1},
      {"\xc3\xa4", "\xc3\x84", POSIX_EA, 0, 1},
      // Folding compares mapped letters, whatever their lengths: ı is I.
      {"i*", "\xc4\xb1rmak", OS2_DIR, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchName(c.pattern, c.name, c.flags | MATCH_UTF8), c.utf8)
        << "UTF-8: pattern \"" << c.pattern << "\" name \"" << c.name << "\" flags 0x" << std::hex << c.flags;
    EXPECT_EQ(MatchName(c.pattern, c.name, c.flags), c.bytes)
        << "bytes: pattern \"" << c.pattern << "\" name \"" << c.name << "\" flags 0x" << std::hex << c.flags;
  }
}

TEST_F(MatchNameTest, ManyStarsAgainstLongNames) {
  const std::string pattern = "*a*a*a*a*a*a*a*a*a*b";
  const std::string as(255, 'a');
  for (unsigned flags : {OS2_DIR, OS2_EXCLUDE, POSIX_TARGET, POSIX_EA}) {
    EXPECT_EQ(MatchName(pattern, as, flags), 1) << flags;
    EXPECT_EQ(MatchName(pattern, as + "b", flags), 0) << flags;
  }
  // The same over several components and with a dot in every one.
  std::string path, deepPattern;
  for (int i = 0; i < 8; ++i) {
    path += std::string(200, 'a') + ".a/";
    deepPattern += "*a*a*a*a*a*a*a*a*a*.*/";
  }
  EXPECT_EQ(MatchName(deepPattern + "x", path + "x", OS2_DIR), 0);
  EXPECT_EQ(MatchName(deepPattern + "y", path + "x", POSIX_TARGET), 1);
}

TEST_F(MatchNameTest, SlashOnlyKeepsABackslashInTheName) {
  struct Case {
    const char* pattern;
    const char* name;
    unsigned flags;
    int result;
  };
  constexpr unsigned kOs2 = MATCH_STYLE_OS2 | MATCH_IGNORECASE | MATCH_SLASH_ONLY;
  const Case cases[] = {
      {"*", "a\\b", kOs2, 0},
      {"*.C", "a\\b.c", kOs2, 0},
      {"a?b", "a\\b", kOs2, 0},
      {"a??b", "a\\b", kOs2, 1},
      {"a", "a\\b", kOs2, 1},
      {"b", "a\\b", kOs2, 1},
      // A '\' taken from disk into the pattern stands for itself.
      {"x\\y", "x\\y", kOs2, 0},
      {"x\\y", "xzy", kOs2, 1},
      {"x?y", "x\x01y", kOs2, 0},
      {"x\\y", "x\x01y", kOs2, 1},
      // Paths: '/' still separates; excludes take what lies below.
      {"/t/a*", "/t/a\\b/c.c", kOs2 | MATCH_PATHPREFIX, 0},
      {"/t/*.c", "/t/a\\b.c", kOs2, 0},
      {"/t/*", "/t/d\\e/f", kOs2, 1},
      // Names without a '\' match as ever; the POSIX style never splits at '\'.
      {"*.c", "b.c", kOs2, 0},
      {"a?b", "a\\b", MATCH_STYLE_POSIX, 0},
      {"a\\?b", "a?b", MATCH_STYLE_POSIX, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchName(c.pattern, c.name, c.flags), c.result) << c.pattern << " " << c.name;
}

}  // namespace
