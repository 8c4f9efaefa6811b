// Batches: which words of a command repeat, what a batch holds, and how a
// list the system refuses is split.

#include "dispatch/batch.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "command/shell_quoting.h"
#include "command/split_args.h"
#include "dispatch/batch_plan.h"
#include "platform/argument_limit.h"
#include "thrown_error.h"

namespace {

// Checks batching from plan to start: a command is split into words, those with a macro of the
// target repeat, targets are gathered while they fit the limits, and a refused list is split. Plan
// builds the input the planning tests share: via a shell, the text gets the prefix "sh -c " and
// prefixLength is 6, otherwise 0. The settings are parsed into a local list that command points
// to, so it must live until PlanBatches returns. The Batch tests follow a fixed order: Begin with
// a base, Add targets, take the words or the combined command, then Clear before the next Begin.
BatchPlan Plan(const std::string& userText, bool viaShell, std::vector<std::string> settings = {}) {
  BatchCommand command;
  command.prefixLength = viaShell ? std::string("sh -c ").size() : 0;
  command.text = (viaShell ? "sh -c " : "") + userText;
  std::vector<CommandTemplate> parsed;
  for (const std::string& setting : settings) parsed.push_back(ParseTemplate(setting, 0, command.rules));
  command.settingTexts = settings;
  command.settings = &parsed;
  return PlanBatches(command);
}

/// The words of the plan, a repeated one marked with '*'.
std::vector<std::string> Marked(const BatchPlan& plan) {
  std::vector<std::string> marked;
  // The mark is appended to the word's own text, so the literal word "%E*" shows as "%E**" when it
  // repeats.
  for (const BatchWord& word : plan.words) marked.push_back(word.text + (word.repeats ? "*" : ""));
  return marked;
}

TEST(BatchPlan, WordsThatHoldAMacroOfTheTargetRepeat) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"rm -f %r%f", {"rm", "-f", "%r%f*"}},
      {"cp %F /backup/", {"cp", "%F*", "/backup/"}},
      // Words are found as the argument split finds them: quotes group.
      {"echo \"a %f\" b", {"echo", "\"a %f\"*", "b"}},
      // Every macro of the target repeats; the user's own text does not.
      {"x %T %B %#x %w1 %E %E* %L %(HOME) %% %q", {"x", "%T*", "%B*", "%#x*", "%w1*", "%E*", "%E**", "%L*", "%(HOME)",
                                                 "%%", "%q"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Marked(Plan(c.text, false)), c.words) << c.text;
    // The expected words are the same through a shell: the "sh -c " prefix is not among the plan's
    // words.
    EXPECT_EQ(Marked(Plan(c.text, true)), c.words) << c.text;
  }
  // An escaped quote is part of its word.
  EXPECT_EQ(Marked(Plan("echo \\\"%f c", false)), (std::vector<std::string>{"echo", "\\\"%f*", "c"}));
}

TEST(BatchPlan, RefusesWhatHasNoBatchMeaningNamingThePart) {
  struct Case {
    const char* text;
    bool viaShell;
    std::vector<std::string> settings;
    const char* message;
  };
  // The shell cases turn on the blank inside a construct. "$(ls %f)" splits into "$(ls" and "%f)";
  // repeating the second for a and b would give "$(ls a) b)", where the first copy already closes
  // the substitution.
  const Case cases[] = {
      {"echo %f %20X", false, {}, "-b: a column macro has no meaning for a batch: %20X"},
      {"echo %20 X %f", false, {}, "-b: a column macro has no meaning for a batch: %20"},
      {"echo %f", false, {"A=1", "B=%n"}, "-b: a setting that inserts a part of the target has no meaning for a batch: B=%n"},
      // A repeated word that opens or closes what another word closes or opened.
      {"echo 'x %f'", true, {}, "-b: a word repeated for each target must be whole for the shell: %f'"},
      {"echo $(ls %f)", true, {}, "-b: a word repeated for each target must be whole for the shell: %f)"},
      {"echo `ls %f`", true, {}, "-b: a word repeated for each target must be whole for the shell: %f`"},
      {"echo $(basename %f)", true, {}, "-b: a word repeated for each target must be whole for the shell: %f)"},
      {"echo ${A:- %f}", true, {}, "-b: a word repeated for each target must be whole for the shell: %f}"},
      {"echo %f\\", true, {}, "-b: a word repeated for each target must be whole for the shell: %f\\"},
  };
  for (const Case& c : cases) {
    // Planning itself throws, before a target is known, so a command without a batch meaning is
    // refused with no start made.
    const FatalError error = ThrownError([&] { Plan(c.text, c.viaShell, c.settings); });
    EXPECT_EQ(error.code(), ReturnCode::kCommandSwitch) << c.text;
    EXPECT_EQ(error.message(), c.message) << c.text;
  }
  // Whole words: quoted alone, a substitution of its own, or a direct start
  // where no shell reads anything.
  for (const char* text : {"echo '%f'", "echo \"%f\" 'a b'", "echo $(basename%f) x", "echo 'x %f'"}) {
    // The last text is planned as a direct start, because through a shell it is one of the refused
    // cases above: its word "%f'" closes a quote that "'x" opened.
    bool viaShell = std::string(text) != "echo 'x %f'";
    EXPECT_NO_THROW(Plan(text, viaShell)) << text;
  }
  // A setting of the user's own text is exported for the whole batch.
  EXPECT_NO_THROW(Plan("echo %f", false, {"A=%(HOME)x"}));
}

