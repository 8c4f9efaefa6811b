#pragma once
/// A batch (-b): targets gathered into one command until the next would
/// not fit the system's argument limits.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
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
  std::size_t bytes = 0;         ///< the words, environment and pointers with no target
  std::size_t characters = 0;    ///< the shell line with no target
  std::size_t longestWord = 0;
};

/// The targets of one batch and the command they make.
class Batch {
 public:
  bool empty() const { return targets_.empty(); }
  /// Begun and not yet cleared: the words that appear once are known.
  bool begun() const { return begun_; }
  std::size_t size() const { return targets_.size(); }
  const std::deque<BatchTarget>& targets() const { return targets_; }
  const BatchBase& base() const { return base_; }

  /// Begins a batch with the words that appear once.
  void Begin(BatchBase base);
  /// Whether `target` fits beside the targets held, within `limits`.
  bool Fits(const BatchTarget& target, const BatchLimits& limits) const;
  /// Whether `target` fits with no other target.
  bool FitsAlone(const BatchTarget& target, const BatchLimits& limits) const;
  /// Whether the batch holds as many targets as -bN lets it.
  bool Full(const BatchLimits& limits) const;
  void Add(BatchTarget target);
  /// Empties the batch.
  void Clear();

 private:
  BatchBase base_;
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
