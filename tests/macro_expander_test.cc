#include "expand/macro_expander.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string_view>
#include <tuple>

#include "common/fatal_error.h"
#include "expand/ea_list.h"
#include "test_support.h"
#include "thrown_error.h"

namespace {

/// 1997-11-06 13:05:09 UTC.
constexpr std::int64_t kSampleTime = 878821509;

/// The target H:\src\C\utils\cmdall.doc with \src\C current.
ExpansionContext SampleContext() {
  ExpansionContext context;
  context.drive = "H:";
  context.dir = "\\src\\C\\utils\\";
  context.name = "cmdall";
  context.ext = ".doc";
  context.relDir = "utils\\";
  context.time = kSampleTime;
  context.size = 123456;
  return context;
}

class MacroExpanderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    eaList.reset(EaCreate());
    context.eaList = eaList.get();
    unsetenv("ABC");
  }

  /// Expands `text` as the command (with `prefix` characters of shell
  /// prefix) or, with prefix 0, as a direct command or setting.
  std::string Expand(std::string text, std::size_t prefix = 0) {
    rules.columnOrigin = prefix;
    return ExpandMacros(ParseTemplate(std::move(text), prefix, rules), context);
  }

  /// The FatalError that expanding `text` ends the run with.
  FatalError ExpansionError(std::string text) {
    return ThrownError([&] { Expand(std::move(text)); });
  }

  TemplateRules rules;
  EaListHandle eaList;
  ExpansionContext context = SampleContext();
};

struct Case {
  const char* templateText;
  std::string expected;
  std::size_t prefix = 0;
};

TEST_F(MacroExpanderTest, ExpandsTheSampleTarget) {
  const std::string blanks16(16, ' ');
  const Case cases[] = {
      {"%d|%p|%P|%n|%e|%f|%F|%r|%R",
       "H:|\\src\\C\\utils\\|\\src\\C\\utils|cmdall|.doc|cmdall.doc|H:\\src\\C\\utils\\cmdall.doc|utils\\|utils"},
      // Letter and unix modifiers: the last letter modifier wins, x combines.
      {"%mf %uf %luf %mP", "Cmdall.doc CMDALL.DOC CMDALL.DOC \\Src\\c\\utils"},
      {"%lxP %xlP", "/src/c/utils /src/c/utils"},
      {"%uxF|%xuF|%u%x%F", "H:/SRC/C/UTILS/CMDALL.DOC|H:/SRC/C/UTILS/CMDALL.DOC|H:/SRC/C/UTILS/CMDALL.DOC"},
      {"%xr %xR %xp", "utils/ utils /src/C/utils/"},
      // Time stamps.
      {"%T", "1997-Nov-06 Thu 13:05:09"},
      {"%xT", "1997-Nov-06 13:05:09"},
      {"%mT", "1997-Nov-06"},
      {"%mxT", "1997-11-06 13:05:09"},
      {"%uT|%lT|%uxT", "1997-NOV-06 THU 13:05:09|1997-nov-06 thu 13:05:09|1997-NOV-06 13:05:09"},
      // Sizes: letter modes other than m and x are ignored.
      {"%B|%mB|%uB|%xB", "    123456|  120K|    123456|    123456"},
      // Percent signs, unknown codes, and a macro cut off by the end.
      {"%%|%u%%|%q|%u%q|%%u", "%|%u%|%q|%u%q|%u"},
      {"%u20", "%u20"},
      {"abc%", "abc"},
      {"abc%u", "abc"},
      {"abc%ux%", "abc"},
      {"", ""},
      // Columns count from the first character after the shell prefix.
      {"cmd.exe /s /c echo%20X", "cmd.exe /s /c echo" + blanks16 + "X", 14},
      {"cmd.exe /s /c echo%20 X", "cmd.exe /s /c echo" + std::string(20, ' ') + "X", 14},
      {"cmd.exe /s /c echo%3X", "cmd.exe /s /c echoX", 14},
      {"%0X|%0 X|%007X", "X| X|" + std::string(2, ' ') + "X"},
      {"%20%f", std::string(20, ' ') + "cmdall.doc"},
      {"ab%5", "ab   "},
      {"%T %mB %r%f", "1997-Nov-06 Thu 13:05:09   120K utils\\cmdall.doc"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expand(c.templateText, c.prefix), c.expected) << c.templateText;
}

TEST_F(MacroExpanderTest, ColumnsOfASettingSubtractTheShellPrefixToo) {
  rules.columnOrigin = 14;
  // Column 3 - 14 = -11: 31 blanks reach column 20.
  EXPECT_EQ(ExpandMacros(ParseTemplate("A=x%20X", 0, rules), context), "A=x" + std::string(31, ' ') + "X");
}

TEST_F(MacroExpanderTest, FormatsSizesCompactlyAndBeyondTwoGigabytes) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {512, "  512 "},       {99999, "99999 "},     {100000, "   97K"},       {1048576, " 1024K"},
      {102399999, "99999K"}, {102400000, "   97M"}, {5368709120LL, " 5120M"},
  };
  for (const auto& [size, compact] : cases) {
    context.size = size;
    EXPECT_EQ(Expand("%mB"), compact) << size;
  }
  context.size = 5368709120LL;
  EXPECT_EQ(Expand("%B"), "5368709120");
}

