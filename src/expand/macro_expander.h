#pragma once
/// Macro expansion of the command template and the -e settings.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "expand/command_template.h"
#include "expand/ea_list.h"
#include "expand/time_stamp.h"
#include "match/wildcard_capture.h"

/// Longest expansion result: the longest single argument Linux hands a program.
constexpr std::size_t EXPAND_LIMIT = 131071;

/// What the macros of one target expand to: built per target and passed to
/// every expansion of that target.
struct ExpansionContext {
  std::string drive;   ///< always empty: there are no drives
  std::string dir;     ///< directory part up to and including its last separator
  std::string name;    ///< base name without extension
  std::string ext;     ///< extension with its dot, or empty
  std::string relDir;  ///< dir relative to the working directory, or empty
  /// The whole name as found on disk, before any letter conversion: what the
  /// attribute reads use, since names on disk are case-sensitive.
  std::string diskName;
  /// The name was read from disk: a '\' in it is part of a name and is never
  /// turned into '/' (the user's own text still is).
  bool foundOnDisk = false;
  std::int64_t time = 0;    ///< last modification, seconds since 1970
  std::int64_t size = 0;    ///< size in bytes
  std::int64_t number = 1;  ///< %#: the number of this target's command

  /// The pattern whose wildcards %w reports (the target's last component,
  /// or its -p pattern); nothing when there is none.
  std::optional<std::string_view> capturePattern;
  bool posixCaptures = false;        ///< the pattern is POSIX-style (brackets count)
  bool utf8Names = false;            ///< names are UTF-8
  std::optional<Captures> captures;  ///< computed on first use

  /// Reads the variable %(NAME) names, as the target's command will see it;
  /// unset: the process environment.
  std::function<std::optional<std::string>(const std::string&)> variable;

  EaList* eaList = nullptr;  ///< the run's attribute list; null when there is none
  int eaCount = -1;          ///< attributes of this target; -1 not read yet
  int eaMatchIndex = 0;      ///< 1-based index of the first attribute +E matched

  /// ExpandCommand notes where special names stand; off where nothing will
  /// quote them (a line written as it is), and the names are left unnoted.
  bool notesNames = true;
  /// '%' makes a name special too (fish expands %self).
  bool percentIsSpecial = false;
  /// Names holding a byte above 127 are noted too, so that the shell's
  /// reading of them can be checked.
  bool notesNonAsciiNames = false;

  /// What an expansion could not do, as report lines (a .LONGNAME value
  /// that cannot be read): the caller writes them, and empties this.
  std::string reports;

  /// The local-time offsets met so far; kept from target to target.
  LocalOffsets offsets;
};

/// Where a name macro put a name that needs care into an expansion: a
/// special name (see IsSpecialName), a part of a path that begins with '-',
/// or one of the names the context asks for. The name's text is
/// result[start, start + length).
struct NameSpan {
  std::size_t start = 0;
  std::size_t length = 0;
  bool special = true;  ///< a shell or the argument split would read it as syntax
  bool path = false;    ///< inserted by a path macro or %w: "./" may go before it
};

/// An expanded command: the text as the macros give it, and where special
/// names stand in it, in order.
struct Expansion {
  std::string text;
  std::vector<NameSpan> names;
};

/// True when `name` holds a character other than a letter, a digit, a byte
/// above 127 or one of . - _ / + , : @ % (a blank, a quote, a '$', ...): a
/// name that a shell or the argument split would read as syntax.
bool IsSpecialName(std::string_view name);

/// Expands `parsed` for one target. Ends the run with code 7 on an overflow
/// past EXPAND_LIMIT (naming the target, context.diskName, when there is
/// one), and with code 5 at an unclosed "%(".
std::string ExpandMacros(const CommandTemplate& parsed, ExpansionContext& context);

/// As ExpandMacros, and notes where the name macros (the path codes, %w,
/// %E, each name of %E*, %L) inserted names that need care (NameSpan).
Expansion ExpandCommand(const CommandTemplate& parsed, ExpansionContext& context);

/// As ExpandCommand, into `out` (replacing what it held, keeping the room of
/// its text and its list of names).
void ExpandCommandInto(const CommandTemplate& parsed, ExpansionContext& context, Expansion& out);

/// The texts the path macros insert: the parts of the target's name.
struct NameParts {
  std::string_view drive;
  std::string_view dir;
  std::string_view name;
  std::string_view ext;
  std::string_view relDir;
};

/// What one path code (%d %p %P %n %e %f %F %r %R) inserts: the parts of
/// NameParts it joins, in their order there.
struct PathCode {
  char code;
  /// Bit 0 drive, 1 dir, 2 name, 3 ext, 4 relDir.
  unsigned parts;
  /// %P, %R: the part without its last character (its separator), unless
  /// that is all of it.
  bool cutsLast;
  bool unixApplies;  ///< the x modifier turns '\' into '/' in it
  /// %F: the whole name, drive, dir, name and ext.
  bool whole;

  bool HasDrive() const { return parts & 1u; }
  bool DriveOnly() const { return parts == 1u; }

  std::string_view CutsLast(std::string_view part) const {
    return cutsLast && part.size() > 1 ? part.substr(0, part.size() - 1) : part;
  }
};

/// The path code `code`, one of d p P n e f F r R (any other: R).
const PathCode& PathCodeOf(char code);

/// The text the path code `code` inserts (its drive apart) for the name
/// `whole` found on disk, whose dir, name and ext `parts` are views of
/// `whole`, one after another: one view of `whole`. For %F it is `whole`
/// itself, and `parts` need not be split.
std::string_view PathCodeView(char code, std::string_view whole, const NameParts& parts);

/// As ExpandCommandInto, the path macros inserting `parts` in place of the
/// context's drive, dir, name, ext and relDir.
void ExpandCommandInto(const CommandTemplate& parsed, ExpansionContext& context, const NameParts& parts,
                       Expansion& out);

/// Ends the run as an expansion past EXPAND_LIMIT does, naming `target`
/// (nothing is added for the empty name).
[[noreturn]] void ExpansionOverflow(std::string_view target);

/// Replaces control bytes, bytes 0x80..0xFF and \ / : * ? " < > | by '!'.
void SanitizeLongName(std::string& text);
