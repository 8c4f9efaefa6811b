/*
 * Drives ParseOptions with tables of command words and checks the settings it returns, the error
 * or help request it throws, and the traces it leaves behind. Most tests run on an in-memory
 * system: they fill its files and directories first, parse through a fixture that puts the program
 * name in front, then compare. That system outlives a single parse, so a changed directory or
 * echoed text carries over to later cases of the same test. One test repeats the output path
 * checks on a real disk, and the last group starts the binary and compares its exit status and
 * text.
 */
#include "cmdline/option_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>

#include "common/fatal_error.h"
#include "config/run_settings.h"
#include "fakes.h"
#include "platform/clock.h"
#include "platform/directory.h"
#include "test_support.h"
#include "thrown_error.h"

namespace {

/// Parses against a system held in memory: current directory /work, today
/// the example's.
class OptionParserTest : public ::testing::Test {
 protected:
  // The date must be fixed before any parse, because a time option fills the parts it is not given
  // from today. The expected values rest on 1996-Nov-20: "95" gives 1995-Nov-20, and "1:2" gives
  // that day at 01:02.
  OptionParserTest() { system_.today = ToLocalTime(kExampleToday); }

  /// Parses "cmdall" followed by `words`.
  RunSettings Parse(std::vector<std::string> words) { return ParseWords(words); }

  /// Parses "cmdall" followed by `words` and leaves them as the parser did.
  RunSettings ParseWords(std::vector<std::string>& words) {
    // The insertion changes the caller's vector, which afterwards holds one word more than was
    // passed in. A caller that compares the words must expect "cmdall" in front, and a second call
    // with the same vector would add it again.
    words.insert(words.begin(), "cmdall");
    // The parser edits `words` in place while it reads them, which is why they are handed over as
    // an lvalue and not as a temporary.
    return ParseOptions(words, system_);
  }

  // GoogleTest builds a new fixture for each test, so this state starts fresh there, but all
  // parses within one test share it. A successful -C in one case would move the directory that the
  // next case starts from.
  FakeParserSystem system_;
};

/// The option fields that letters without arguments set.
struct Flags {
  // These initial values are the expected defaults of the parser, not just fillers: the case with
  // "-", "+" and "%" compares them with what a parse without effective letters returns. A changed
  // default in the settings has to be changed here too.
  QuietLevel quietLevel = QuietLevel::kFull;
  Recursion recursion = Recursion::kNone;
  bool filesAreTargets = true;
  bool directoriesAreTargets = false;
  WorkDirMode workDirMode = WorkDirMode::kStay;
  bool posixMatch = false;
  bool posixIgnoreCase = false;
  bool outputOnly = false;
  int quitThreshold = 0;
  LetterMode caseMode = LetterMode::kKeep;
  bool unixPaths = false;
  bool expandMacros = true;
  bool confirm = false;
  bool searchDisk = true;
  Attributes attrRequired = 0;
  Attributes attrForbidden = 0;
  EaCondition eaCondition = EaCondition::kNone;
  std::string eaPattern;
  // Comparing all fields also catches a letter that sets something besides its own field, since
  // the unnamed fields of an expectation must still equal their defaults.
  bool operator==(const Flags&) const = default;
};

// The values are given by position, so their order must follow the declaration order in Flags.
// Many neighbours are bool, and two of them swapped would still compile.
Flags FlagsOf(const RunSettings& s) {
  return Flags{s.quietLevel,    s.recursion,  s.filesAreTargets, s.directoriesAreTargets,
               s.workDirMode,   s.posixMatch, s.posixIgnoreCase, s.outputOnly,
               s.quitThreshold, s.caseMode,   s.unixPaths,       s.expandMacros,
               s.confirm,       s.searchDisk, s.attrRequired,    s.attrForbidden,
               s.eaCondition,   s.eaPattern};
}

// GoogleTest finds this function by argument-dependent lookup and uses it for failed comparisons.
// Without it a mismatch would show the raw bytes of the struct instead of its values.
void PrintTo(const Flags& f, std::ostream* os) {
  *os << "q" << static_cast<int>(f.quietLevel) << " r" << static_cast<int>(f.recursion) << " files" << f.filesAreTargets
      << " dirs" << f.directoriesAreTargets << " w" << static_cast<int>(f.workDirMode) << " p" << f.posixMatch << " i"
      << f.posixIgnoreCase << " o" << f.outputOnly << " Q" << f.quitThreshold << " case" << static_cast<int>(f.caseMode)
      << " u" << f.unixPaths << " m" << f.expandMacros << " c" << f.confirm << " t" << f.searchDisk << " +"
      << static_cast<int>(f.attrRequired) << " -" << static_cast<int>(f.attrForbidden) << " E"
      << static_cast<int>(f.eaCondition) << "'" << f.eaPattern << "'";
}

// The expected flags name only the fields that differ from the defaults.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

struct FlagCase {
  std::vector<std::string> words;
  Flags expected;
};

// Letters apply from left to right, and the later of two rivals wins: "-d" turns files off, then
// "-a" turns them on again. Repeated letters climb and stop at the top, so "-qqq" "-q" is still
// kSilent and a third "-w" changes nothing. Digits belong to the letter before them: "-Q3r" gives
// threshold 3 and then reads r. A bare "-Q" means 1 even after "-Q12", and a number too large for
// int becomes the largest int.
TEST_F(OptionParserTest, ReadsLettersAloneAndCombined) {
  const FlagCase cases[] = {
      {{"-qro-"}, {.quietLevel = QuietLevel::kTotals, .recursion = Recursion::kFilesFirst, .outputOnly = true}},
      {{"-rqqdww"},
       {.quietLevel = QuietLevel::kSilent,
        .recursion = Recursion::kFilesFirst,
        .filesAreTargets = false,
        .directoriesAreTargets = true,
        .workDirMode = WorkDirMode::kIntoTarget}},
      {{"-piqq"}, {.quietLevel = QuietLevel::kSilent, .posixMatch = true, .posixIgnoreCase = true}},
      {{"-qqq", "-q"}, {.quietLevel = QuietLevel::kSilent}},
      {{"-Q3r"}, {.recursion = Recursion::kFilesFirst, .quitThreshold = 3}},
      {{"-Q"}, {.quitThreshold = 1}},
      {{"-Q0"}, {.quitThreshold = 0}},
      {{"-Q12", "-Q"}, {.quitThreshold = 1}},
      {{"-Q99999999999999"}, {.quitThreshold = std::numeric_limits<int>::max()}},
      {{"-r", "-r-"}, {.recursion = Recursion::kDirectoriesFirst}},
      {{"-r-", "-r"}, {.recursion = Recursion::kFilesFirst}},
      {{"-d", "-a"}, {.filesAreTargets = true, .directoriesAreTargets = true}},
      {{"-a", "-d"}, {.filesAreTargets = false, .directoriesAreTargets = true}},
      {{"-w"}, {.workDirMode = WorkDirMode::kEntryDir}},
      {{"-w", "-w", "-w"}, {.workDirMode = WorkDirMode::kIntoTarget}},
      {{"%l", "%u"}, {.caseMode = LetterMode::kUpper}},
      {{"%lu"}, {.caseMode = LetterMode::kUpper}},
      {{"%ul"}, {.caseMode = LetterMode::kLower}},
      {{"%x"}, {.unixPaths = true}},
      {{"-u"}, {.unixPaths = true}},
      {{"-mct"}, {.expandMacros = false, .confirm = true, .searchDisk = false}},
      {{"-", "+", "%"}, {}},
      {{"+R", "-R"}, {.attrRequired = ATTR_READONLY, .attrForbidden = ATTR_READONLY}},
      {{"-RHSDA"}, {.attrForbidden = ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY | ATTR_ARCHIVE}},
      {{"+HS"}, {.attrRequired = ATTR_HIDDEN | ATTR_SYSTEM}},
      // E takes the rest of its word, and only that.
      {{"+HE"}, {.attrRequired = ATTR_HIDDEN, .eaCondition = EaCondition::kRequired}},
      {{"+EH"}, {.eaCondition = EaCondition::kRequired, .eaPattern = "H"}},
      {{"+E.[!LI]*", "-E*icon*"}, {.eaCondition = EaCondition::kForbidden, .eaPattern = "*icon*"}},
      {{"-E", "x"}, {.eaCondition = EaCondition::kForbidden}},
  };
  // Parse takes its words by value, so the blanking done by the parser does not reach the table
  // and the failure message still prints the words as given.
  for (const FlagCase& c : cases) EXPECT_EQ(FlagsOf(Parse(c.words)), c.expected) << ::testing::PrintToString(c.words);
}

#pragma GCC diagnostic pop

// Words the parser takes become empty strings and are not erased, so the positions of the command
// words hold. The separator word loses only its colon: ":echo" becomes "echo", and a lone ":"
// becomes "". What follows it stays untouched, even "-z", which would be an error before it.
TEST_F(OptionParserTest, BlanksWhatItTakesAndStopsAtTheSeparator) {
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"-q", "a", ":echo", "%f"}, {"", "", "echo", "%f"}},
      {{"-o", "-", ":", "-z"}, {"", "", "", "-z"}},
      {{"a", "b"}, {"", ""}},
      // -x takes even the separator as its name: no command is left.
      {{"-x", ":", "echo"}, {"", "", ""}},
  };
  for (const auto& [given, after] : cases) {
    // ParseWords needs a vector it may change, so the const table entry is copied. `given` stays
    // whole for the failure message.
    std::vector<std::string> words = given;
    std::vector<std::string> expected = after;
    expected.insert(expected.begin(), "cmdall");
    ParseWords(words);
    EXPECT_EQ(words, expected) << ::testing::PrintToString(given);
  }
}

