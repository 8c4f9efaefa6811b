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

/// `name` quoted so that the shell reads it back intact at `place` (not
/// kUnsafe).
std::string QuoteName(std::string_view name, QuotingPlace place, ShellSyntax syntax);

/// A name to put into a line: it replaces line[position, position + length)
/// (a stand-in of plain letters).
struct PlacedName {
  std::size_t position = 0;
  std::size_t length = 0;
  std::string name;
};

/// `line` with each stand-in replaced by its name, quoted for its place;
/// nothing when a name stands where it cannot be quoted safely, or the
/// shell's rules are not known. The places are read in `line` as it is, so
/// the stand-ins must be plain letters.
std::optional<std::string> PlaceNames(std::string line, std::vector<PlacedName> names, ShellSyntax syntax);

/// Whether line[start, end) is whole for the shell: it begins and ends
/// outside every quote, substitution, comment and escape, so that it opens
/// nothing that the rest of the line closes, and closes nothing the rest
/// opened. A shell whose rules are not known judges nothing (true).
bool IsWholeAt(std::string_view line, std::size_t start, std::size_t end, ShellSyntax syntax);
