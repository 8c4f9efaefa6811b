#pragma once
/// A command template (or -e setting) parsed once into pieces: literal runs
/// and macro tokens with their modifiers, expanded per target.

#include <cstddef>
#include <string>
#include <vector>

#include "common/text.h"

/// What one piece of a template stands for.
enum class PieceKind {
  kLiteral,      ///< text copied as it stands (already letter-converted)
  kPath,         ///< %d %p %P %n %e %f %F %r %R: a part of the target's name
  kTime,         ///< %T: the modification time
  kSize,         ///< %B: the size
  kFirstEa,      ///< %E: the first (or first matching) extended attribute's name
  kAllEas,       ///< %E*: every extended attribute's name
  kLongName,     ///< %L: the .LONGNAME attribute
  kCapture,      ///< %w0..%w9: the text a wildcard matched
  kEnvironment,  ///< %(NAME): a variable of the environment
  kCounter,      ///< %#, %##, ...: the target's number
  kPadToColumn,  ///< %ddd: pad with blanks up to a column
  kBlanks,       ///< %ddd followed by a blank: that many blanks
  kUnclosed,     ///< an unclosed %( : ends the run when the expansion gets there
};

/// One piece and what its modifiers chose.
struct TemplatePiece {
  PieceKind kind = PieceKind::kLiteral;
  /// kLiteral: the text; kEnvironment: the variable's name; kUnclosed: the
  /// text reported.
  std::string text;
  char code = 0;                              ///< kPath: the code letter
  LetterMode letterMode = LetterMode::kKeep;  ///< the l, m or u modifier
  bool unixFlag = false;                      ///< the x modifier
  /// kCapture: the slot; kCounter: the digits; kPadToColumn and kBlanks: the number.
  long long number = 0;
};

/// How a template is read: fixed for the whole run.
struct TemplateRules {
  bool expandMacros = true;                 ///< -m clears it: the text is used as written
  bool unixPaths = false;                   ///< -u: every '\' of the template becomes '/'
  LetterMode caseMode = LetterMode::kKeep;  ///< the global letter mode
  bool utf8 = false;                        ///< the text is UTF-8: letters of every script convert
  /// Where columns count from: the length of the command's shell prefix.
  std::size_t columnOrigin = 0;
};

/// What a template needs of a target beyond the text of its name: declared
/// by the template, so that a run chooses its way once, before the first
/// target.
struct TemplateNeeds {
  bool status = false;              ///< the size or time (%B, %T)
  bool relativeDirectory = false;   ///< %r, %R
  bool extendedAttributes = false;  ///< %E, %E*, %L
  /// Anything but literals, the name's parts, its status and columns: a
  /// capture, a variable, the counter, attributes, an unclosed %(.
  bool beyondTheEntry = false;
  bool convertedParts = false;  ///< a part of the name with a letter modifier
  bool columns = false;         ///< %ddd
};

/// A parsed template.
struct CommandTemplate {
  /// The first characters, copied unchanged (the shell prefix): no macros,
  /// no letter conversion.
  std::string verbatim;
  std::vector<TemplatePiece> pieces;
  std::size_t columnOrigin = 0;  ///< see TemplateRules
  /// False for a text used as written (-m, -e-): the expansion limit does
  /// not apply to it.
  bool limited = true;

  /// What its pieces need.
  TemplateNeeds Needs() const;
  /// True when a piece needs the entry's size or time.
  bool UsesStatus() const { return Needs().status; }
  /// True when a piece needs the relative directory (%r, %R).
  bool UsesRelativeDirectory() const { return Needs().relativeDirectory; }
  /// True when a piece needs the extended attributes.
  bool UsesExtendedAttributes() const { return Needs().extendedAttributes; }
};

/// Parses `text`; its first `verbatimPrefix` characters stay verbatim.
CommandTemplate ParseTemplate(std::string text, std::size_t verbatimPrefix, const TemplateRules& rules);

/// A template that is `text` as it stands, whatever it holds (-e-).
CommandTemplate VerbatimTemplate(std::string text);