TEST(WordRanges, FindTheWordsTheSplitMakes) {
  const std::string texts[] = {
      "a b", "  a\t\"b c\"  d\n", "a\\\"b c", "a\\\\\"b c\" d", "\"\" x", "e\\\\\\\"f g", "unclosed \"q r",
  };
  for (const std::string& text : texts) {
    std::vector<std::string> fromRanges;
    for (const WordRange& range : WordRanges(text))
      for (const std::string& word : _splitargs(text.substr(range.start, range.end - range.start)))
        fromRanges.push_back(word);
    // Splitting each range again must give the list that splitting the whole text gives.
    EXPECT_EQ(fromRanges, _splitargs(text)) << text;
    // The counts are compared too, because a range that wrongly spanned two words would still
    // yield the same list above.
    EXPECT_EQ(WordRanges(text).size(), _splitargs(text).size()) << text;
  }
}

TEST(ShellQuoting, AWholePartBeginsAndEndsOutsideEverything) {
  const std::string line = "echo 'a b' x $(y z) \"q\" `w` # c";
  auto whole = [&](std::string_view part) {
    // The last occurrence is taken so that "c" means the one after '#', not the one in "echo".
    std::size_t start = line.rfind(part);
    return IsWholeAt(line, start, start + part.size(), ShellSyntax::kPosix);
  };
  EXPECT_TRUE(whole("'a b'"));
  EXPECT_TRUE(whole("x"));
  EXPECT_TRUE(whole("$(y z)"));
  EXPECT_TRUE(whole("\"q\""));
  // A part fails at either edge: "'a" ends inside the quotes, while "b'" begins inside them.
  EXPECT_FALSE(whole("'a"));
  EXPECT_FALSE(whole("b'"));
  EXPECT_FALSE(whole("z)"));
  EXPECT_FALSE(whole("w`"));
  // This part holds no quote at all; it fails because it lies in a shell comment.
  EXPECT_FALSE(whole("c"));
}

Expansion Text(std::string text, std::vector<NameSpan> names = {}) { return Expansion{std::move(text), std::move(names)}; }

// The byte and character loads are given freely, whatever the name's length, so a test can reach
// one limit at a time; longestWord alone follows the name.
BatchTarget Target(const std::string& name, std::size_t bytes, std::size_t characters = 0) {
  BatchTarget target;
  target.name = name;
  target.copies.push_back(Text(name, {NameSpan{0, name.size()}}));
  target.bytes = bytes;
  target.characters = characters;
  target.longestWord = name.size();
  return target;
}