TEST_F(MacroExpanderTest, CountsTargetsWithZeroPadding) {
  const std::tuple<std::int64_t, const char*, const char*> cases[] = {
      {0, "%#", "1"},
      {6, "%##", "07"},
      {122, "%###", "123"},
      {122, "%##", "123"},
      {6, "%##x%#", "07x7"},
      // The count goes on past 32 bits.
      {2147483647, "%#", "2147483648"},
      {9999999999, "%############", "010000000000"},
  };
  for (const auto& [processed, text, expected] : cases) {
    context.number = processed + 1;
    EXPECT_EQ(Expand(text), expected) << text;
  }
}

TEST_F(MacroExpanderTest, GlobalLetterModeAppliesToLiteralTextAndVariablesOnly) {
  rules.caseMode = LetterMode::kUpper;
  setenv("ABC", "Val\\ue", 1);
  // The dispatcher converts the target name before it is split.
  context.name = "CMDALL";
  context.ext = ".DOC";
  EXPECT_EQ(Expand("sh -c echo %f %lf %(ABC) %l(ABC) %T %q %%", 6),
            "sh -c ECHO CMDALL.DOC cmdall.doc VAL\\UE val\\ue 1997-Nov-06 Thu 13:05:09 %Q %");
}

TEST_F(MacroExpanderTest, LetterModifiersConvertOnlyTheirOwnPieceUnderAGlobalMode) {
  // Literal runs take the global mode; a piece with m is capitalised at its
  // own first letter, never at one of the text around it.
  const std::tuple<LetterMode, const char*, const char*, const char*, const char*> cases[] = {
      {LetterMode::kLower, "cmdall", ".doc", "ABC%mfDEF|%mP%mr|x%mn%me%q",
       "abcCmdall.docdef|\\Src\\c\\utilsUtils\\|xCmdall.Doc%q"},
      {LetterMode::kUpper, "CMDALL", ".DOC", "abc%mfdef|%mF|%lf%uq",
       "ABCCmdall.docDEF|H:\\src\\c\\utils\\cmdall.doc|cmdall.doc%UQ"},
      {LetterMode::kLower, "CMDALL", ".DOC", "sh -c ECHO %mf %f", "sh -c echo Cmdall.doc CMDALL.DOC"},
  };
  for (const auto& [mode, name, ext, text, expected] : cases) {
    rules.caseMode = mode;
    context.name = name;
    context.ext = ext;
    EXPECT_EQ(Expand(text, std::string_view(text).rfind("sh -c ", 0) == 0 ? 6 : 0), expected) << text;
  }
}

TEST_F(MacroExpanderTest, UnixModifierLeavesNamesIntact) {
  // A name read from disk may hold a '\': only the dir-carrying codes turn it.
  context.name = "we\\ird";
  EXPECT_EQ(Expand("%xn|%xf|%xe|%xF"), "we\\ird|we\\ird.doc|.doc|H:/src/C/utils/we/ird.doc");
}

