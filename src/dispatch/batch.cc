#include "dispatch/batch.h"

#include <algorithm>

#include "platform/argument_limit.h"

void Batch::Begin(BatchBase base) {
  Clear();
  base_ = std::move(base);
  bytes_ = base_.bytes;
  characters_ = base_.characters;
  begun_ = true;
}

bool Batch::Fits(const BatchTarget& target, const BatchLimits& limits) const {
  if (limits.maxTargets != 0 && targets_.size() >= limits.maxTargets) return false;
  return bytes_ + target.bytes <= limits.space && characters_ + target.characters <= limits.longestArgument &&
         target.longestWord <= limits.longestArgument;
}

bool Batch::FitsAlone(const BatchTarget& target, const BatchLimits& limits) const {
  return base_.bytes + target.bytes <= limits.space &&
         base_.characters + target.characters <= limits.longestArgument &&
         std::max(base_.longestWord, target.longestWord) <= limits.longestArgument;
}

bool Batch::Full(const BatchLimits& limits) const {
  return limits.maxTargets != 0 && targets_.size() >= limits.maxTargets;
}

void Batch::Add(BatchTarget target) {
  bytes_ += target.bytes;
  characters_ += target.characters;
  targets_.push_back(std::move(target));
}

void Batch::Clear() {
  targets_.clear();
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
  if (!start(first, count, count > 1)) return;
  std::size_t half = count / 2;
  StartInParts(first, half, start);
  StartInParts(first + half, count - half, start);
}

std::size_t ArgumentListBytes(const std::vector<std::string>& words) {
  std::size_t characters = 0;
  for (const std::string& word : words) characters += word.size();
  return ArgumentBytes(words.size(), characters) + sizeof(char*);
}