// A help request leaves the parser as an exception, which ends the parse at that letter. "-qh-"
// shows that help also works after other letters in a word and that the '-' behind it still turns
// the pager off.
TEST_F(OptionParserTest, EndsWithTheLongHelp) {
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"-?"}, true},
      {{"-h"}, true},
      // A '-' after the letter keeps the help out of the pager; the parse
      // ends there, so the z is never read.
      {{"-?-", "-z"}, false},
      {{"-qh-"}, false},
  };
  for (const auto& [words, pager] : cases) {
    // A request for help is no error.
    std::optional<HelpRequest> request;
    // Only HelpRequest is caught. An ordinary parse error would escape and fail the test, so help
    // that turned into an error cannot pass unnoticed.
    try {
      Parse(words);
    } catch (const HelpRequest& thrown) {
      // The copy keeps the request after the handler ends; an empty optional then means that
      // nothing was thrown.
      request = thrown;
    }
    // This must be an ASSERT, as the lines below dereference the optional. A failure here leaves
    // the whole test, so the cases after it are not tried.
    ASSERT_TRUE(request) << ::testing::PrintToString(words);
    EXPECT_EQ(request->help.pager, pager) << ::testing::PrintToString(words);
    EXPECT_TRUE(request->help.macros) << ::testing::PrintToString(words);
    EXPECT_TRUE(request->help.returnCodes) << ::testing::PrintToString(words);
  }
}

struct ListCase {
  std::vector<std::string> words;
  NameList targets;
  NameList excludes;
  std::vector<std::string> settings;
};

// Reduces the settings to their texts in the order given. The expand flag is dropped here and has
// its own test.
std::vector<std::string> SettingTexts(const RunSettings& settings) {
  std::vector<std::string> texts;
  for (const EnvSetting& setting : settings.envSettings) texts.push_back(setting.text);
  return texts;
}

