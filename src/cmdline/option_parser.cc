#include "cmdline/option_parser.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "cmdline/date_time.h"
#include "cmdline/name_lists.h"
#include "cmdline/run_settings.h"
#include "driver/error_exit.h"
#include "driver/help.h"
#include "platform/directory.h"
#include "targets/match_name.h"

namespace {

/// Where free words go: names given after -x are excludes, after -e
/// settings, else targets. Every option word sets the mode back.
enum ListMode { LIST_TARGETS, LIST_EXCLUDES, LIST_ENV };

/// The parser's place in the words.
struct Cursor {
  std::vector<std::string>& words;
  std::size_t index = 0;     ///< the current word
  std::size_t position = 0;  ///< the next character of the current word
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

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (Lower(text[i]) != prefix[i]) return false;
  return true;
}

/// The argument of `letter`: the rest of the word, or else the whole next
/// word. The next word must exist and, unless `colonAllowed`, must not be
/// the separator.
std::string TakeArgument(Cursor& cursor, char letter, bool colonAllowed = false) {
  cursor.wordDone = true;
  if (cursor.position < cursor.word().size()) return cursor.word().substr(cursor.position);
  bool missing = cursor.index + 1 >= cursor.words.size() ||
                 (!colonAllowed && !cursor.words[cursor.index + 1].empty() && cursor.words[cursor.index + 1][0] == ':');
  if (missing) ErrorExit(1, std::string{cursor.sign, letter} + " Missing argument!");
  cursor.word().clear();
  ++cursor.index;
  return cursor.word();
}

/// The size of -B/+B in bytes: a decimal integer as strtol reads it, with a
/// k or m (and an optional b after it) at the end of the argument.
std::int64_t ReadSize(std::string argument) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::size_t at = 0;
  while (at < argument.size() && IsSpace(argument[at])) ++at;
  bool negative = false;
  if (at < argument.size() && (argument[at] == '+' || argument[at] == '-')) negative = argument[at++] == '-';
  std::int64_t value = 0;
  for (; at < argument.size() && IsDigit(argument[at]); ++at) {
    int digit = argument[at] - '0';
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  if (!argument.empty() && Lower(argument.back()) == 'b') argument.pop_back();
  int shift = 0;
  if (!argument.empty() && Lower(argument.back()) == 'k') shift = 10;
  if (!argument.empty() && Lower(argument.back()) == 'm') shift = 20;
  // Sizes too large to count saturate: they still mean "larger than any file".
  value = value > (kMax >> shift) ? kMax : value << shift;
  return negative ? -value : value;
}

// Letter handlers.

void ShowHelp(Cursor& cursor, int) {
  runSettings.helpFlags = HELP_PAGER | HELP_MACROS | HELP_RETCODES;
  if (cursor.peek() == '-') runSettings.helpFlags = HELP_MACROS | HELP_RETCODES;
  ErrorExit(0, nullptr);
}

void SetKinds(Cursor&, int kinds) { runSettings.targetKinds = kinds; }
void SetConfirm(Cursor&, int) { runSettings.confirm = 1; }
void IgnoreCase(Cursor&, int) { runSettings.posixCaseFlag = MATCH_IGNORECASE; }
void KeepMacros(Cursor&, int) { runSettings.expandMacros = 0; }
void UsePosixMatch(Cursor&, int) { runSettings.posixMatch = 1; }
void NoDiskSearch(Cursor&, int) { runSettings.searchDisk = 0; }
void UseUnixPaths(Cursor&, int) { runSettings.unixPaths = 1; }
void AddWorkDirLevel(Cursor&, int) { ++runSettings.workDirLevel; }
void SetCaseMode(Cursor&, int mode) { runSettings.caseMode = mode; }
void ForbidAttribute(Cursor&, int bit) { runSettings.attrForbidden |= bit; }
void RequireAttribute(Cursor&, int bit) { runSettings.attrRequired |= bit; }

void BeQuieter(Cursor&, int) {
  if (runSettings.quietLevel > 0) --runSettings.quietLevel;
}

void SetQuitThreshold(Cursor& cursor, int) {
  runSettings.quitThreshold = 1;
  if (!IsDigit(cursor.peek())) return;
  constexpr int kMax = std::numeric_limits<int>::max();
  int value = 0;
  for (; IsDigit(cursor.peek()); ++cursor.position) {
    int digit = cursor.peek() - '0';
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  runSettings.quitThreshold = value;
}

void SetRecursion(Cursor& cursor, int) {
  runSettings.recursion = 1;
  if (cursor.peek() == '-') {
    ++cursor.position;
    runSettings.recursion = -1;
  }
}

void ChangeDirectoryNow(Cursor& cursor, int) {
  std::string directory = TakeArgument(cursor, 'C');
  for (char& c : directory)
    if (c == '\\') c = '/';
  if (!ChangeDirectory(directory)) ErrorExit(7, "Unable to change dir");
}

void AddEnvSetting(Cursor& cursor, int) {
  cursor.mode = LIST_ENV;
  runSettings.envExpand = 1;
  if (cursor.peek() == '-') {
    ++cursor.position;
    runSettings.envExpand = 0;
  }
  AddEnv(runSettings.envSettings, TakeArgument(cursor, 'e'));
}

/// The full path of the -o file: its directory resolved by the system (it
/// must exist), the file itself need not.
std::string OutputFullPath(std::string name) {
  for (char& c : name)
    if (c == '\\') c = '/';
  if (name.empty()) ErrorExit(6, "in -o");
  std::size_t slash = name.rfind('/');
  std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
  // The "." makes the system insist on a directory: a file in the place of
  // the directory part cannot be resolved.
  std::optional<std::string> resolved = ResolveDirectory(directory + "/.");
  if (!resolved) ErrorExit(6, "in -o");
  std::string full = *resolved;
  if (full.empty() || full.back() != '/') full.push_back('/');
  full += file;
  if (full.size() > PathLimit()) ErrorExit(6, "in -o");
  return full;
}

void SetOutput(Cursor& cursor, int) {
  std::string argument = TakeArgument(cursor, 'o');
  runSettings.outputOnly = 1;
  if (argument == "-") {
    runSettings.outputStream = stdout;
    runSettings.outputName.clear();
  } else {
    runSettings.outputStream = nullptr;
    runSettings.outputName = OutputFullPath(argument);
  }
}

void AddExclude(Cursor& cursor, int) {
  cursor.mode = LIST_EXCLUDES;
  bool literal = cursor.peek() == '@';
  if (literal) ++cursor.position;
  std::string argument = TakeArgument(cursor, 'x', true);
  if (!literal && !argument.empty() && argument[0] == '@')
    ReadListFile(runSettings.excludes, argument.substr(1));
  else
    AddString(runSettings.excludes, argument);
}

void AddLiteralTarget(Cursor& cursor, int) {
  AddString(runSettings.targets, TakeArgument(cursor, '@'));
  runSettings.targetsGiven = 1;
}

void SetEaCondition(Cursor& cursor, int condition) {
  runSettings.eaCondition = condition;
  runSettings.eaPattern = cursor.word().substr(cursor.position);
  cursor.wordDone = true;
}

/// -B (value LIMIT_BEFORE) sets the largest size, +B (LIMIT_AFTER) the smallest.
void SetSizeLimit(Cursor& cursor, int column) {
  std::int64_t size = ReadSize(TakeArgument(cursor, 'B'));
  bool minimum = column == LIMIT_AFTER;
  (minimum ? runSettings.minSize : runSettings.maxSize) = size;
  if (runSettings.quietLevel != 0)
    std::printf("%s size = %lld\n", minimum ? "Minimum" : "Maximum", static_cast<long long>(size));
}

/// The row of timeLimits chosen by the letter after T; month names that begin
/// with a or m are part of the expression.
int ReadTimeRow(Cursor& cursor) {
  std::string_view rest = std::string_view(cursor.word()).substr(cursor.position);
  char letter = cursor.peek();
  if (letter == 'c') {
    ++cursor.position;
    return TIME_CREATED;
  }
  if (letter == 'a') {
    if (StartsWithIgnoringCase(rest, "apr") || StartsWithIgnoringCase(rest, "aug")) return TIME_MODIFIED;
    ++cursor.position;
    return TIME_ACCESSED;
  }
  if (letter == 'm' && !StartsWithIgnoringCase(rest, "mar") && !StartsWithIgnoringCase(rest, "may")) ++cursor.position;
  return TIME_MODIFIED;
}

/// -T (value LIMIT_BEFORE) sets the latest time, +T (LIMIT_AFTER) the earliest.
void SetTimeLimit(Cursor& cursor, int column) {
  constexpr const char* kRowWords[] = {"Modified ", "Accessed ", "Created "};
  int row = ReadTimeRow(cursor);
  std::string expression = TakeArgument(cursor, 'T');
  if (runSettings.quietLevel != 0)
    std::printf("%s%s", kRowWords[row], column == LIMIT_AFTER ? "AFTER: " : "BEFORE: ");
  std::int64_t time = ParseDateTime(expression);
  if (time == -1) ErrorExit(1, std::string{cursor.sign} + "T Wrong argument!");
  runSettings.timeLimits[row][column] = static_cast<std::uint32_t>(time);
}

constexpr LetterEntry kMinusLetters[] = {
    {'?', ShowHelp, 0},
    {'h', ShowHelp, 0},
    {'a', SetKinds, KIND_FILES | KIND_DIRS},
    {'c', SetConfirm, 0},
    {'C', ChangeDirectoryNow, 0},
    {'d', SetKinds, KIND_DIRS},
    {'e', AddEnvSetting, 0},
    {'i', IgnoreCase, 0},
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
    {'@', AddLiteralTarget, 0},
    {'R', ForbidAttribute, ATTR_READONLY},
    {'H', ForbidAttribute, ATTR_HIDDEN},
    {'S', ForbidAttribute, ATTR_SYSTEM},
    {'D', ForbidAttribute, ATTR_DIRECTORY},
    {'A', ForbidAttribute, ATTR_ARCHIVE},
    {'E', SetEaCondition, -1},
    {'B', SetSizeLimit, LIMIT_BEFORE},
    {'T', SetTimeLimit, LIMIT_BEFORE},
};

constexpr LetterEntry kPlusLetters[] = {
    {'R', RequireAttribute, ATTR_READONLY},
    {'H', RequireAttribute, ATTR_HIDDEN},
    {'S', RequireAttribute, ATTR_SYSTEM},
    {'D', RequireAttribute, ATTR_DIRECTORY},
    {'A', RequireAttribute, ATTR_ARCHIVE},
    {'E', SetEaCondition, 1},
    {'B', SetSizeLimit, LIMIT_AFTER},
    {'T', SetTimeLimit, LIMIT_AFTER},
};

/// The letters of a '%' word: global letter case and '/' separators.
constexpr LetterEntry kModifierLetters[] = {
    {'l', SetCaseMode, 1},
    {'u', SetCaseMode, 2},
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
    if (!entry) ErrorExit(1, cursor.word().substr(cursor.position));
    ++cursor.position;
    entry->handle(cursor, entry->value);
  }
}

void StoreFreeWord(Cursor& cursor) {
  const std::string& word = cursor.word();
  if (cursor.mode == LIST_ENV) {
    AddEnv(runSettings.envSettings, word);
  } else if (cursor.mode == LIST_EXCLUDES) {
    AddString(runSettings.excludes, word);
  } else {
    AddString(runSettings.targets, word);
    runSettings.targetsGiven = 1;
  }
}

void ReadListFileWord(Cursor& cursor) {
  std::string fileName = cursor.word().substr(1);
  if (cursor.mode == LIST_EXCLUDES) {
    ReadListFile(runSettings.excludes, fileName);
  } else {
    // Even a list file that holds no name gives targets: the command then
    // runs for none of them rather than once without a target.
    ReadListFile(runSettings.targets, fileName);
    runSettings.targetsGiven = 1;
  }
}

}  // namespace

void ParseOptions(std::vector<std::string>& words) {
  if (words.size() < 2) {
    ShowShortHelp();
    std::fflush(stdout);
    std::exit(0);
  }
  Cursor cursor{words};
  for (cursor.index = 1; cursor.index < words.size(); ++cursor.index) {
    char first = cursor.word().empty() ? '\0' : cursor.word()[0];
    if (first == ':') {
      cursor.word().erase(0, 1);
      return;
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
}
