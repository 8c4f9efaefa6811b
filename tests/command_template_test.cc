#include "expand/command_template.h"

#include <gtest/gtest.h>

#include <string>

namespace {

/// One piece as a short text: a literal in quotes, else the kind, its
/// detail after ':' and its modifiers after '/' (l, m or u, then x).
std::string Describe(const TemplatePiece& piece) {
  std::string text;
  switch (piece.kind) {
    case PieceKind::kLiteral:
      return '"' + piece.text + '"';
    case PieceKind::kPath:
      text = std::string("path:") + piece.code;
      break;
    case PieceKind::kTime:
      text = "time";
      break;
    case PieceKind::kSize:
      text = "size";
      break;
    case PieceKind::kFirstEa:
      text = "ea";
      break;
    case PieceKind::kAllEas:
      text = "eas";
      break;
    case PieceKind::kLongName:
      text = "longname";
      break;
    case PieceKind::kCapture:
      text = "capture:" + std::to_string(piece.number);
      break;
    case PieceKind::kEnvironment:
      text = "env:" + piece.text;
      break;
    case PieceKind::kCounter:
      text = "counter:" + std::to_string(piece.number);
      break;
    case PieceKind::kPadToColumn:
      text = "column:" + std::to_string(piece.number);
      break;
    case PieceKind::kBlanks:
      text = "blanks:" + std::to_string(piece.number);
      break;
    case PieceKind::kUnclosed:
      return "unclosed:" + piece.text;  // the text shows the modifiers
  }
  std::string modifiers;
  if (piece.letterMode == LetterMode::kLower) modifiers += 'l';
  if (piece.letterMode == LetterMode::kMixed) modifiers += 'm';
  if (piece.letterMode == LetterMode::kUpper) modifiers += 'u';
  if (piece.unixFlag) modifiers += 'x';
  return modifiers.empty() ? text : text + "/" + modifiers;
}

/// The pieces joined by " + "; empty for none.
std::string Describe(const CommandTemplate& parsed) {
  std::string text;
  for (const TemplatePiece& piece : parsed.pieces) {
    if (!text.empty()) text += " + ";
    text += Describe(piece);
  }
  return text;
}

struct ParseCase {
  const char* text;
  std::string pieces;
  LetterMode caseMode = LetterMode::kKeep;
  bool unixPaths = false;
};

void ExpectPieces(const ParseCase& c) {
  TemplateRules rules;
  rules.caseMode = c.caseMode;
  rules.unixPaths = c.unixPaths;
  const CommandTemplate parsed = ParseTemplate(c.text, 0, rules);
  EXPECT_EQ(parsed.verbatim, "") << c.text;
  EXPECT_TRUE(parsed.limited) << c.text;
  EXPECT_EQ(Describe(parsed), c.pieces) << c.text;
}

TEST(ParseTemplateTest, SplitsMacrosAndTheirModifiers) {
  const ParseCase cases[] = {
      {"", ""},
      {"plain text", "\"plain text\""},
      {"echo %f;", "\"echo \" + path:f + \";\""},
      {"%d%p%P%n%e%f%F%r%R", "path:d + path:p + path:P + path:n + path:e + path:f + path:F + path:r + path:R"},
      // The last letter modifier wins; x combines with any; '%' separates.
      {"%mf%luf%lxP%xlP%u%x%F", "path:f/m + path:f/u + path:P/lx + path:P/lx + path:F/ux"},
      {"%T%xT%mxT%B%mB%u%B", "time + time/x + time/mx + size + size/m + size/u"},
      {"%E%E*%lE*%L%uL", "ea + eas + eas/l + longname + longname/u"},
      // %w without a digit is slot 0; only one digit belongs to it.
      {"%w%w0%w9%uw12", "capture:0 + capture:0 + capture:9 + capture:1/u + \"2\""},
      {"%(ABC)%u(A B)%x()", "env:ABC + env:A B/u + env:/x"},
      {"%#%###%##x", "counter:1 + counter:3 + counter:2 + \"x\""},
  };
  for (const ParseCase& c : cases) ExpectPieces(c);
}

TEST(ParseTemplateTest, ColumnsAndBlanks) {
  const ParseCase cases[] = {
      {"echo%20X", "\"echo\" + column:20 + \"X\""},
      // A blank right after the digits asks for that many blanks instead.
      {"echo%20 X", "\"echo\" + blanks:20 + \"X\""},
      {"%007X", "column:7 + \"X\""},
      // Column 0 is nothing, blank or not.
      {"%0X|%0 X", "\"X| X\""},
      {"ab%5", "\"ab\" + column:5"},
      {"%20%f", "column:20 + path:f"},
      // Saturated rather than wrapped.
      {"%99999999999999999999X", "column:1000000000 + \"X\""},
  };
  for (const ParseCase& c : cases) ExpectPieces(c);
}

TEST(ParseTemplateTest, PercentSignsUnknownCodesAndTruncatedMacros) {
  const ParseCase cases[] = {
      // %% and an unknown code stay as written, joined to the text around.
      {"%%|%u%%|%q|%u%q|%%u", "\"%|%u%|%q|%u%q|%u\""},
      {"%u20", "\"%u20\""},
      // A template that ends inside a macro ends there.
      {"abc%", "\"abc\""},
      {"abc%u", "\"abc\""},
      {"abc%ux%", "\"abc\""},
      {"x%(", "\"x\""},
      // An unclosed name takes the rest of the template.
      {"echo %(ABC", "\"echo \" + unclosed:%(ABC"},
      {"echo %u(ABC %f", "\"echo \" + unclosed:u(ABC %f"},
      {"%f%(A", "path:f + unclosed:%(A"},
  };
  for (const ParseCase& c : cases) ExpectPieces(c);
}

TEST(ParseTemplateTest, GlobalLetterModeAndUnixPaths) {
  const ParseCase cases[] = {
      // Literal text and unknown codes take the global mode, the text of
      // %% does not; a variable takes it unless it has its own modifier.
      {"Echo %f %q %%u %u%% %(ABC) %l(ABC)", "\"ECHO \" + path:f + \" %Q %U %u% \" + env:ABC/u + \" \" + env:ABC/l",
       LetterMode::kUpper},
      {"ECHO %mF %T", "\"echo \" + path:F/m + \" \" + time", LetterMode::kLower},
      // -u turns every '\' of the template and marks variables x.
      {"a\\b %(ABC) %f", "\"a/b \" + env:ABC/x + \" \" + path:f", LetterMode::kKeep, true},
      {"%u(A) \\", "env:A/ux + \" /\"", LetterMode::kKeep, true},
  };
  for (const ParseCase& c : cases) ExpectPieces(c);
}

TEST(ParseTemplateTest, ShellPrefixStaysVerbatim) {
  struct Case {
    const char* text;
    std::size_t prefix;
    bool unixPaths;
    const char* verbatim;
    std::string pieces;
  };
  const Case cases[] = {
      {"sh -c ECHO %f", 6, false, "sh -c ", "\"echo \" + path:f"},
      // Macros and letters of the prefix are left alone, its '\' not under -u.
      {"A%fB\\ c", 5, false, "A%fB\\", "\" c\""},
      {"A%fB\\ c", 5, true, "A%fB/", "\" c\""},
      {"ab", 10, false, "ab", ""},
  };
  for (const Case& c : cases) {
    TemplateRules rules;
    rules.caseMode = LetterMode::kLower;
    rules.unixPaths = c.unixPaths;
    rules.columnOrigin = c.prefix;
    const CommandTemplate parsed = ParseTemplate(c.text, c.prefix, rules);
    EXPECT_EQ(parsed.verbatim, c.verbatim) << c.text;
    EXPECT_EQ(Describe(parsed), c.pieces) << c.text;
    EXPECT_EQ(parsed.columnOrigin, c.prefix) << c.text;
    EXPECT_TRUE(parsed.limited) << c.text;
  }
}

TEST(ParseTemplateTest, WithoutMacroExpansionTheTextIsUsedAsWritten) {
  TemplateRules rules;
  rules.expandMacros = false;
  rules.caseMode = LetterMode::kUpper;
  const CommandTemplate asWritten = ParseTemplate("sh -c echo %f %(A", 6, rules);
  EXPECT_EQ(asWritten.verbatim, "sh -c echo %f %(A");
  EXPECT_TRUE(asWritten.pieces.empty());
  EXPECT_FALSE(asWritten.limited);

  rules.unixPaths = true;
  EXPECT_EQ(ParseTemplate("a\\b %f", 0, rules).verbatim, "a/b %f");

  const CommandTemplate setting = VerbatimTemplate("A=%f\\%T");
  EXPECT_EQ(setting.verbatim, "A=%f\\%T");
  EXPECT_TRUE(setting.pieces.empty());
  EXPECT_FALSE(setting.limited);
  EXPECT_FALSE(setting.UsesStatus());
}

TEST(ParseTemplateTest, TellsWhetherTheEntrysStatusOrAttributesAreNeeded) {
  struct Case {
    const char* text;
    bool status;
    bool attributes;
  };
  const Case cases[] = {
      {"echo %f %F %(T) %w %#", false, false},
      {"%T", true, false},
      {"x %mxT", true, false},
      {"%u%B", true, false},
      {"%%%T", true, false},
      {"%E", false, true},
      {"%lE*", false, true},
      {"%uL", false, true},
      {"%L %B", true, true},
      // Only a macro counts, not the same letters as text.
      {"a%%T %%B", false, false},
      {"%%E %%L %e", false, false},
      {"%qT %20B", false, false},
      {"%(T %B", false, false},
  };
  for (const Case& c : cases) {
    const CommandTemplate parsed = ParseTemplate(c.text, 0, TemplateRules{});
    EXPECT_EQ(parsed.UsesStatus(), c.status) << c.text;
    EXPECT_EQ(parsed.UsesExtendedAttributes(), c.attributes) << c.text;
  }
  // Nor do macros in the shell prefix or in a text used as written.
  EXPECT_FALSE(ParseTemplate("%T%E %f", 4, TemplateRules{}).UsesStatus());
  EXPECT_FALSE(ParseTemplate("%T%E %f", 4, TemplateRules{}).UsesExtendedAttributes());
  TemplateRules asWritten;
  asWritten.expandMacros = false;
  EXPECT_FALSE(ParseTemplate("%T %E", 0, asWritten).UsesStatus());
  EXPECT_FALSE(ParseTemplate("%T %E", 0, asWritten).UsesExtendedAttributes());
}

}  // namespace