// "-x" and "-e" redirect the free words that follow until another option or a lone "-" returns to
// targets. The first word after "-x" is its argument whatever it looks like, so "-x" "-" excludes
// a file named "-". An '@' after the letter takes one name literally: in "-x@" "@foo" "@names" the
// first is a name and the second is read as a list. A list file met in "-e" mode adds targets, not
// settings.
TEST_F(OptionParserTest, SendsFreeWordsToTheListOfTheMode) {
  // The spaces around n2 are there to be trimmed: the cases expect plain "n2".
  system_.files["names"] = "n1\n n2 \n";
  const std::string names = "@names";
  const ListCase cases[] = {
      {{"a", "-x", "b", "c", "-qq", "d"}, {"a", "d"}, {"b", "c"}, {}},
      {{"-x", "*.Z", "-", "d"}, {"d"}, {"*.Z"}, {}},
      {{"-x", "-"}, {}, {"-"}, {}},
      {{"-xa", "b"}, {}, {"a", "b"}, {}},
      {{"-x", "-x", "a"}, {}, {"-x", "a"}, {}},
      {{"-@", "@abc", "-@", "-foo"}, {"@abc", "-foo"}, {}, {}},
      {{"-@:foo"}, {":foo"}, {}, {}},
      {{"-e", "A=1", "B=2", "-", "t"}, {"t"}, {}, {"A=1", "B=2"}},
      {{"-eA=1", "-e-B=2"}, {}, {}, {"A=1", "B=2"}},
      {{"-x@", "@foo", names}, {}, {"@foo", "n1", "n2"}, {}},
      {{"-x@bar"}, {}, {"bar"}, {}},
      {{"-x", names}, {}, {"n1", "n2"}, {}},
      {{"-e", "A=1", names}, {"n1", "n2"}, {}, {"A=1"}},
      {{names, "-x", "z"}, {"n1", "n2"}, {"z"}, {}},
      {{"", "-x", ""}, {""}, {""}, {}},
  };
  for (const ListCase& c : cases) {
    RunSettings settings = Parse(c.words);
    EXPECT_EQ(settings.targets, c.targets) << ::testing::PrintToString(c.words);
    EXPECT_EQ(settings.excludes, c.excludes) << ::testing::PrintToString(c.words);
    EXPECT_EQ(SettingTexts(settings), c.settings) << ::testing::PrintToString(c.words);
    // In this table a target was given exactly when the list is not empty. The two differ for a
    // list file without names, which AnEmptyListFileStillGivesTargets covers.
    EXPECT_EQ(settings.targetsGiven, !c.targets.empty()) << ::testing::PrintToString(c.words);
  }
}

// Zero counts as no number: "-j0" gives the same 3 as a bare "-j", while leaving the option out
// gives 1. When the option is repeated the last one holds, so "-j12" "-j2" ends at 2.
TEST_F(OptionParserTest, ReadsTheNumberOfJobsAttached) {
  struct Case {
    std::vector<std::string> words;
    int jobs;
    std::vector<std::string> targets;
  };
  const Case cases[] = {
      {{"a"}, 1, {"a"}},
      {{"-j8"}, 8, {}},
      {{"-j"}, 3, {}},
      {{"-j0"}, 3, {}},
      {{"-j12", "-j2"}, 2, {}},
      // The next word is never the number.
      {{"-j", "8"}, 3, {"8"}},
  };
  for (const Case& c : cases) {
    RunSettings settings = Parse(c.words);
    EXPECT_EQ(settings.jobs, c.jobs) << ::testing::PrintToString(c.words);
    EXPECT_EQ(settings.targets, c.targets) << ::testing::PrintToString(c.words);
  }
  // The number ends at the first character that is no digit, and the rest of the word is read as
  // further letters: 8 jobs, then r, then q.
  RunSettings combined = Parse({"-j8rq"});
  EXPECT_EQ(combined.jobs, 8);
  EXPECT_EQ(combined.recursion, Recursion::kFilesFirst);
  EXPECT_EQ(combined.quietLevel, QuietLevel::kTotals);
}

// Whether batches are on and how large they may be are separate fields. A limit of 0 means no
// limit of its own, so "-b" and "-b0" agree, and a later bare "-b" takes back the 500 of "-b500".
// A number that is too large is cut to 2147483647 and not refused.
TEST_F(OptionParserTest, ReadsTheBatchSizeAttached) {
  struct Case {
    std::vector<std::string> words;
    bool batches;
    std::size_t limit;
    std::vector<std::string> targets;
  };
  const Case cases[] = {
      {{"a"}, false, 0, {"a"}},
      {{"-b"}, true, 0, {}},
      {{"-b0"}, true, 0, {}},
      {{"-b500"}, true, 500, {}},
      {{"-b500", "-b"}, true, 0, {}},
      // More than any list holds is as many as fit.
      {{"-b99999999999999"}, true, 2147483647, {}},
      // The next word is never the number.
      {{"-b", "8"}, true, 0, {"8"}},
  };
  for (const Case& c : cases) {
    RunSettings settings = Parse(c.words);
    EXPECT_EQ(settings.batches, c.batches) << ::testing::PrintToString(c.words);
    EXPECT_EQ(settings.batchLimit, c.limit) << ::testing::PrintToString(c.words);
    EXPECT_EQ(settings.targets, c.targets) << ::testing::PrintToString(c.words);
  }
  RunSettings combined = Parse({"-b20rj4"});
  EXPECT_EQ(combined.batchLimit, 20u);
  EXPECT_EQ(combined.recursion, Recursion::kFilesFirst);
  EXPECT_EQ(combined.jobs, 4);
}

