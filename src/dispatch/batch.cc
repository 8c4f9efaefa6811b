/*
 * Collects the targets of one command and keeps running totals of what they add, so that a caller
 * can ask whether the next target fits before adding it. After Begin, a batch holds its targets in
 * one of two forms, chosen by the base: each target with its expanded copies, or one flat word
 * list with an index into it per target. The first form becomes a command through CombinedCommand,
 * the second through TakeWords and PartWords. StartInParts halves a start that the system refuses.
 */
#include "dispatch/batch.h"

#include <algorithm>

#include "platform/argument_limit.h"

void Batch::Begin(BatchBase base) {
  Clear();
  base_ = std::move(base);
  bytes_ = base_.bytes;
  characters_ = base_.characters;
  begun_ = true;
  if (base_.keepsWords) {
    // Room for as many words as any start can take, made once: pages are
    // taken only as the words fill them, and a list never moves as it grows.
    const std::size_t most = base_.wordsBefore.size() + base_.wordsAfter.size() + base_.mostWords;
    if (words_.capacity() < most) words_.reserve(most);
    if (held_.capacity() < base_.mostWords) held_.reserve(base_.mostWords);
    // These words come first in the list, so the first held target's firstWord equals their
    // number; PartWords relies on that.
    for (std::string& word : base_.wordsBefore) words_.push_back(std::move(word));
    base_.wordsBefore.clear();
  }
}

bool Batch::Fits(const BatchTarget& target, const BatchLimits& limits) const {
  // The fixed words' longest word is not tested here: GatherTarget has asked FitsAlone first,
  // which covers it.
  if (limits.maxTargets != 0 && size() >= limits.maxTargets) return false;
  return bytes_ + target.bytes <= limits.space && characters_ + target.characters <= limits.longestArgument &&
         target.longestWord <= limits.longestArgument;
}

bool Batch::FitsAlone(const BatchTarget& target, const BatchLimits& limits) const {
  return base_.bytes + target.bytes <= limits.space &&
         base_.characters + target.characters <= limits.longestArgument &&
         std::max(base_.longestWord, target.longestWord) <= limits.longestArgument;
}

bool Batch::Full(const BatchLimits& limits) const {
  return limits.maxTargets != 0 && size() >= limits.maxTargets;
}

void Batch::Add(BatchTarget target) {
  bytes_ += target.bytes;
  characters_ += target.characters;
  targets_.push_back(std::move(target));
}

void Batch::Add(const BatchTarget& target, std::vector<std::string> words) {
  bytes_ += target.bytes;
  characters_ += target.characters;
  HeldTarget held;
  // Taken before the words are appended, so it is the index of this target's first word.
  held.firstWord = words_.size();
  held.progressNumber = target.progressNumber;
  held.walked = target.walked;
  held.nameIsWord = !words.empty() && words.front() == target.name;
  // Indices are added in ascending order, which the binary search in NameOf needs.
  if (!held.nameIsWord) otherNames_.emplace_back(held_.size(), target.name);
  held_.push_back(held);
  for (std::string& word : words) words_.push_back(std::move(word));
}

std::vector<std::string> Batch::TakeWords() {
  // The held indices stay valid for the list handed out, since the fixed words after the targets
  // go at its end.
  std::vector<std::string> whole = std::move(words_);
  words_ = std::vector<std::string>();
  for (const std::string& word : base_.wordsAfter) whole.push_back(word);
  return whole;
}

void Batch::GiveBack(std::vector<std::string> words) {
  // Clearing keeps the capacity, so Begin need not reserve again for the next batch.
  words.clear();
  words_ = std::move(words);
}

std::vector<std::string> Batch::PartWords(const std::vector<std::string>& whole, std::size_t first,
                                          std::size_t count) const {
  const std::size_t before = held_.empty() ? 0 : held_.front().firstWord;
  const std::size_t targetsEnd = whole.size() - base_.wordsAfter.size();
  const std::size_t from = held_[first].firstWord;
  // The last target has no successor to mark its end. With 2 words before, 4 one-word targets and
  // 1 word after, the whole has 7 words; first 2, count 2 gives from 4 and to 6, a part of 5
  // words.
  const std::size_t to = first + count < held_.size() ? held_[first + count].firstWord : targetsEnd;
  std::vector<std::string> part;
  part.reserve(before + (to - from) + base_.wordsAfter.size());
  part.insert(part.end(), whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(before));
  part.insert(part.end(), whole.begin() + static_cast<std::ptrdiff_t>(from),
              whole.begin() + static_cast<std::ptrdiff_t>(to));
  part.insert(part.end(), base_.wordsAfter.begin(), base_.wordsAfter.end());
  return part;
}