TEST(Batch, HoldsTargetsWhileTheyFit) {
  // A maxTargets of 0 sets no limit on the count, since targets are still accepted below.
  BatchLimits limits{.space = 100, .longestArgument = 30, .maxTargets = 0};
  Batch batch;
  BatchBase base;
  base.bytes = 40;
  base.characters = 10;
  batch.Begin(base);
  EXPECT_TRUE(batch.begun());
  // Both sums may reach their limit exactly: 40 + 60 = 100 bytes and 10 + 20 = 30 characters. One
  // more of either, as in the next two checks, is too much.
  EXPECT_TRUE(batch.Fits(Target("a", 60, 20), limits));
  EXPECT_FALSE(batch.Fits(Target("a", 61), limits));
  EXPECT_FALSE(batch.Fits(Target("a", 1, 21), limits));
  batch.Add(Target("a", 30, 10));
  batch.Add(Target("b", 30, 10));
  EXPECT_FALSE(batch.Fits(Target("c", 1, 1), limits));  // the shell line is full
  // FitsAlone reckons with the base but not with the targets held, so it tells whether a target
  // refused now could go into a fresh batch.
  EXPECT_TRUE(batch.FitsAlone(Target("c", 60, 20), limits));
  EXPECT_FALSE(batch.FitsAlone(Target("c", 61), limits));
  // One word longer than any argument does not fit at all.
  BatchTarget wide = Target(std::string(31, 'w'), 1);
  // Bytes are no obstacle here (40 + 1); the word's 31 characters exceed the longest argument of
  // 30.
  EXPECT_FALSE(batch.FitsAlone(wide, limits));
  // -bN.
  limits = BatchLimits{.space = 1000, .longestArgument = 1000, .maxTargets = 2};
  // The two targets held reach the count while the space of 1000 is far from used, so the count
  // alone makes the batch full.
  EXPECT_TRUE(batch.Full(limits));
  EXPECT_FALSE(batch.Fits(Target("c", 1), limits));
  batch.Clear();
  EXPECT_TRUE(batch.empty());
  EXPECT_FALSE(batch.begun());
}

TEST(Batch, TheCommandRepeatsEachRepeatedWordInItsPlace) {
  BatchPlan plan = Plan("cp -v %F %n.x /backup/", true);
  BatchBase base;
  // The fixed texts stand for the plan's words that do not repeat, in order; a target's copies
  // stand for the repeated ones, here %F and then %n.x.
  base.fixed = {Text("cp"), Text("-v"), Text("/backup/")};
  std::deque<BatchTarget> targets;
  for (const char* name : {"a b.c", "d.c", "e.c"}) {
    BatchTarget target;
    target.copies = {Text(name, {NameSpan{0, std::string(name).size()}}), Text(std::string(name, 1) + ".x")};
    targets.push_back(target);
  }
  Expansion all = CombinedCommand("sh -c ", plan, base, targets, 0, 3);
  // All copies of one repeated word come before the next repeated word, so the names stay together
  // ahead of the ".x" words.
  EXPECT_EQ(all.text, "sh -c cp -v a b.c d.c e.c a.x d.x e.x /backup/");
  ASSERT_EQ(all.names.size(), 3u);
  // Spans are moved from the copy to the whole text: the first name starts at 12, after "sh -c cp
  // -v ". The ".x" copies carry no span, hence three names.
  EXPECT_EQ(all.text.substr(all.names[0].start, all.names[0].length), "a b.c");
  EXPECT_EQ(all.text.substr(all.names[2].start, all.names[2].length), "e.c");
  // The last two arguments are the first target and a count, so 1, 1 takes d.c alone, with the
  // fixed words kept.
  Expansion part = CombinedCommand("", plan, base, targets, 1, 1);
  EXPECT_EQ(part.text, "cp -v d.c d.x /backup/");
}