// The order inside the word is r, an optional '-', then the depth: "-r-3" is directories first,
// three levels. Depth 0 turns recursion off, whichever order was asked for. A later plain "-r"
// also resets the depth, so "-r2" "-r" is unlimited again.
TEST_F(OptionParserTest, ReadsTheWalkControls) {
  // The largest size_t stands for no depth limit, so a walk can compare its depth with the limit
  // without a special case.
  constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();
  struct Case {
    std::vector<std::string> words;
    Recursion recursion;
    std::size_t depthLimit;
    std::vector<std::string> targets;
  };
  const Case cases[] = {
      {{"-r"}, Recursion::kFilesFirst, kAll, {}},
      {{"-r2"}, Recursion::kFilesFirst, 2, {}},
      {{"-r-3"}, Recursion::kDirectoriesFirst, 3, {}},
      {{"-r0"}, Recursion::kNone, 0, {}},
      {{"-r-0"}, Recursion::kNone, 0, {}},
      {{"-r12q"}, Recursion::kFilesFirst, 12, {}},
      {{"-r2", "-r"}, Recursion::kFilesFirst, kAll, {}},
      // The next word is never the depth.
      {{"-r", "2"}, Recursion::kFilesFirst, kAll, {"2"}},
  };
  for (const Case& c : cases) {
    RunSettings settings = Parse(c.words);
    EXPECT_EQ(settings.recursion, c.recursion) << ::testing::PrintToString(c.words);
    EXPECT_EQ(settings.depthLimit, c.depthLimit) << ::testing::PrintToString(c.words);
    EXPECT_EQ(settings.targets, c.targets) << ::testing::PrintToString(c.words);
  }
  EXPECT_TRUE(Parse({"-rM"}).oneFileSystem);
  EXPECT_FALSE(Parse({"-r"}).oneFileSystem);

  // Prune names are a list like the exclude names, kept as typed.
  system_.files["prunes"] = ".git\n node_modules \n";
  // This local type hides the ListCase of the enclosing namespace for the rest of the test; it has
  // prune names where the other has excludes and settings.
  struct ListCase {
    std::vector<std::string> words;
    std::vector<std::string> targets;
    std::vector<std::string> prunes;
  };
  const ListCase lists[] = {
      {{"a", "-X", ".git", "build", "-qq", "b"}, {"a", "b"}, {".git", "build"}},
      {{"-X.git", "-", "b"}, {"b"}, {".git"}},
      {{"-X", "@prunes", "*.o"}, {}, {".git", "node_modules", "*.o"}},
      {{"-X", "x", "@prunes"}, {}, {"x", ".git", "node_modules"}},
      {{"-X@", "@prunes"}, {}, {"@prunes"}},
      {{"-x", "a", "-X", "b"}, {}, {"b"}},
  };
  // The prune list follows the same rules as the exclude list: it ends at an option or a lone "-",
  // reads list files, and takes one literal name after "-X@". The last case shows that "-x" names
  // do not leak into it.
  for (const ListCase& c : lists) {
    RunSettings settings = Parse(c.words);
    EXPECT_EQ(settings.targets, c.targets) << ::testing::PrintToString(c.words);
    EXPECT_EQ(settings.pruneNames, c.prunes) << ::testing::PrintToString(c.words);
  }
  // Both kinds of separator are refused, inside a name and at its start. In the second case "ok"
  // passes and "a\b" fails, so the check covers later words of the list and not just the argument
  // of "-X".
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"-X", "a/b"}, {"-X", "ok", "a\\b"}, {"-X", "/abs"}}) {
    FatalError error = ThrownError([&] { Parse(words); });
    EXPECT_EQ(error.code(), ReturnCode::kCommandSwitch) << ::testing::PrintToString(words);
    // Only a fixed part of the message is searched for, so the rest of its wording is free to
    // change without breaking this test.
    EXPECT_NE(error.message().value_or("").find("a prune name is one name"), std::string::npos)
        << ::testing::PrintToString(words);
  }
  FatalError missing = ThrownError([&] { Parse({"-X"}); });
  EXPECT_EQ(missing.message().value_or("<none>"), "-X Missing argument!");
}

// "-0" affects only the list files named after it: "@lines" is still trimmed and unquoted to "a b"
// and "q", while the names from "@nul" keep their spaces and quotes. They are also marked as
// exact, so "*.c" from the file is a plain name but "t*" from the command line is not.
TEST_F(OptionParserTest, NulSeparatesTheListFilesAfterIt) {
  system_.files["lines"] = " a b \n\"q\"\n";
  // The two NULs in a row enclose an empty name, which the expected lists leave out. The last
  // name, A.C, has no NUL behind it once the terminator is cut off, so an unfinished last entry is
  // covered as well.
  const char nulNames[] = " a b \0\"q\"\0\0x\\y/z\0*.c\0A.C";
  // The length has to be passed: built from the bare pointer, the string would end at the first
  // NUL and hold only the first name. The 1 taken off is the terminator that the compiler adds to
  // the literal.
  system_.files["nul"] = std::string(nulNames, sizeof nulNames - 1);
  system_.files["long"] = std::string(2000, 'n') + '\0';
  RunSettings settings = Parse({"@lines", "-0", "@nul", "t*", "-x", "@nul"});
  // A name with a '/' gets the current directory in front, but its backslash stays, as it is part
  // of the name in a NUL-separated list. Names without a '/' are left as they are.
  EXPECT_EQ(settings.targets, (NameList{"a b", "q", " a b ", "\"q\"", "/work/x\\y/z", "*.c", "A.C", "t*"}));
  // These are indexes into `targets`: 0 and 1 came from "@lines", 2 to 6 from "@nul", and 7 is the
  // typed "t*". They hold only as long as the order of the targets does not change.
  EXPECT_EQ(settings.exactTargets, (std::vector<std::size_t>{2, 3, 4, 5, 6}));
  EXPECT_EQ(settings.excludes, (NameList{" a b ", "\"q\"", "/work/x\\y/z", "*.c", "A.C"}));
  EXPECT_TRUE(settings.nulLineEnds);
  EXPECT_FALSE(Parse({"@lines"}).nulLineEnds);
  // No length split; -t keeps every name as read.
  EXPECT_EQ(Parse({"-0", "@long"}).targets, NameList{std::string(2000, 'n')});
  // With "-t" the name x\y/z stays relative, where the parse above made it /work/x\y/z.
  EXPECT_EQ(Parse({"-t0", "@nul"}).targets, (NameList{" a b ", "\"q\"", "x\\y/z", "*.c", "A.C"}));
}

// A caller must be able to tell "no target was named" from "the named list was empty", since the
// first still runs the command once and the second runs nothing. As an exclude list, the same file
// does not count as giving targets.
TEST_F(OptionParserTest, AnEmptyListFileStillGivesTargets) {
  system_.files["empty"] = "\n  \n";
  RunSettings settings = Parse({"@empty"});
  EXPECT_TRUE(settings.targets.empty());
  EXPECT_TRUE(settings.targetsGiven);
  EXPECT_FALSE(Parse({"-x", "@empty"}).targetsGiven);
}

// The flag in force is stored when a setting is read, so a later change does not reach back. C=3
// is a free word that follows "-e-" B=2 and takes its 0, and the next plain "-e" switches back to
// 1 for D=4.
TEST_F(OptionParserTest, CopiesTheExpandFlagIntoEachSetting) {
  RunSettings settings = Parse({"-e", "A=1", "-e-", "B=2", "C=3", "-e", "D=4"});
  std::vector<int> flags;
  for (const EnvSetting& setting : settings.envSettings) flags.push_back(setting.expand);
  EXPECT_EQ(flags, (std::vector<int>{1, 0, 0, 1}));
}

