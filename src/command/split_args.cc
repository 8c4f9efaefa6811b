#include "command/split_args.h"

#include <algorithm>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

namespace {

/// The split itself; `placed(origin, word, at)` learns where each character
/// that a word receives came from and went.
template <typename Placed>
std::vector<std::string> SplitWords(const std::string& text, Placed placed) {
  std::vector<std::string> words;
  std::size_t i = 0;
  const std::size_t length = text.size();
  for (;;) {
    while (i < length && IsBlank(text[i])) ++i;
    if (i >= length) break;
    std::string word;
    // Room for the word up to the next blank, which most words end at: a
    // long list is split without growing each word bit by bit.
    std::size_t blank = i;
    while (blank < length && !IsBlank(text[blank])) ++blank;
    word.reserve(blank - i);
    auto put = [&](char c, std::size_t origin) {
      placed(origin, words.size(), word.size());
      word.push_back(c);
    };
    bool quoted = false;
    while (i < length && (quoted || !IsBlank(text[i]))) {
      char c = text[i];
      if (c == '\\') {
        std::size_t start = i;
        std::size_t run = 0;
        while (i < length && text[i] == '\\') {
          ++run;
          ++i;
        }
        if (i < length && text[i] == '"') {
          for (std::size_t k = 0; k < run / 2; ++k) put('\\', start + 2 * k + 1);
          if (run % 2 == 1) {
            put('"', i);
            ++i;
          }
          // An even run leaves the quote to switch quoting below.
        } else {
          for (std::size_t k = 0; k < run; ++k) put('\\', start + k);
        }
        continue;
      }
      if (c == '"') {
        quoted = !quoted;
        ++i;
        continue;
      }
      put(c, i);
      ++i;
    }
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace

std::vector<std::string> _splitargs(const std::string& text, std::vector<CharOrigins>* origins) {
  if (!origins) return SplitWords(text, [](std::size_t, std::size_t, std::size_t) {});
  origins->clear();
  std::vector<std::string> words = SplitWords(text, [origins](std::size_t origin, std::size_t word, std::size_t) {
    if (origins->size() <= word) origins->resize(word + 1);
    (*origins)[word].push_back(origin);
  });
  // A word may receive no character at all ("").
  origins->resize(words.size());
  return words;
}

std::vector<std::string> _splitargs(const std::string& text, const std::vector<std::size_t>& positions,
                                    std::vector<CharPlace>& places) {
  places.assign(positions.size(), CharPlace{});
  std::size_t next = 0;
  return SplitWords(text, [&](std::size_t origin, std::size_t word, std::size_t at) {
    // Positions that received nothing (a quote, an escaping backslash) stay unplaced.
    while (next < positions.size() && positions[next] < origin) ++next;
    if (next < positions.size() && positions[next] == origin) places[next++] = CharPlace{word, at};
  });
}

std::vector<WordRange> WordRanges(std::string_view text) {
  std::vector<WordRange> ranges;
  std::size_t i = 0;
  const std::size_t length = text.size();
  for (;;) {
    while (i < length && IsBlank(text[i])) ++i;
    if (i >= length) break;
    WordRange range{i, i};
    bool quoted = false;
    while (i < length && (quoted || !IsBlank(text[i]))) {
      if (text[i] == '\\') {
        std::size_t run = 0;
        for (; i < length && text[i] == '\\'; ++i) ++run;
        // An odd run makes the quote after it literal; an even run leaves
        // it to switch quoting.
        if (i < length && text[i] == '"' && run % 2 == 1) ++i;
        continue;
      }
      if (text[i] == '"') quoted = !quoted;
      ++i;
    }
    range.end = i;
    ranges.push_back(range);
  }
  return ranges;
}

std::string JoinShellLine(const std::vector<std::string>& words, const std::vector<CharOrigins>* wordOrigins,
                          CharOrigins* lineOrigins) {
  std::string line;
  CharOrigins from;
  const bool tracked = wordOrigins && lineOrigins;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (i > 0) line.push_back(' ');
    bool quote = word.empty() || std::any_of(word.begin(), word.end(), [](char c) {
                   return c == ' ' || c == '\t' || c == '"';
                 });
    if (quote) line.push_back('"');
    if (tracked) from.resize(line.size(), kNoOrigin);
    line += word;
    if (tracked) from.insert(from.end(), (*wordOrigins)[i].begin(), (*wordOrigins)[i].end());
    if (quote) line.push_back('"');
  }
  if (tracked) from.resize(line.size(), kNoOrigin);
  if (!line.empty() && line.front() == '"') {
    std::size_t last = line.rfind('"');
    line.erase(last, 1);
    line.erase(0, 1);
    if (tracked) {
      from.erase(from.begin() + static_cast<std::ptrdiff_t>(last));
      from.erase(from.begin());
    }
  }
  if (tracked) *lineOrigins = std::move(from);
  return line;
}
