#include "cmdline/option_parser.h"

#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "cmdline/date_time.h"
#include "cmdline/name_lists.h"
#include "cmdline/parser_system.h"
#include "common/fatal_error.h"
#include "common/text.h"
#include "platform/process.h"

namespace {

/// Where free words go: names given after -x are excludes, after -X prune
/// names, after -e settings, else targets. Every option word sets the mode
/// back.
enum ListMode { LIST_TARGETS, LIST_EXCLUDES, LIST_PRUNES, LIST_ENV };

/// The parser's place in the words.
struct Cursor {
  Cursor(std::vector<std::string>& allWords, RunSettings& runSettings, ParserSystem& parserSystem)
      : words(allWords), settings(runSettings), system(parserSystem) {}

  std::vector<std::string>& words;
  RunSettings& settings;
  ParserSystem& system;
  std::optional<LocalTime> today;  ///< read when a date first needs it
  bool envExpand = false;          ///< -e (true) or -e- (false), for the settings that follow
  bool nulLists = false;           ///< -0: the list files that follow are NUL-separated
  std::size_t index = 0;           ///< the current word
  std::size_t position = 0;        ///< the next character of the current word
  ListMode mode = LIST_TARGETS;
  bool wordDone = false;  ///< a letter took the rest of the word or the next word
  char sign = '-';        ///< the first character of the option word