// Units are powers of 1024, in either case and with an optional B: 100k is 100 * 1024 = 102400. A
// fraction is read but dropped, so 1.5M equals 1M. Overflow gives the largest value instead of
// wrapping, also when only the multiplication overflows: 9000000000000 fits in 64 bits, but times
// 1048576 it does not.
TEST_F(OptionParserTest, ReadsSizes) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::pair<const char*, std::int64_t> cases[] = {
      {"100", 100},
      {"100B", 100},
      {"100k", 102400},
      {"100KB", 102400},
      {"1M", 1048576},
      {"1mb", 1048576},
      {"1.5M", 1048576},
      {"1G", 1073741824},
      {"3gb", 3221225472},
      {"0", 0},
      {" \t12", 12},
      {"+7", 7},
      {"-5k", -5120},
      {"3000m", 3145728000},
      {"99999999999999999999", kMax},
      {"9000000000000m", kMax},
      {"9000000000g", kMax},
  };
  for (const auto& [argument, bytes] : cases) {
    // One parse covers both spellings: the minimum takes its argument from the next word, the
    // maximum has it attached. Both must come to the same number of bytes.
    RunSettings settings = Parse({"+B", argument, std::string("-B") + argument});
    EXPECT_EQ(settings.minSize, bytes) << argument;
    EXPECT_EQ(settings.maxSize, bytes) << argument;
  }
}

// A size needs a digit before its unit, and nothing may follow the unit but a B: "1KiB" and "5Kx"
// fail after the K, "kb5" at its start. T is not a known unit.
TEST_F(OptionParserTest, RefusesSizesWithoutDigitsOrWithAnotherUnit) {
  for (const char* argument : {"K", "b", "abc", "-", "1KiB", "10x", "5Kx", "2T", "1.5q", "kb5"}) {
    for (const char* sign : {"+", "-"}) {
      try {
        Parse({std::string(sign) + "B" + argument});
        ADD_FAILURE() << sign << "B" << argument << " was accepted";
      } catch (const FatalError& error) {
        EXPECT_EQ(error.code(), ReturnCode::kCommandSwitch) << argument;
        // The message names the option with its sign and not the faulty argument, so it is the
        // same for all arguments of one sign.
        EXPECT_EQ(error.message().value_or("<none>"), std::string(sign) + "B Wrong argument!") << argument;
      }
    }
  }
}

/// The three time rows of the settings.
enum TimeRow { kModified, kAccessed, kCreated };

struct TimeCase {
  std::vector<std::string> words;
  TimeRow row;
  bool after;
  const char* expected;
};

// The letters a, c and m after T choose the row, unless they begin the name of a month: "+Ta95" is
// an access time, but "+Tapr" is a modification time in April. Parts left out come from today,
// which makes that 1996-Apr-20. A number with '+' counts days back, so "+60" from Nov-20 is
// Sep-21, while "-12" is day 12 of the month. Of two limits for the same row and side, the later
// one holds.
TEST_F(OptionParserTest, ChoosesTheTimeRowByTheLetterAfterT) {
  const TimeCase cases[] = {
      {{"+TAug-12"}, kModified, true, "1996-Aug-12 00:00:00"},
      {{"+Taug-12"}, kModified, true, "1996-Aug-12 00:00:00"},
      {{"+Tapr"}, kModified, true, "1996-Apr-20 00:00:00"},
      {{"+Ta95"}, kAccessed, true, "1995-Nov-20 00:00:00"},
      {{"-Ta", "1:2"}, kAccessed, false, "1996-Nov-20 01:02:00"},
      {{"+Tc", "95"}, kCreated, true, "1995-Nov-20 00:00:00"},
      {{"-Tc8-12"}, kCreated, false, "1996-Aug-12 00:00:00"},
      {{"-Tm95"}, kModified, false, "1995-Nov-20 00:00:00"},
      {{"-TMAY"}, kModified, false, "1996-May-20 00:00:00"},
      {{"+Tmar"}, kModified, true, "1996-Mar-20 00:00:00"},
      {{"+T", "+60"}, kModified, true, "1996-Sep-21 00:00:00"},
      {{"+T", "-12"}, kModified, true, "1996-Nov-12 00:00:00"},
      {{"+Tm1", "+Tm2"}, kModified, true, "1996-Nov-02 00:00:00"},
  };
  for (const TimeCase& c : cases) {
    RunSettings settings = Parse(c.words);
    // The order must match TimeRow, because its values are compared with the index into this
    // array.
    const TimeLimit* rows[] = {&settings.modified, &settings.accessed, &settings.created};
    for (int row = 0; row < 3; ++row) {
      for (bool after : {true, false}) {
        // Each case looks at all six limits, three rows with two sides each. The five that were
        // not asked for must still be 0, so a limit stored in the wrong row or on the wrong side
        // fails.
        std::uint32_t value = after ? rows[row]->after : rows[row]->before;
        if (row == c.row && after == c.after)
          EXPECT_EQ(FormatLocalTime(value, "%Y-%b-%d %T"), c.expected) << ::testing::PrintToString(c.words);
        else
          EXPECT_EQ(value, 0u) << ::testing::PrintToString(c.words) << " row " << row << " after " << after;
      }
    }
  }
}

// One q does not silence the echo, two do, and only for options further right, because the text is
// written while the words are read. Sizes are echoed in bytes, so "-B2k" shows 2048.
TEST_F(OptionParserTest, EchoesLimitsUnlessSilent) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-q", "+T97-Mar-1"}, "Modified AFTER: 1997-Mar-01 Sat 00:00:00\n"},
      {{"-Tc", "97-3-1;12:5", "-B2k"}, "Created BEFORE: 1997-Mar-01 Sat 12:05:00\nMaximum size = 2048\n"},
      {{"-qq", "+T97-Mar-1", "+B1k"}, ""},
      // Only what comes after -qq is silenced.
      {{"+B1k", "-qq", "-T97-Mar-1"}, "Minimum size = 1024\n"},
  };
  for (const auto& [words, echoed] : cases) {
    // The fake appends to this text on each parse, so without the reset a case would also see the
    // echoes of the cases before it.
    system_.echoed.clear();
    Parse(words);
    EXPECT_EQ(system_.echoed, echoed) << ::testing::PrintToString(words);
  }
}