TEST_F(MacroExpanderTest, ExpandsEnvironmentVariables) {
  setenv("ABC", "C:\\Dir\\x", 1);
  const Case cases[] = {
      {"%(ABC)", "C:\\Dir\\x"},
      {"%u(ABC)", "C:\\DIR\\X"},
      {"%x(ABC)", "C:/Dir/x"},
      {"%lx(ABC)!", "c:/dir/x!"},
      {"<%(UNSET)>", "<>"},
      {"<%()>", "<>"},
      {"x%(", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expand(c.templateText), c.expected) << c.templateText;
  rules.unixPaths = true;
  EXPECT_EQ(Expand("%(ABC)"), "C:/Dir/x");
}

TEST_F(MacroExpanderTest, UnclosedVariableNameEndsWithCode5) {
  const std::pair<const char*, const char*> cases[] = {{"echo %(ABC", "%(ABC"}, {"echo %u(ABC", "u(ABC"}};
  for (const auto& [text, message] : cases) {
    const FatalError error = ExpansionError(text);
    EXPECT_EQ(error.code(), ReturnCode::kDataFormat) << text;
    EXPECT_EQ(error.message(), message) << text;
  }
}

TEST_F(MacroExpanderTest, ResultIsLimitedTo131071Characters) {
  EXPECT_EQ(Expand(std::string(131071, 'a')).size(), 131071u);
  EXPECT_EQ(Expand("%131070X").size(), 131071u);
  // What one OS/2 command line held is far within it.
  EXPECT_EQ(Expand("%2000X").size(), 2001u);
  setenv("ABC", std::string(140000, 'v').c_str(), 1);
  const std::string overflowing[] = {
      std::string(131072, 'a'),
      "%200000X",
      "%131071X",
      "%200000 X",
      "%99999999999999999999X",
      "%(ABC)",
      "%" + std::string(140000, '#'),
      std::string(131068, 'a') + "%f",
  };
  for (const std::string& text : overflowing) {
    const FatalError error = ExpansionError(text);
    EXPECT_EQ(error.code(), ReturnCode::kExecution) << text.substr(0, 30);
    EXPECT_EQ(error.message(), "argument expansion buffer overflow") << text.substr(0, 30);
  }
  // With a target, the overflow names it as the walk gives it.
  context.diskName = "/src/C/utils/cmdall.doc";
  const FatalError named = ExpansionError(std::string(131068, 'a') + "%f");
  EXPECT_EQ(named.message(), "argument expansion buffer overflow: /src/C/utils/cmdall.doc");
}

TEST_F(MacroExpanderTest, UnixSettingConvertsTheTemplateEvenWithExpansionOff) {
  rules.unixPaths = true;
  rules.caseMode = LetterMode::kUpper;
  EXPECT_EQ(Expand("a\\b \\\"%f"), "A/B /\"cmdall.doc");
  // The shell prefix keeps its letters but not its '\'.
  EXPECT_EQ(Expand("a\\b \\\"%f", 4), "a/b /\"cmdall.doc");
  rules.expandMacros = false;
  EXPECT_EQ(Expand("a\\b %f"), "a/b %f");
}

TEST_F(MacroExpanderTest, RunWithoutTargetsExpandsToNothing) {
  context = ExpansionContext();
  context.eaList = eaList.get();
  EXPECT_EQ(Expand("<%d%p%P%n%e%f%F%r%R%w%w3%E%E*%L>"), "<>");
  EXPECT_EQ(Expand("%B|%T|%#"), "         0|1970-Jan-01 Thu 00:00:00|1");
}

TEST_F(MacroExpanderTest, InsertsCapturesBySlot) {
  context.captures.emplace();
  context.captures->count = 2;
  context.captures->slots[0] = "all.";
  context.captures->slots[1] = "";
  context.captures->slots[9] = "Nine";
  EXPECT_EQ(Expand("%w0|%w|%w1|%w12|%uw9|%w5"), "all.|all.||2|NINE|");
}

TEST_F(MacroExpanderTest, CapturesFromTheTargetsPattern) {
  context.capturePattern = "cmd*doc";
  EXPECT_EQ(Expand("%w0|%w|%w1|%w12"), "all.|all.||2");
  ASSERT_TRUE(context.captures.has_value());
  EXPECT_EQ(context.captures->count, 1);

  ExpansionContext posix = SampleContext();
  posix.capturePattern = "c*l.[a-z]oc";
  posix.posixCaptures = true;
  EXPECT_EQ(ExpandMacros(ParseTemplate("%w0-%w1", 0, rules), posix), "mdal-d");
}

TEST_F(MacroExpanderTest, CapturesLeaveTimeAndSizeAlone) {
  context.name = "abcdefgh";
  context.ext = ".ijk";
  context.time = 1234;
  context.size = 5678;
  context.capturePattern = "????????.???";
  EXPECT_EQ(Expand("%w9|%B|%mxT"), "j|      5678|1970-01-01 00:20:34");
  EXPECT_EQ(context.captures->count, 11);
}

TEST_F(MacroExpanderTest, NoTargetTextMeansNoCaptures) {
  context.capturePattern.reset();
  EXPECT_EQ(Expand("<%w>"), "<>");
  ASSERT_TRUE(context.captures.has_value());
  EXPECT_EQ(context.captures->count, -1);
}

/// A file in a fresh directory with extended attributes, as the context of
/// the expansion.
class MacroExpanderAttributeTest : public MacroExpanderTest {
 protected:
  void SetUp() override {
    MacroExpanderTest::SetUp();
    WriteFile(dir / "f.txt", "x");
    context = ExpansionContext();
    context.eaList = eaList.get();
    context.dir = dir.path() + "/";
    context.name = "f";
    context.ext = ".txt";
    context.diskName = dir / "f.txt";
  }

  /// Sets user.<name>; false when the file system keeps no user attributes.
  bool SetAttribute(const std::string& name, const std::string& value) {
    std::string path = dir / "f.txt";
    return setxattr(path.c_str(), ("user." + name).c_str(), value.data(), value.size(), 0) == 0;
  }

  TempDir dir;
};

#define SET_OR_SKIP(name, value)                                         \
  if (!SetAttribute(name, value)) {                                      \
    if (errno == ENOTSUP) GTEST_SKIP() << "no user extended attributes"; \
    FAIL() << "setxattr failed";                                         \
  }

TEST_F(MacroExpanderAttributeTest, LongNameInBothValueLayouts) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> cases[] = {
      {"My: file?", "My! file!"},
      {"My: file?\0rest"s, "My! file!"},
      {"\xFD\xFF\x09\x00My: file?"s, "My! file!"},
      // The stored length word is not used; a NUL ends the text.
      {"\xFD\xFF\x01\x00"
       "ab\0cd"s,
       "ab"},
      {"\xFD\xFF\x05"s, ""},
      {"\xFD\xFF\x00\x00"s, ""},
      {"ab", "ab"},
      {"\xE9t\x01"s, "!t!"},
  };
  for (const auto& [value, expected] : cases) {
    SET_OR_SKIP(".LONGNAME", value);
    context.eaCount = -1;
    EXPECT_EQ(Expand("%L"), expected) << value;
  }
  SET_OR_SKIP(".LONGNAME", "ab");
  context.eaCount = -1;
  EXPECT_EQ(Expand("%uL|%mL"), "AB|Ab");
  // The name is compared exactly.
  ASSERT_EQ(removexattr((dir / "f.txt").c_str(), "user..LONGNAME"), 0);
  SET_OR_SKIP(".longname", "x");
  context.eaCount = -1;
  EXPECT_EQ(Expand("<%L>"), "<>");
}

