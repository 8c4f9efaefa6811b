#pragma once
/// Every choice the options make: a value filled by the option parser and
/// read, never changed, by the rest of the run.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/attributes.h"
#include "match/match_name.h"
#include "common/text.h"

/// Target or exclude names in the order given. Each name is stored as
/// AddString made it.
using NameList = std::vector<std::string>;

/// One -e setting.
struct EnvSetting {
  std::string text;     ///< the setting as typed, normally NAME=value
  bool expand = false;  ///< true for -e (macros expanded), false for -e-
};

/// The -e settings in the order given.
using EnvSettings = std::vector<EnvSetting>;

/// How much the run writes beyond the commands' own output.
enum class QuietLevel {
  kSilent,  ///< -qq: nothing but what the commands write
  kTotals,  ///< -q: option echoes and the closing total
  kFull,    ///< the banner, option echoes, progress lines, exports, total
};

/// -r and -r-: whether subdirectories are read, and in which order.
enum class Recursion {
  kNone,              ///< only the target's own directory
  kFilesFirst,        ///< -r: every subdirectory, files before directories
  kDirectoriesFirst,  ///< -r-: every subdirectory, directories first
};

/// +E and -E.
enum class EaCondition {
  kNone,       ///< no test
  kRequired,   ///< +E: the target must have a (matching) attribute
  kForbidden,  ///< -E: the target must have none
};

/// -w and -ww: where each command runs.
enum class WorkDirMode {
  kStay,        ///< in the directory the run started in
  kEntryDir,    ///< -w: in the directory of the entry
  kIntoTarget,  ///< -ww: like -w, and inside a directory that is the target
};

/// +T and -T limits of one of the three times; 0 = no limit.
struct TimeLimit {
  std::uint32_t after = 0;   ///< on or after (+T)
  std::uint32_t before = 0;  ///< on or before (-T)

  bool IsSet() const { return after != 0 || before != 0; }
};

/// Longest command template, in characters: the longest single argument
/// Linux hands a program (one deep path is up to 4095).
constexpr std::size_t COMMAND_LIMIT = 131071;

/// The settings of one run.
struct RunSettings {
  QuietLevel quietLevel = QuietLevel::kFull;
  bool confirm = false;                     ///< -c: ask before each command
  int quitThreshold = 0;                    ///< -Q: exit status that makes a target fail; 0 off
  bool posixMatch = false;                  ///< -p: POSIX-style patterns for targets and excludes
  bool posixIgnoreCase = false;             ///< -i: the POSIX-style tests ignore letter case
  bool expandMacros = true;                 ///< -m clears it: templates are used as written
  LetterMode caseMode = LetterMode::kKeep;  ///< %l / %u: global letter mode
  bool unixPaths = false;                   ///< -u or %x: '/' as separator in the command
  bool filesAreTargets = true;              ///< -d clears it, -a keeps it
  bool directoriesAreTargets = false;       ///< -d and -a
  Attributes attrRequired = 0;              ///< attribute bits a target must all have
  Attributes attrForbidden = 0;             ///< attribute bits a target must not have
  std::int64_t minSize = 0;                 ///< +B in bytes; 0 or less: no limit
  std::int64_t maxSize = 0;                 ///< -B in bytes; 0 or less: no limit
  TimeLimit modified;                       ///< +T / -T, +Tm / -Tm
  TimeLimit accessed;                       ///< +Ta / -Ta
  TimeLimit created;                        ///< +Tc / -Tc
  EaCondition eaCondition = EaCondition::kNone;
  std::string eaPattern;  ///< the text after E; empty: any attribute
  WorkDirMode workDirMode = WorkDirMode::kStay;
  bool searchDisk = true;       ///< -t clears it: names are used as typed
  bool outputOnly = false;      ///< -o: write commands instead of running them
  bool outputToStdout = false;  ///< -o -
  std::string outputName;       ///< full path of the -o file (empty for -o -)
  Recursion recursion = Recursion::kNone;
  /// -rN: directory levels read below the directory of each target name;
  /// unlimited without digits.
  std::size_t depthLimit = std::numeric_limits<std::size_t>::max();
  /// -M: directories on another file system than the target's directory
  /// are entries, not entered.
  bool oneFileSystem = false;
  bool targetsGiven = false;  ///< a target name or list file was given (even an empty one)
  /// -j: commands run at once; 1 runs each command to its end before the next.
  int jobs = 1;
  /// -j was given: without it a listing may still read ahead on a few
  /// threads, while commands run one at a time.
  bool jobsGiven = false;
  /// -b: one command holds many targets (a batch).
  bool batches = false;
  /// -bN: at most N targets in a batch; 0 (-b, -b0): as many as the system takes.
  std::size_t batchLimit = 0;
  /// -0: every command line -o writes ends with a NUL instead of a line end.
  bool nulLineEnds = false;
  /// Indices into `targets`, in ascending order, of the names read from
  /// list files after -0: each one exact name, never a pattern.
  std::vector<std::size_t> exactTargets;
  bool utf8Names = false;  ///< names are UTF-8: the locale's encoding

  NameList targets;   ///< target names in the order given
  NameList excludes;  ///< exclude names in the order given
  /// -X: patterns for entries' own names; a matching entry is no target and
  /// a matching directory is not read. None holds a separator.
  NameList pruneNames;
  EnvSettings envSettings;  ///< -e settings in the order given

  /// How this run matches names.
  NameMatchers Matchers() const { return MatchersFor(posixMatch, posixIgnoreCase, utf8Names); }

  /// Whether the banner, progress lines and exports are written.
  bool ShowsProgress() const { return quietLevel == QuietLevel::kFull; }
  /// Whether option echoes and the closing total are written.
  bool ShowsTotals() const { return quietLevel != QuietLevel::kSilent; }
  /// Whether targets[index] is one exact name.
  bool IsExactTarget(std::size_t index) const {
    return std::binary_search(exactTargets.begin(), exactTargets.end(), index);
  }
};