// Times are unsigned seconds since 1970, which cannot hold a day in 1969. The label is already
// written when the conversion fails, so the parser ends that line before it throws, and the error
// text starts on a line of its own. Under "-qq" there is no label and no line end either.
TEST_F(OptionParserTest, EndsTheEchoOfATimeThatCannotBeRepresented) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-q", "+T1969"}, "Modified AFTER: \n"},
      {{"-qq", "+T1969"}, ""},
  };
  for (const auto& [words, echoed] : cases) {
    system_.echoed.clear();
    FatalError error = ThrownError([&] { Parse(words); });
    EXPECT_EQ(error.code(), ReturnCode::kCommandSwitch) << ::testing::PrintToString(words);
    EXPECT_EQ(error.message().value_or("<none>"), "+T Wrong argument!") << ::testing::PrintToString(words);
    EXPECT_EQ(system_.echoed, echoed) << ::testing::PrintToString(words);
  }
}

// Names with a '/' and the output name become full paths as they are read, so a later "-C" cannot
// redirect them. "a/x" is fixed under /work, "b/y" and "out" under /work/sub/deeper, and "c/z" one
// level further down. The second "-C" is relative to where the first one led, and its argument may
// use backslashes.
TEST_F(OptionParserTest, ChangesDirectoryWhileParsing) {
  system_.directories.insert({"/work/sub", "/work/sub/deeper", "/work/sub/deeper/sub"});
  RunSettings settings = Parse({"a/x", "-C", "sub\\deeper\\", "b/y", "-o", "out", "-Csub", "c/z"});
  EXPECT_EQ(settings.targets, (NameList{"/work/a/x", "/work/sub/deeper/b/y", "/work/sub/deeper/sub/c/z"}));
  EXPECT_EQ(settings.outputName, "/work/sub/deeper/out");
  EXPECT_EQ(system_.currentDirectory, "/work/sub/deeper/sub");
}

// Dots and backslashes are resolved against the current directory, and an attached "-x" is a file
// name, not an option. The longest case is 6 characters of "/work/" plus 4089, which makes 4095:
// with the terminator that fills the 4096 bytes Linux allows for a path.
TEST_F(OptionParserTest, MakesTheOutputNameAFullPath) {
  system_.directories.insert("/work/sub");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-o", "out.txt"}, "/work/out.txt"},
      {{"-o-x"}, "/work/-x"},
      {{"-o", "sub\\..\\sub/o"}, "/work/sub/o"},
      {{"-o", "/work/sub/o"}, "/work/sub/o"},
      {{"-o", "/o"}, "/o"},
      // The longest full path the system accepts.
      {{"-o", std::string(4089, 'n')}, "/work/" + std::string(4089, 'n')},
  };
  for (const auto& [words, fullPath] : cases) {
    RunSettings settings = Parse(words);
    EXPECT_EQ(settings.outputName, fullPath) << ::testing::PrintToString(words);
    EXPECT_FALSE(settings.outputToStdout);
    EXPECT_TRUE(settings.outputOnly);
  }
  // Only a lone "-" means standard output. The name stays empty then, so code that opens the
  // output has to look at the flag first.
  RunSettings toStdout = Parse({"-o", "-"});
  EXPECT_TRUE(toStdout.outputToStdout);
  EXPECT_TRUE(toStdout.outputOnly);
  EXPECT_EQ(toStdout.outputName, "");
}

// Links in the directory part are followed, so a name given through "link" comes back under "sub".
// The output file itself need not exist; only its directory has to.
TEST(OptionParserRealSystemTest, ResolvesTheOutputDirectoryOnDisk) {
  TempDir temp;
  std::filesystem::create_directories(temp / "sub");
  std::filesystem::create_directory_symlink(temp / "sub", temp / "link");
  WriteFile(temp / "file", "");
  EchoCapturingParserSystem system;
  std::vector<std::string> words{"cmdall", "-o", temp / "link/o"};
  EXPECT_EQ(ParseOptions(words, system).outputName, temp / "sub/o");
  // A file in the place of the directory, or a missing directory, is no
  // place for the output: the report names it and says why.
  for (const auto& [name, reason] : {std::pair{temp / "file/out", "Not a directory"},
                                     std::pair{temp / "missing/out", "No such file or directory"}}) {
    // The words are filled in again for each parse, because the previous one has blanked them.
    words = {"cmdall", "-o", name};
    FatalError error = ThrownError([&] { ParseOptions(words, system); });
    EXPECT_EQ(error.code(), ReturnCode::kName) << name;
    EXPECT_EQ(error.message().value_or("<none>"), "in -o: " + name + ": " + reason) << name;
  }
}

// The reasons for the failures come from the fake: for "file/out" it reports a missing entry,
// where a real disk says "Not a directory". With 4090 characters the full path reaches 4096, one
// more than the longest accepted name, and the message quotes the name as typed, without /work. An
// empty name adds neither name nor reason.
TEST_F(OptionParserTest, ReportsWhatTheSystemRefuses) {
  system_.files["locked"] = "";
  system_.unreadableFiles.insert("locked");
  system_.files["file"] = "";
  struct ErrorCase {
    std::vector<std::string> words;
    ReturnCode code;
    std::string message;
  };
  // The designed text, then the name and the system's reason.
  const ErrorCase cases[] = {
      {{"-C", "missing"}, ReturnCode::kExecution, "Unable to change dir: missing: No such file or directory"},
      {{"-o", "missing/out"}, ReturnCode::kName, "in -o: missing/out: No such file or directory"},
      {{"-o", "file/out"}, ReturnCode::kName, "in -o: file/out: No such file or directory"},
      {{"-o", ""}, ReturnCode::kName, "in -o"},
      {{"-o", std::string(4090, 'n')},
       ReturnCode::kName,
       "in -o: " + std::string(4090, 'n') + ": File name too long"},
      {{"@"}, ReturnCode::kOpen, "List file name was not given!"},
      {{"@missing"}, ReturnCode::kOpen, "missing: No such file or directory"},
      {{"-x", "@missing"}, ReturnCode::kOpen, "missing: No such file or directory"},
      {{"@locked"}, ReturnCode::kRead, "locked: Is a directory"},
  };
  for (const ErrorCase& c : cases) {
    FatalError error = ThrownError([&] { Parse(c.words); });
    EXPECT_EQ(error.code(), c.code) << ::testing::PrintToString(c.words);
    EXPECT_EQ(error.message().value_or("<none>"), c.message) << ::testing::PrintToString(c.words);
  }
  // A refused "-C" must leave the directory as it was. The cases share one system, so a partial
  // change would also shift the relative names of the cases after it.
  EXPECT_EQ(system_.currentDirectory, "/work");
}