TEST_F(MacroExpanderAttributeTest, ListsAttributeNames) {
  SET_OR_SKIP(".LONGNAME", "My: file?");
  SET_OR_SKIP("COLOR", "red");
  std::string all = Expand("%E*");
  ASSERT_TRUE(all == ".LONGNAME COLOR" || all == "COLOR .LONGNAME") << all;
  EXPECT_EQ(context.eaCount, 2);
  std::size_t blank = all.find(' ');
  EXPECT_EQ(Expand("%E"), all.substr(0, blank));
  EXPECT_EQ(Expand("%lE*"), all == ".LONGNAME COLOR" ? ".longname color" : "color .longname");
  // The first name that matched the filter's pattern.
  context.eaMatchIndex = 2;
  EXPECT_EQ(Expand("%E"), all.substr(blank + 1));
}

TEST_F(MacroExpanderAttributeTest, AttributesAreReadOnlyWhenNotReadYet) {
  SET_OR_SKIP("COLOR", "red");
  // The filters found none for this target: the list is not read again.
  context.eaCount = 0;
  EXPECT_EQ(Expand("<%E%E*%L>"), "<>");
  // A path without attributes, and one that does not exist.
  context.eaCount = -1;
  context.diskName = dir / "missing";
  EXPECT_EQ(Expand("<%E%E*%L>"), "<>");
  EXPECT_EQ(context.eaCount, 0);
}

