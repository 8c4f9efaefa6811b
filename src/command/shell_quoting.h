#pragma once
/// Putting names into a shell's script line as data: the place each name
/// takes in the line is read as the shell would read it, and the name is
/// quoted for that place.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The quoting rules a shell reads its script by.
enum class ShellSyntax {
  kPosix,  ///< sh, ash, dash, bash, ksh, mksh, zsh, yash, posh
  kFish,
  kOther,  ///< csh, tcsh, cmd.exe, ...: no name is quoted for it
};

/// The rules of the shell `shellName` (its file name; a path is read after
/// its last '/').
ShellSyntax ShellSyntaxOf(std::string_view shellName);

/// Where in a script line a character stands, as far as quoting goes.
enum class QuotingPlace {
  kOutside,  ///< outside any quotes
  kDouble,   ///< inside "..."
  kSingle,   ///< inside '...'
  /// Where no quoting is safe: inside $(...), `...`, ${...}, $'...', $[...],
  /// a comment or a here-document, or right after an unquoted '$' or '\'.
  kUnsafe,
};

/// The place of the character at `position` of `line`, read by `syntax`
/// (kPosix or kFish).
QuotingPlace PlaceAt(std::string_view line, std::size_t position, ShellSyntax syntax);

/// How names are written for one shell, in the locale of the run.
struct QuotingRules {
  ShellSyntax syntax = ShellSyntax::kPosix;
  /// bash, ksh, mksh, zsh: a line end of a name is written as $'\n'
  /// outside any quotes, so that no raw line end of a name stands in the
  /// line (these shells go on reading after a syntax error at the next line).
  bool lineEndsAsDollarQuotes = false;
  /// yash: a name that does not decode in the locale is refused (yash would
  /// drop the whole line).
  bool namesMustDecode = false;
  /// Whether a text reads as characters of the locale; without it no name
  /// that must decode passes.
  bool (*decodes)(std::string_view text) = nullptr;
  /// The locale's multibyte characters can end in '\': a name at a "..."
  /// place is written by closing the double quote and single-quoting it;
  /// fish gets no special name with a byte above 127.
  bool charactersCanEndInBackslash = false;
};

/// The rules of the shell `shellName` (its file name; a path is read after
/// its last '/') in a locale whose characters can, or cannot, end in '\'.
QuotingRules QuotingRulesOf(std::string_view shellName, bool charactersCanEndInBackslash);

/// `name` quoted so that the shell reads it back intact at `place` (not
/// kUnsafe).
std::string QuoteName(std::string_view name, QuotingPlace place, const QuotingRules& rules);

/// A name to put into a line: it replaces line[position, position + length)
/// (a stand-in of plain letters).
struct PlacedName {
  std::size_t position = 0;
  std::size_t length = 0;
  std::string name;
  bool special = true;  ///< quoted for its place; else put in as it is
  bool path = false;    ///< a path: "./" goes before it when it begins with '-' and starts a word
};

/// `line` with each stand-in replaced by its name, quoted for its place;
/// nothing when a special name stands where it cannot be quoted safely, the
/// shell's rules are not known, or the shell cannot read a name. The places
/// are read in `line` as it is, so the stand-ins must be plain letters.
std::optional<std::string> PlaceNames(std::string line, std::vector<PlacedName> names, const QuotingRules& rules);

/// Whether line[start, end) is whole for the shell: it begins and ends
/// outside every quote, substitution, comment and escape, so that it opens
/// nothing that the rest of the line closes, and closes nothing the rest
/// opened. A shell whose rules are not known judges nothing (true).
bool IsWholeAt(std::string_view line, std::size_t start, std::size_t end, ShellSyntax syntax);

/// `word` as sh reads it back as one word: as it is when it holds nothing
/// but letters, digits and . - _ / + , : @ % =, else single-quoted (a '
/// written '"'"' where the locale's characters can end in '\').
std::string QuotedForSh(std::string_view word, bool charactersCanEndInBackslash = false);

/// The argument vector `words` as one line of a script for sh: each word
/// quoted for sh; the last, the shell's script line, always.
std::string ScriptLine(const std::vector<std::string>& words, bool charactersCanEndInBackslash = false);