TEST_F(OptionParserTest, ReachesTheSystemOnlyThroughTheOneItIsGiven) {
  // A real list file and a directory only the fake knows, under one name:
  // what the parser reads and where it goes shows which system it asked.
  TempDir temp;
  // The disk and the fake hold different text under this same path, so the targets reveal which of
  // the two was read.
  WriteFile(temp / "list", "from the disk\n");
  const std::string onlyInFake = temp / "only-in-the-fake";
  system_.files[temp / "list"] = "from the fake\nsub\\b\n";
  system_.directories.insert(onlyInFake);
  const std::optional<std::string> realDirectory = CurrentDirectory();

  ::testing::internal::CaptureStdout();
  // The order matters: "-C" comes first, so the list entry sub\b and the output name are completed
  // with the new directory. The path of the list is absolute and is found from anywhere. "+T" "+1"
  // is one day before the fake's today, Nov-19.
  RunSettings settings = Parse({"-C", onlyInFake, "@" + temp / "list", "-o", "out", "+B1k", "+T", "+1"});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  EXPECT_EQ(settings.targets, (NameList{"from the fake", onlyInFake + "/sub/b"}));
  EXPECT_EQ(settings.outputName, onlyInFake + "/out");
  EXPECT_EQ(system_.currentDirectory, onlyInFake);
  // The directory of the test process must not have moved. If it had, the parser would have called
  // the real system past the fake.
  EXPECT_EQ(CurrentDirectory(), realDirectory);
  // The echoes and the relative date come from the fake as well.
  EXPECT_EQ(system_.echoed, "Minimum size = 1024\nModified AFTER: 1996-Nov-19 Tue 00:00:00\n");
}

// End to end: the messages and exit codes of the binary.

struct ErrorCase {
  std::vector<std::string> args;
  int status;
  std::string err;
};

// The directory is set for the child process only, so relative names in `args` refer to `dir`
// while the test itself stays where it is.
RunResult RunIn(const TempDir& dir, const std::vector<std::string>& args) {
  RunOptions options;
  options.cwd = dir.path();
  return RunBinary(args, options);
}

// Builds the complete error output for exit status 1, with the blank line in front, since the
// tests compare the whole text and not just a part.
std::string Switch(const std::string& message) {
  return "\n**ERROR 1 - COMMAND/SWITCH (-? for help): " + message + "\n";
}

// An unknown letter is reported with the rest of its word, so "-qz5" gives "z5", and it wins over
// a "-?" further right. The separator does not count as an argument for "-C", "-B" or "-T". The
// year 2107 fails because 32-bit seconds end in 2106. "/tmp" passes the parser, as its parent
// directory exists, and fails only when it is opened, hence status 2 and not 6.
TEST(OptionParserBinaryTest, ReportsBadOptions) {
  TempDir temp;
  std::filesystem::create_directories(temp / "dir");
  WriteFile(temp / "file", "");
  const ErrorCase cases[] = {
      {{"-z", ":", "x"}, 1, Switch("z")},
      {{"-qz5", ":", "x"}, 1, Switch("z5")},
      {{"-Q-", ":", "x"}, 1, Switch("-")},
      {{"+h", ":", "x"}, 1, Switch("h")},
      {{"+r", ":", "x"}, 1, Switch("r")},
      {{"%lq", ":", "x"}, 1, Switch("q")},
      {{"-z", "-?"}, 1, Switch("z")},
      {{"-C"}, 1, Switch("-C Missing argument!")},
      {{"-C", ":x"}, 1, Switch("-C Missing argument!")},
      {{"-e"}, 1, Switch("-e Missing argument!")},
      {{"-e-", ":"}, 1, Switch("-e Missing argument!")},
      {{"-o"}, 1, Switch("-o Missing argument!")},
      {{"-x"}, 1, Switch("-x Missing argument!")},
      {{"-@", ":foo"}, 1, Switch("-@ Missing argument!")},
      {{"-B", ":", "x"}, 1, Switch("-B Missing argument!")},
      {{"+B"}, 1, Switch("+B Missing argument!")},
      {{"-T", ":", "x"}, 1, Switch("-T Missing argument!")},
      {{"-qq", "+Tc"}, 1, Switch("+T Missing argument!")},
      {{"-qq", "+T1969", ":", "x"}, 1, Switch("+T Wrong argument!")},
      {{"-qq", "-T2107", ":", "x"}, 1, Switch("-T Wrong argument!")},
      {{"-qq", "+T1-2-3-4", ":", "x"}, 1, Switch("Invalid date/time!")},
      {{"-qq", "+Tap", ":", "x"}, 1, Switch("Invalid date/time!")},
      {{"-e", "NOVALUE", ":", "x"}, 1, Switch("-e setting without '=': NOVALUE")},
      {{"-e", "A=1", "*.c", ":", "x"}, 1, Switch("-e setting without '=': *.c")},
      {{"-C", "missing", ":", "x"}, 7,
       "\n**ERROR 7 - Execution: Unable to change dir: missing: No such file or directory\n"},
      {{"-Cdir/missing", ":", "x"}, 7,
       "\n**ERROR 7 - Execution: Unable to change dir: dir/missing: No such file or directory\n"},
      {{"-C", "/nope", ":", "x"}, 7,
       "\n**ERROR 7 - Execution: Unable to change dir: /nope: No such file or directory\n"},
      {{"-o", "missing/out", ":", "x"}, 6, "\n**ERROR 6 - NAME: in -o: missing/out: No such file or directory\n"},
      {{"-o", "/no/such/dir/x", ":", "x"}, 6,
       "\n**ERROR 6 - NAME: in -o: /no/such/dir/x: No such file or directory\n"},
      {{"-o", "", ":", "x"}, 6, "\n**ERROR 6 - NAME: in -o\n"},
      {{"-o", "file/out", ":", "x"}, 6, "\n**ERROR 6 - NAME: in -o: file/out: Not a directory\n"},
      {{"-qq", "-o", "/tmp", ":", "x"}, 2, "\n**ERROR 2 - OPEN: /tmp: Is a directory\n"},
      {{"@", ":", "x"}, 2, "\n**ERROR 2 - OPEN: List file name was not given!\n"},
      {{"-x", "@", ":", "x"}, 2, "\n**ERROR 2 - OPEN: List file name was not given!\n"},
      {{"@missing", ":", "x"}, 2, "\n**ERROR 2 - OPEN: missing: No such file or directory\n"},
      {{"@.", ":", "x"}, 3, "\n**ERROR 3 - READ: .: Is a directory\n"},
  };
  for (const ErrorCase& c : cases) {
    RunResult result = RunIn(temp, c.args);
    EXPECT_EQ(result.status, c.status) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.err, c.err) << ::testing::PrintToString(c.args);
  }
}