TEST_F(MacroExpanderAttributeTest, NoTargetNameReadsNoAttributes) {
  SET_OR_SKIP(".LONGNAME", "kept");
  SET_OR_SKIP("COLOR", "red");
  ASSERT_EQ(Expand("%L %E*").substr(0, 5), "kept ");
  // The run without targets: the list must not answer with what an earlier
  // read left in it.
  context = ExpansionContext();
  context.eaList = eaList.get();
  EXPECT_EQ(Expand("<%L|%E|%E*>"), "<||>");
  EXPECT_EQ(context.eaCount, 0);
}

}  // namespace

namespace {

TEST(SpecialNames, AnythingButPlainCharactersIsSpecial) {
  using namespace std::string_literals;
  for (const char* plain : {"", "a.c", "Az09", "a-b_c/d+e,f:g@h%i", "\xE9t\xFF"})
    EXPECT_FALSE(IsSpecialName(plain)) << plain;
  for (const std::string& special : {" "s, "a\tb"s, "a\nb"s, "'"s, "\""s, "\\"s, "$"s, "`"s, ";"s, "&"s, "|"s,   "<"s,
                                     ">"s, "*"s,    "?"s,    "["s, "#"s,  "~"s,  "("s, "="s, "!"s, "{"s, "\x01"s})
    EXPECT_TRUE(IsSpecialName(special)) << special;
}

TEST_F(MacroExpanderTest, NotesWhereNameMacrosPutSpecialNames) {
  context.dir = "/t/";
  context.name = "a b";
  context.ext = ".c";
  context.relDir = "";
  setenv("ABC", "x y", 1);
  rules.columnOrigin = 0;
  // %e is plain and %(ABC) is the user's own text: neither is noted. The
  // column counts the name as it is.
  Expansion expansion = ExpandCommand(ParseTemplate("<%f> %e %n%(ABC)%20X %uf", 0, rules), context);
  EXPECT_EQ(expansion.text, "<a b.c> .c a bx y   X A B.C");
  struct Span {
    std::size_t start, length;
    bool operator==(const Span&) const = default;
  };
  std::vector<Span> spans;
  for (const NameSpan& span : expansion.names) spans.push_back({span.start, span.length});
  EXPECT_EQ(spans, (std::vector<Span>{{1, 5}, {11, 3}, {22, 5}}));
}

TEST_F(MacroExpanderTest, OneBufferServesEveryTargetAndNamesAreNotedOnlyWhenAsked) {
  context.dir = "/t/";
  context.name = "a b";
  context.ext = ".c";
  const CommandTemplate parsed = ParseTemplate("<%f> %n", 0, rules);
  Expansion expansion;
  ExpandCommandInto(parsed, context, expansion);
  EXPECT_EQ(expansion.text, "<a b.c> a b");
  EXPECT_EQ(expansion.names.size(), 2u);
  // The next target's expansion replaces the last one, names and all.
  context.name = "plain";
  ExpandCommandInto(parsed, context, expansion);
  EXPECT_EQ(expansion.text, "<plain.c> plain");
  EXPECT_TRUE(expansion.names.empty());
  context.name = "a b";
  context.notesNames = false;
  ExpandCommandInto(parsed, context, expansion);
  EXPECT_EQ(expansion.text, "<a b.c> a b");
  EXPECT_TRUE(expansion.names.empty());
}

TEST_F(MacroExpanderAttributeTest, EachAttributeNameIsANameOfItsOwn) {
  SET_OR_SKIP("a b", "1");
  SET_OR_SKIP("plain", "2");
  Expansion expansion = ExpandCommand(ParseTemplate("%E*", 0, rules), context);
  ASSERT_EQ(expansion.names.size(), 1u) << expansion.text;
  EXPECT_EQ(expansion.text.substr(expansion.names[0].start, expansion.names[0].length), "a b");
}

}  // namespace
