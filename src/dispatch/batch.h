#pragma once
/// A batch (-b): targets gathered into one command until the next would
/// not fit the system's argument limits.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dispatch/batch_plan.h"
#include "expand/macro_expander.h"

/// How large one start may be.
struct BatchLimits {
  /// The bytes the words, the environment and their pointers may take; lowered
  /// when the system refuses a list within it.
  std::size_t space = 0;
  /// The longest single argument, and so the longest shell line.
  std::size_t longestArgument = 0;
  /// -bN: at most this many targets; 0: as many as fit.
  std::size_t maxTargets = 0;
};

/// A target waiting in a batch, with what its copies of the repeated words
/// add to the command.
struct BatchTarget {
  std::string name;              ///< as the walk gives it, for reports and -Q
  bool walked = false;           ///< a walked entry: its failure under -Q ends the run
  int progressNumber = 0;        ///< its number on the progress line
  std::vector<Expansion> copies;  ///< one per repeated word, in the words' order
  std::size_t bytes = 0;          ///< what its words add to the argument list
  std::size_t characters = 0;     ///< what it adds to a shell line (its blank included)
  std::size_t longestWord = 0;    ///< its longest word, for a direct start
};

/// What the words that appear once take, with the environment.
struct BatchBase {
  std::vector<Expansion> fixed;  ///< one per word that appears once, in order
  /// A batch that keeps its start's words rather than its targets' copies:
  /// a direct start whose text nothing shows, with one repeated word that
  /// the split reads the same alone as in the whole line. The words of the
  /// fixed words before and after the repeated one.
  bool keepsWords = false;
  std::vector<std::string> wordsBefore;
  std::vector<std::string> wordsAfter;
  /// The most targets, and words of theirs, a start of this batch can hold.
  std::size_t mostWords = 0;
  std::size_t bytes = 0;         ///< the words, environment and pointers with no target
  std::size_t characters = 0;    ///< the shell line with no target
  std::size_t longestWord = 0;
};

/// The targets of one batch and the command they make.
class Batch {
 public:
  bool empty() const { return size() == 0; }
  /// Begun and not yet cleared: the words that appear once are known.
  bool begun() const { return begun_; }
  std::size_t size() const { return base_.keepsWords ? held_.size() : targets_.size(); }
  /// The targets with their copies (a batch that does not keep words).
  const std::deque<BatchTarget>& targets() const { return targets_; }
  const BatchBase& base() const { return base_; }
  bool keepsWords() const { return base_.keepsWords; }

  /// Begins a batch with the words that appear once.
  void Begin(BatchBase base);
  /// Whether `target` fits beside the targets held, within `limits`.
  bool Fits(const BatchTarget& target, const BatchLimits& limits) const;
  /// Whether `target` fits with no other target.
  bool FitsAlone(const BatchTarget& target, const BatchLimits& limits) const;
  /// Whether the batch holds as many targets as -bN lets it.
  bool Full(const BatchLimits& limits) const;
  void Add(BatchTarget target);
  /// Adds a target to a batch that keeps words, with the words its copy
  /// makes.
  void Add(const BatchTarget& target, std::vector<std::string> words);
  /// Empties the batch.
  void Clear();

  /// For a batch that keeps words: the whole start's words (the fixed ones
  /// around the targets'), taken out of the batch; GiveBack returns them
  /// once started, so that their room serves the next batch.
  std::vector<std::string> TakeWords();
  void GiveBack(std::vector<std::string> words);
  /// The words of the targets [first, first + count) of `whole` (as
  /// TakeWords gave it).
  std::vector<std::string> PartWords(const std::vector<std::string>& whole, std::size_t first, std::size_t count) const;
  /// The name of target `index`, its number on the progress line, and
  /// whether any of [first, first + count) was walked; `whole` as
  /// TakeWords gave it, for a batch that keeps words.
  std::string NameOf(std::size_t index, const std::vector<std::string>& whole) const;
  int ProgressNumberOf(std::size_t index) const;
  bool AnyWalked(std::size_t first, std::size_t count) const;

 private:
  /// A target of a batch that keeps words: where its words begin in the
  /// whole list, and its name only when that is not its first word.
  struct HeldTarget {
    std::size_t firstWord = 0;
    int progressNumber = 0;
    bool walked = false;
    bool nameIsWord = false;
  };
  BatchBase base_;
  std::vector<HeldTarget> held_;
  /// The names of held targets that are not their first word, by index.
  std::vector<std::pair<std::size_t, std::string>> otherNames_;
  /// The words of the batch so far: those before the targets', then theirs.
  std::vector<std::string> words_;
  /// Chunked: a batch of many thousand targets never moves them all at once.
  std::deque<BatchTarget> targets_;
  std::size_t bytes_ = 0;
  std::size_t characters_ = 0;
  bool begun_ = false;
};

/// The whole command of the targets [first, first + count) of `targets`:
/// `prefix` (the shell prefix), then the plan's words, each word that
/// appears once as `base` expanded it and each repeated word once per target,
/// in target order, all separated by blanks; the special names where they
/// stand in it.
Expansion CombinedCommand(const std::string& prefix, const BatchPlan& plan, const BatchBase& base,
                          const std::deque<BatchTarget>& targets, std::size_t first, std::size_t count);

/// Starts the targets [first, first + count) as one command; when the
/// system refuses it as too long, as two halves, each split again while it
/// is refused. `start(first, count, mayRefuse)` starts one part and gives
/// true when the system refused it as too long and `mayRefuse` was set
/// (then nothing started); a part of one target may not be refused: it is
/// started, or its failure reported. So every target starts once, in order.
void StartInParts(std::size_t first, std::size_t count,
                  const std::function<bool(std::size_t first, std::size_t count, bool mayRefuse)>& start);

/// The bytes the argument vector `words` takes in a start, its null
/// pointer included.
std::size_t ArgumentListBytes(const std::vector<std::string>& words);