// Returns a copy, so the name outlives `whole`, whose words StartBatch moves away right after.
std::string Batch::NameOf(std::size_t index, const std::vector<std::string>& whole) const {
  if (!base_.keepsWords) return targets_[index].name;
  if (held_[index].nameIsWord) return whole[held_[index].firstWord];
  auto other = std::lower_bound(otherNames_.begin(), otherNames_.end(), index,
                                [](const auto& entry, std::size_t at) { return entry.first < at; });
  return other->second;
}

int Batch::ProgressNumberOf(std::size_t index) const {
  return base_.keepsWords ? held_[index].progressNumber : targets_[index].progressNumber;
}

bool Batch::AnyWalked(std::size_t first, std::size_t count) const {
  for (std::size_t i = first; i < first + count; ++i)
    if (base_.keepsWords ? held_[i].walked : targets_[i].walked) return true;
  return false;
}

void Batch::Clear() {
  targets_.clear();
  held_.clear();
  otherNames_.clear();
  words_.clear();
  // Also resets keepsWords, so size() must be read before this.
  base_ = BatchBase{};
  bytes_ = characters_ = 0;
  begun_ = false;
}

namespace {

/// Appends `piece` and its names to `out`, after a blank unless `out` is
/// empty or ends with the prefix.
void AppendWord(Expansion& out, const Expansion& piece, std::size_t prefixLength) {
  if (piece.text.empty()) return;
  if (out.text.size() > prefixLength) out.text.push_back(' ');
  std::size_t offset = out.text.size();
  out.text += piece.text;
  for (NameSpan name : piece.names) {
    // Spans are relative to the piece: a name at 0 appended to "cp" lands at 3, after the blank.
    name.start += offset;
    out.names.push_back(name);
  }
}

}  // namespace

Expansion CombinedCommand(const std::string& prefix, const BatchPlan& plan, const BatchBase& base,
                          const std::deque<BatchTarget>& targets, std::size_t first, std::size_t count) {
  Expansion out;
  std::size_t length = prefix.size();
  for (const Expansion& fixed : base.fixed) length += fixed.text.size() + 1;
  for (std::size_t t = first; t < first + count; ++t)
    for (const Expansion& copy : targets[t].copies) length += copy.text.size() + 1;
  out.text.reserve(length);
  out.text = prefix;
  // Two counters, because base.fixed and each target's copies hold only their own kind of word.
  // Words "cp", a repeated one and "dst" with targets a and b give "cp a b dst".
  std::size_t fixedIndex = 0;
  std::size_t repeatIndex = 0;
  for (const BatchWord& word : plan.words) {
    if (!word.repeats) {
      AppendWord(out, base.fixed[fixedIndex++], prefix.size());
      continue;
    }
    for (std::size_t t = first; t < first + count; ++t) AppendWord(out, targets[t].copies[repeatIndex], prefix.size());
    ++repeatIndex;
  }
  return out;
}

void StartInParts(std::size_t first, std::size_t count,
                  const std::function<bool(std::size_t first, std::size_t count, bool mayRefuse)>& start) {
  if (count == 0) return;
  // `start` must return false for a single target: halving 1 gives 0 and 1, which would recurse
  // without end.
  if (!start(first, count, count > 1)) return;
  // An odd count leaves the larger half last: 5 splits into 2 and 3.
  std::size_t half = count / 2;
  StartInParts(first, half, start);
  StartInParts(first + half, count - half, start);
}

std::size_t ArgumentListBytes(const std::vector<std::string>& words) {
  std::size_t characters = 0;
  for (const std::string& word : words) characters += word.size();
  return ArgumentBytes(words.size(), characters) + sizeof(char*);
}