TEST(Batch, ABatchThatKeepsWordsHoldsEachWordOnceAndGivesEveryPart) {
  Batch batch;
  BatchBase base;
  base.keepsWords = true;
  base.wordsBefore = {"cp", "-v"};
  base.wordsAfter = {"/backup/"};
  base.mostWords = 10;
  batch.Begin(base);
  // A name that is not its word ("./" before a leading '-') is kept apart.
  const std::vector<std::pair<std::string, std::vector<std::string>>> added = {
      {"a.c", {"a.c"}}, {"-b.c", {"./-b.c"}}, {"c d", {"c", "d"}}, {"e.c", {"e.c"}}};
  for (std::size_t i = 0; i < added.size(); ++i) {
    BatchTarget target = Target(added[i].first, 1);
    target.progressNumber = static_cast<int>(i) + 5;
    target.walked = i == 2;
    batch.Add(target, added[i].second);
  }
  EXPECT_EQ(batch.size(), 4u);
  EXPECT_TRUE(batch.targets().empty());  // no copies are held
  std::vector<std::string> whole = batch.TakeWords();
  // The name "c d" gives two words, so word positions and target positions part ways from there
  // on.
  EXPECT_EQ(whole, (std::vector<std::string>{"cp", "-v", "a.c", "./-b.c", "c", "d", "e.c", "/backup/"}));
  EXPECT_EQ(batch.PartWords(whole, 1, 2), (std::vector<std::string>{"cp", "-v", "./-b.c", "c", "d", "/backup/"}));
  // Target 3 is e.c although it is the fifth word after "-v"; the split must go by targets, never
  // cutting through one target's words.
  EXPECT_EQ(batch.PartWords(whole, 3, 1), (std::vector<std::string>{"cp", "-v", "e.c", "/backup/"}));
  for (std::size_t i = 0; i < added.size(); ++i) EXPECT_EQ(batch.NameOf(i, whole), added[i].first);
  EXPECT_EQ(batch.ProgressNumberOf(3), 8);
  EXPECT_FALSE(batch.AnyWalked(0, 2));
  // The arguments are a first target and a count: 1, 2 covers targets 1 and 2, and target 2 was
  // walked. Read as an end, the 2 would leave it out.
  EXPECT_TRUE(batch.AnyWalked(1, 2));
  // The room of the words serves the next batch.
  batch.GiveBack(std::move(whole));
  batch.Clear();
  EXPECT_TRUE(batch.empty());
  batch.Begin(base);
  batch.Add(Target("x", 1), {"x"});
  EXPECT_EQ(batch.TakeWords(), (std::vector<std::string>{"cp", "-v", "x", "/backup/"}));
}

TEST(Batch, ARefusedListIsSplitUntilItStartsAndNoTargetIsLostOrRunTwice) {
  for (std::size_t count : {1u, 2u, 7u, 100u, 1000u}) {
    for (std::size_t takes : {1u, 3u, 64u}) {
      std::vector<std::size_t> started;
      std::size_t refusals = 0;
      StartInParts(0, count, [&](std::size_t first, std::size_t parts, bool mayRefuse) {
        // Returning true reports a refusal and must happen before anything is recorded, or the
        // targets of the part would be started again after the split.
        if (parts > takes && mayRefuse) {
          ++refusals;
          return true;
        }
        for (std::size_t i = first; i < first + parts; ++i) started.push_back(i);
        return false;
      });
      std::vector<std::size_t> expected(count);
      for (std::size_t i = 0; i < count; ++i) expected[i] = i;
      // Comparing the whole sequence catches a lost target, a repeated one and a changed order
      // alike.
      EXPECT_EQ(started, expected) << count << " " << takes;
      if (count <= takes) {
        EXPECT_EQ(refusals, 0u);
      }
    }
  }
  // A part of one target is never refused: it starts, or reports.
  std::size_t calls = 0;
  StartInParts(0, 1, [&](std::size_t, std::size_t, bool mayRefuse) {
    ++calls;
    EXPECT_FALSE(mayRefuse);
    return false;
  });
  EXPECT_EQ(calls, 1u);
}

TEST(ArgumentLimit, TheSystemsLimitLessAPageAndHeadroom) {
  // Linux takes at least 128 KiB and gives every single argument 128 KiB.
  EXPECT_GE(ArgumentSpace(), 128u * 1024 - 4096 - 2048);
  // This is 128 KiB less one byte, for the null character that ends the argument.
  EXPECT_EQ(kLongestArgument, 131071u);
  // Each argument costs its characters, a null character and a pointer: with 8-byte pointers, 10 +
  // 2 * 9 = 28.
  EXPECT_EQ(ArgumentBytes(2, 10), 10 + 2 * (1 + sizeof(char*)));
  EXPECT_GT(EnvironmentBytes(), sizeof(char*));
  // The list adds one more pointer, the null that ends it: 3 + 18 + 8 = 29 with 8-byte pointers.
  EXPECT_EQ(ArgumentListBytes({"ab", "c"}), 3 + 2 * (1 + sizeof(char*)) + sizeof(char*));
}

}  // namespace