// Without arguments the program prints a short help and succeeds; it is no usage error. The long
// help is checked only by being longer, so its wording can change freely.
TEST(OptionParserBinaryTest, ShowsHelp) {
  TempDir temp;
  RunResult none = RunIn(temp, {});
  EXPECT_EQ(none.status, 0);
  EXPECT_NE(none.out, "");
  EXPECT_EQ(none.err, "");
  // The long help ends the parse: the z is never reported.
  RunResult help = RunIn(temp, {"-?-", "-z"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err.find("ERROR"), std::string::npos);
  EXPECT_GT(help.out.size(), none.out.size());
}

// The limits are echoed to the same stream as the listing, so they must come first in the output,
// ahead of what the run prints itself. They appear even with "-o" "-".
TEST(OptionParserBinaryTest, EchoesLimitsBeforeTheBanner) {
  TempDir temp;
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"+B", "1k"}, "Minimum size = 1024\n"},
      {{"-B2MB"}, "Maximum size = 2097152\n"},
      {{"+B3000m"}, "Minimum size = 3145728000\n"},
      {{"-q", "+B1k"}, "Minimum size = 1024\n"},
      {{"+T1997-Mar-1"}, "Modified AFTER: 1997-Mar-01 Sat 00:00:00\n"},
      {{"-Ta", "Aug-12-1997"}, "Accessed BEFORE: 1997-Aug-12 Tue 00:00:00\n"},
      {{"+Tc97-3-1;12:5"}, "Created AFTER: 1997-Mar-01 Sat 12:05:00\n"},
  };
  for (const auto& [options, echo] : cases) {
    std::vector<std::string> args{"-o", "-"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {":", "@x"});
    RunResult result = RunIn(temp, args);
    EXPECT_EQ(result.status, 0) << echo;
    // Comparing just the beginning proves the position of the echo without fixing the text of the
    // banner behind it. The listing line x is then searched for separately.
    EXPECT_EQ(result.out.substr(0, echo.size()), echo) << echo;
    EXPECT_NE(result.out.find("\nx\n"), std::string::npos) << echo;
  }
  // The echo happens while parsing: only a -q before it silences it.
  EXPECT_EQ(RunIn(temp, {"-qq", "+B1k", "+T1997-3-1", "-o", "-", ":", "@x"}).out, "x\n");
  // A "-qq" at this place comes too late for the echoes but still removes the banner, so exactly
  // these three lines remain.
  EXPECT_EQ(RunIn(temp, {"+B1k", "+T1997-3-1", "-qq", "-o", "-", ":", "@x"}).out,
            "Minimum size = 1024\nModified AFTER: 1997-Mar-01 Sat 00:00:00\nx\n");
}

// Without a target the command still runs once, with an empty %f, which gives the single line end
// of the last case. The list file shows the trimming, the skipped empty line and the removed
// quotes through the real program.
TEST(OptionParserBinaryTest, RunsOncePerTargetGiven) {
  TempDir temp;
  WriteFile(temp / "list", "  a b.txt \n\n\"c d.txt\"\n");
  WriteFile(temp / "empty", "\n   \n");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"a", "b"}, "a\nb\n"},
      {{"@list", "z"}, "a b.txt\nc d.txt\nz\n"},
      {{"-@", "-foo"}, "-foo\n"},
      // A list file without names gives targets all the same: nothing runs.
      {{"@empty"}, ""},
      {{}, "\n"},
  };
  for (const auto& [targets, out] : cases) {
    // "-t" turns off the search on disk. The targets here do not exist as files, and each is
    // passed on as typed.
    std::vector<std::string> args{"-qq", "-t", "-o", "-"};
    args.insert(args.end(), targets.begin(), targets.end());
    args.insert(args.end(), {":", "@%f"});
    RunResult result = RunIn(temp, args);
    EXPECT_EQ(result.status, 0) << out;
    EXPECT_EQ(result.out, out);
  }
}

// Under "-e-" the %f stays as text in B and C, while D, set after the plain "-e", gets the name of
// the target. The settings are reported in the order given, before the output of the command.
TEST(OptionParserBinaryTest, ExportsSettings) {
  TempDir temp;
  RunResult result = RunIn(temp, {"-e", "A=1", "-e-", "B=%f", "C=%f", "-e", "D=%f", "-t", "-o", "-", "n.c", ":", "@x"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find(" Exported: A=1\n Exported: B=%f\n Exported: C=%f\n Exported: D=n.c\nx\n"),
            std::string::npos)
      << result.out;
  // A variable set twice keeps its last value. The sh that the run starts expands $A itself, so
  // the 2 shows that the setting reached the environment of the command.
  RunResult shell = RunIn(temp, {"-qq", "-e", "A=1", "-e", "A=2", ":", "@sh", "-c", "echo $A"});
  EXPECT_EQ(shell.out, "2\n");
}

// Both the list file and the output are named after "-C", so both must be found in sub/deeper. The
// target line also shows that the list was read there, since no such file exists in the starting
// directory.
TEST(OptionParserBinaryTest, ChangesDirectoryBeforeReadingLaterNames) {
  TempDir temp;
  WriteFile(temp / "sub/deeper/list", "from list\n");
  RunResult result = RunIn(temp, {"-qq", "-C", "sub\\deeper", "-t", "-o", "out", "@list", ":", "@%f"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadFile(temp / "sub/deeper/out"), "from list\n");
  RunResult dashFile = RunIn(temp, {"-qq", "-o-x", ":", "@x"});
  EXPECT_EQ(dashFile.status, 0) << dashFile.err;
  EXPECT_EQ(ReadFile(temp / "-x"), "x\n");
}

}  // namespace