  std::string& word() { return words[index]; }
  /// The character at the reading position, or NUL past the end.
  char peek() { return position < word().size() ? word()[position] : '\0'; }
};

using LetterHandler = void (*)(Cursor&, int value);

/// One letter of an option word: what it does and the value it passes on.
struct LetterEntry {
  char letter;
  LetterHandler handle;
  int value;
};

/// The argument of `letter`: the rest of the word, or else the whole next
/// word. The next word must exist and, unless `colonAllowed`, must not be
/// the separator.
std::string TakeArgument(Cursor& cursor, char letter, bool colonAllowed = false) {
  cursor.wordDone = true;
  if (cursor.position < cursor.word().size()) return cursor.word().substr(cursor.position);
  bool missing = cursor.index + 1 >= cursor.words.size() ||
                 (!colonAllowed && !cursor.words[cursor.index + 1].empty() && cursor.words[cursor.index + 1][0] == ':');
  if (missing) ErrorExit(ReturnCode::kCommandSwitch, std::string{cursor.sign, letter} + " Missing argument!");
  cursor.word().clear();
  ++cursor.index;
  return cursor.word();
}

/// The size of -B/+B in bytes: a decimal integer as strtol reads it, with a
/// k, m or g (and an optional b after it) at the end of the argument.
/// Nothing when the argument has no digits or ends in any other letter.
std::optional<std::int64_t> ReadSize(std::string argument) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::size_t at = 0;
  while (at < argument.size() && IsSpace(argument[at])) ++at;
  bool negative = false;
  if (at < argument.size() && (argument[at] == '+' || argument[at] == '-')) negative = argument[at++] == '-';
  if (at >= argument.size() || !IsDigit(argument[at])) return std::nullopt;
  std::int64_t value = 0;
  for (; at < argument.size() && IsDigit(argument[at]); ++at) {
    int digit = argument[at] - '0';
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  if (AsciiLower(argument.back()) == 'b') argument.pop_back();
  int shift = 0;
  char last = argument.empty() ? '\0' : AsciiLower(argument.back());
  if (last == 'k')
    shift = 10;
  else if (last == 'm')
    shift = 20;
  else if (last == 'g')
    shift = 30;
  else if (IsAsciiLetter(last))
    return std::nullopt;
  // Sizes too large to count saturate: they still mean "larger than any file".
  value = value > (kMax >> shift) ? kMax : value << shift;
  return negative ? -value : value;
}

// Letter handlers.

void ShowHelp(Cursor& cursor, int) {
  HelpFlags help{.pager = cursor.peek() != '-', .macros = true, .returnCodes = true};
  throw HelpRequest{help};
}

void SetAllKinds(Cursor& cursor, int) {
  cursor.settings.filesAreTargets = true;
  cursor.settings.directoriesAreTargets = true;
}
void SetDirectoryKind(Cursor& cursor, int) {
  cursor.settings.filesAreTargets = false;
  cursor.settings.directoriesAreTargets = true;
}
void SetConfirm(Cursor& cursor, int) { cursor.settings.confirm = true; }
void IgnoreCase(Cursor& cursor, int) { cursor.settings.posixIgnoreCase = true; }
void KeepMacros(Cursor& cursor, int) { cursor.settings.expandMacros = false; }
void UsePosixMatch(Cursor& cursor, int) { cursor.settings.posixMatch = true; }
void NoDiskSearch(Cursor& cursor, int) { cursor.settings.searchDisk = false; }
void UseUnixPaths(Cursor& cursor, int) { cursor.settings.unixPaths = true; }
void SetLowerCase(Cursor& cursor, int) { cursor.settings.caseMode = LetterMode::kLower; }
void SetUpperCase(Cursor& cursor, int) { cursor.settings.caseMode = LetterMode::kUpper; }
void ForbidAttribute(Cursor& cursor, int bit) { cursor.settings.attrForbidden |= static_cast<Attributes>(bit); }
void RequireAttribute(Cursor& cursor, int bit) { cursor.settings.attrRequired |= static_cast<Attributes>(bit); }

void AddWorkDirLevel(Cursor& cursor, int) {
  WorkDirMode& mode = cursor.settings.workDirMode;
  mode = mode == WorkDirMode::kStay ? WorkDirMode::kEntryDir : WorkDirMode::kIntoTarget;
}

void BeQuieter(Cursor& cursor, int) {
  QuietLevel& level = cursor.settings.quietLevel;
  level = level == QuietLevel::kFull ? QuietLevel::kTotals : QuietLevel::kSilent;
}

/// Digits at the reading position, read as -Q reads them; nothing without any.
std::optional<int> ReadDigits(Cursor& cursor) {
  if (!IsDigit(cursor.peek())) return std::nullopt;
  constexpr int kMax = std::numeric_limits<int>::max();
  int value = 0;
  for (; IsDigit(cursor.peek()); ++cursor.position) {
    int digit = cursor.peek() - '0';
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return value;
}

void SetQuitThreshold(Cursor& cursor, int) { cursor.settings.quitThreshold = ReadDigits(cursor).value_or(1); }

/// -j, -j0: one command per processor at once; -jN: N at once.
void SetJobs(Cursor& cursor, int) {
  int jobs = ReadDigits(cursor).value_or(0);
  cursor.settings.jobs = jobs == 0 ? cursor.system.ProcessorCount() : jobs;
  cursor.settings.jobsGiven = true;
}

/// -b, -b0: batches as large as the system takes; -bN: at most N targets
/// (a larger N than fits is -b).
void SetBatches(Cursor& cursor, int) {
  cursor.settings.batches = true;
  cursor.settings.batchLimit = static_cast<std::size_t>(ReadDigits(cursor).value_or(0));
}

void SetNulSeparated(Cursor& cursor, int) {
  cursor.nulLists = true;
  cursor.settings.nulLineEnds = true;
}

/// -r, -r-, and attached digits for a depth limit: -r2, -r-2; -r0 is no
/// recursion.
void SetRecursion(Cursor& cursor, int) {
  RunSettings& settings = cursor.settings;
  settings.recursion = Recursion::kFilesFirst;
  if (cursor.peek() == '-') {
    ++cursor.position;
    settings.recursion = Recursion::kDirectoriesFirst;
  }
  std::optional<int> depth = ReadDigits(cursor);
  settings.depthLimit = depth ? static_cast<std::size_t>(*depth) : std::numeric_limits<std::size_t>::max();
  if (depth == 0) settings.recursion = Recursion::kNone;
}

void KeepToOneFileSystem(Cursor& cursor, int) { cursor.settings.oneFileSystem = true; }

/// A prune name is matched against one entry's own name: one with a
/// separator could never match, and is refused.
void AddPruneName(Cursor& cursor, const std::string& name) {
  if (name.find_first_of("/\\") != std::string::npos)
    ErrorExit(ReturnCode::kCommandSwitch, "-X " + name + ": a prune name is one name, without '/'");
  cursor.settings.pruneNames.push_back(name);
}

void ChangeDirectoryNow(Cursor& cursor, int) {
  std::string directory = TakeArgument(cursor, 'C');
  ToForwardSlashes(directory);
  if (!cursor.system.ChangeDirectory(directory)) {
    int error = errno;
    ErrorExit(ReturnCode::kExecution, "Unable to change dir: " + directory + ": " + ErrorText(error));
  }
}

void AddEnvSetting(Cursor& cursor, int) {
  cursor.mode = LIST_ENV;
  cursor.envExpand = true;
  if (cursor.peek() == '-') {
    ++cursor.position;
    cursor.envExpand = false;
  }
  AddEnv(cursor.settings.envSettings, TakeArgument(cursor, 'e'), cursor.envExpand);
}

/// The full path of the -o file: its directory resolved by the system (it
/// must exist), the file itself need not.
std::string OutputFullPath(std::string name, ParserSystem& system) {
  ToForwardSlashes(name);
  if (name.empty()) ErrorExit(ReturnCode::kName, "in -o");
  std::size_t slash = name.rfind('/');
  std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
  // The "." makes the system insist on a directory: a file in the place of
  // the directory part cannot be resolved.
  std::optional<std::string> resolved = system.ResolveDirectory(directory + "/.");
  if (!resolved) {
    int error = errno;
    ErrorExit(ReturnCode::kName, "in -o: " + name + ": " + ErrorText(error));
  }
  std::string full = *resolved;
  if (full.empty() || full.back() != '/') full.push_back('/');
  full += file;
  if (full.size() > system.PathLimit()) ErrorExit(ReturnCode::kName, "in -o: " + name + ": " + ErrorText(ENAMETOOLONG));
  return full;
}

void SetOutput(Cursor& cursor, int) {
  std::string argument = TakeArgument(cursor, 'o');
  RunSettings& settings = cursor.settings;
  settings.outputOnly = true;
  settings.outputToStdout = argument == "-";
  settings.outputName = settings.outputToStdout ? std::string() : OutputFullPath(argument, cursor.system);
}

/// Reads a list file into `list`, NUL-separated after -0.
void ReadListFileInto(Cursor& cursor, NameList& list, const std::string& fileName) {
  if (cursor.nulLists)
    ReadNulListFile(list, fileName, cursor.settings.searchDisk, cursor.system);
  else
    ReadListFile(list, fileName, cursor.settings.searchDisk, cursor.system);
}

void AddExclude(Cursor& cursor, int) {
  cursor.mode = LIST_EXCLUDES;
  bool literal = cursor.peek() == '@';
  if (literal) ++cursor.position;
  std::string argument = TakeArgument(cursor, 'x', true);
  if (!literal && !argument.empty() && argument[0] == '@')
    ReadListFileInto(cursor, cursor.settings.excludes, argument.substr(1));
  else
    AddString(cursor.settings.excludes, argument, cursor.settings.searchDisk, cursor.system);
}

/// Prune names of a list file, as typed: never made into paths.
void ReadPruneList(Cursor& cursor, const std::string& fileName) {
  NameList names;
  if (cursor.nulLists)
    ReadNulListFile(names, fileName, false, cursor.system);
  else
    ReadListFile(names, fileName, false, cursor.system);
  for (const std::string& name : names) AddPruneName(cursor, name);
}

void AddPrune(Cursor& cursor, int) {
  cursor.mode = LIST_PRUNES;
  bool literal = cursor.peek() == '@';
  if (literal) ++cursor.position;
  std::string argument = TakeArgument(cursor, 'X');
  if (!literal && !argument.empty() && argument[0] == '@')
    ReadPruneList(cursor, argument.substr(1));
  else
    AddPruneName(cursor, argument);
}

void AddLiteralTarget(Cursor& cursor, int) {
  AddString(cursor.settings.targets, TakeArgument(cursor, '@'), cursor.settings.searchDisk, cursor.system);
  cursor.settings.targetsGiven = true;
}

void SetEaCondition(Cursor& cursor, int required) {
  cursor.settings.eaCondition = required ? EaCondition::kRequired : EaCondition::kForbidden;
  cursor.settings.eaPattern = cursor.word().substr(cursor.position);
  cursor.wordDone = true;
}

/// -B (value 0) sets the largest size, +B (value 1) the smallest.
void SetSizeLimit(Cursor& cursor, int minimum) {
  std::optional<std::int64_t> read = ReadSize(TakeArgument(cursor, 'B'));
  if (!read) ErrorExit(ReturnCode::kCommandSwitch, std::string{cursor.sign} + "B Wrong argument!");
  std::int64_t size = *read;
  (minimum ? cursor.settings.minSize : cursor.settings.maxSize) = size;
  if (cursor.settings.ShowsTotals())
    cursor.system.Echo(std::string(minimum ? "Minimum" : "Maximum") + " size = " + std::to_string(size) + "\n");
}

/// The three time rows, in the order of their echo words.
enum TimeRow { kModifiedRow, kAccessedRow, kCreatedRow };

/// The time row chosen by the letter after T; month names that begin with a
/// or m are part of the expression.
TimeRow ReadTimeRow(Cursor& cursor) {
  std::string_view rest = std::string_view(cursor.word()).substr(cursor.position);
  char letter = cursor.peek();
  if (letter == 'c') {
    ++cursor.position;
    return kCreatedRow;
  }
  if (letter == 'a') {
    if (StartsWithIgnoringCase(rest, "apr") || StartsWithIgnoringCase(rest, "aug")) return kModifiedRow;
    ++cursor.position;
    return kAccessedRow;
  }
  if (letter == 'm' && !StartsWithIgnoringCase(rest, "mar") && !StartsWithIgnoringCase(rest, "may")) ++cursor.position;
  return kModifiedRow;
}

/// -T (value 0) sets the latest time, +T (value 1) the earliest.
void SetTimeLimit(Cursor& cursor, int after) {
  constexpr const char* kRowWords[] = {"Modified ", "Accessed ", "Created "};
  TimeRow row = ReadTimeRow(cursor);
  std::string expression = TakeArgument(cursor, 'T');
  bool echo = cursor.settings.ShowsTotals();
  if (echo) cursor.system.Echo(std::string(kRowWords[row]) + (after ? "AFTER: " : "BEFORE: "));
  if (!cursor.today) cursor.today = cursor.system.Today();
  std::int64_t time = ParseDateTime(expression, *cursor.today);
  if (echo) {
    // An unrepresentable time has no date to show; the line is still ended.
    cursor.system.Echo((time != -1 ? FormatLocalTime(time, "%Y-%b-%d %a %T") : std::string()) + "\n");
  }
  if (time == -1) ErrorExit(ReturnCode::kCommandSwitch, std::string{cursor.sign} + "T Wrong argument!");
  TimeLimit& limit = row == kModifiedRow   ? cursor.settings.modified
                     : row == kAccessedRow ? cursor.settings.accessed
                                           : cursor.settings.created;
  (after ? limit.after : limit.before) = static_cast<std::uint32_t>(time);
}

constexpr LetterEntry kMinusLetters[] = {
    {'?', ShowHelp, 0},
    {'h', ShowHelp, 0},
    {'a', SetAllKinds, 0},
    {'b', SetBatches, 0},
    {'c', SetConfirm, 0},
    {'C', ChangeDirectoryNow, 0},
    {'d', SetDirectoryKind, 0},
    {'e', AddEnvSetting, 0},
    {'i', IgnoreCase, 0},
    {'j', SetJobs, 0},
    {'m', KeepMacros, 0},
    {'o', SetOutput, 0},
    {'p', UsePosixMatch, 0},
    {'q', BeQuieter, 0},
    {'Q', SetQuitThreshold, 0},
    {'r', SetRecursion, 0},
    {'t', NoDiskSearch, 0},
    {'u', UseUnixPaths, 0},
    {'w', AddWorkDirLevel, 0},
    {'x', AddExclude, 0},
    {'X', AddPrune, 0},
    {'M', KeepToOneFileSystem, 0},
    {'@', AddLiteralTarget, 0},
    {'0', SetNulSeparated, 0},
    {'R', ForbidAttribute, ATTR_READONLY},
    {'H', ForbidAttribute, ATTR_HIDDEN},
    {'S', ForbidAttribute, ATTR_SYSTEM},
    {'D', ForbidAttribute, ATTR_DIRECTORY},
    {'A', ForbidAttribute, ATTR_ARCHIVE},
    {'E', SetEaCondition, 0},
    {'B', SetSizeLimit, 0},
    {'T', SetTimeLimit, 0},
};

constexpr LetterEntry kPlusLetters[] = {
    {'R', RequireAttribute, ATTR_READONLY},
    {'H', RequireAttribute, ATTR_HIDDEN},
    {'S', RequireAttribute, ATTR_SYSTEM},
    {'D', RequireAttribute, ATTR_DIRECTORY},
    {'A', RequireAttribute, ATTR_ARCHIVE},
    {'E', SetEaCondition, 1},
    {'B', SetSizeLimit, 1},
    {'T', SetTimeLimit, 1},
};

/// The letters of a '%' word: global letter case and '/' separators.
constexpr LetterEntry kModifierLetters[] = {
    {'l', SetLowerCase, 0},
    {'u', SetUpperCase, 0},
    {'x', UseUnixPaths, 0},
};

const LetterEntry* FindLetter(std::span<const LetterEntry> table, char letter) {
  for (const LetterEntry& entry : table)
    if (entry.letter == letter) return &entry;
  return nullptr;
}

/// Reads the letters of the option word at the cursor with `table`; an
/// unknown letter ends the run with the rest of the word.
void ReadOptionWord(Cursor& cursor, std::span<const LetterEntry> table) {
  cursor.sign = cursor.word()[0];
  cursor.position = 1;
  cursor.wordDone = false;
  while (!cursor.wordDone && cursor.position < cursor.word().size()) {
    const LetterEntry* entry = FindLetter(table, cursor.peek());
    if (!entry) ErrorExit(ReturnCode::kCommandSwitch, cursor.word().substr(cursor.position));
    ++cursor.position;
    entry->handle(cursor, entry->value);
  }
}

void StoreFreeWord(Cursor& cursor) {
  const std::string& word = cursor.word();
  RunSettings& settings = cursor.settings;
  if (cursor.mode == LIST_ENV) {
    AddEnv(settings.envSettings, word, cursor.envExpand);
  } else if (cursor.mode == LIST_EXCLUDES) {
    AddString(settings.excludes, word, settings.searchDisk, cursor.system);
  } else if (cursor.mode == LIST_PRUNES) {
    AddPruneName(cursor, word);
  } else {
    AddString(settings.targets, word, settings.searchDisk, cursor.system);
    settings.targetsGiven = true;
  }
}

void ReadListFileWord(Cursor& cursor) {
  std::string fileName = cursor.word().substr(1);
  RunSettings& settings = cursor.settings;
  if (cursor.mode == LIST_EXCLUDES) {
    ReadListFileInto(cursor, settings.excludes, fileName);
  } else if (cursor.mode == LIST_PRUNES) {
    ReadPruneList(cursor, fileName);
  } else {
    // Even a list file that holds no name gives targets: the command then
    // runs for none of them rather than once without a target.
    std::size_t first = settings.targets.size();
    ReadListFileInto(cursor, settings.targets, fileName);
    if (cursor.nulLists)
      for (std::size_t index = first; index < settings.targets.size(); ++index) settings.exactTargets.push_back(index);
    settings.targetsGiven = true;
  }
}

}  // namespace

RunSettings ParseOptions(std::vector<std::string>& words, ParserSystem& system) {
  RunSettings settings;
  settings.utf8Names = system.Utf8Names();
  Cursor cursor(words, settings, system);
  for (cursor.index = 1; cursor.index < words.size(); ++cursor.index) {
    char first = cursor.word().empty() ? '\0' : cursor.word()[0];
    if (first == ':') {
      cursor.word().erase(0, 1);
      break;
    }
    if (first == '-' || first == '+' || first == '%') {
      cursor.mode = LIST_TARGETS;
      std::span<const LetterEntry> table = first == '-'   ? std::span<const LetterEntry>(kMinusLetters)
                                           : first == '+' ? std::span<const LetterEntry>(kPlusLetters)
                                                          : std::span<const LetterEntry>(kModifierLetters);
      ReadOptionWord(cursor, table);
    } else if (first == '@') {
      ReadListFileWord(cursor);
    } else {
      StoreFreeWord(cursor);
    }
    cursor.word().clear();
  }
  return settings;
}
