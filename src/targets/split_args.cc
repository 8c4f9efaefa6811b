/*
 * Cuts a text into words at blanks outside double quotes; backslashes are special only right
 * before a double quote.
 */
#include "targets/split_args.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

std::vector<std::string> _splitargs(const std::string& text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  const std::size_t length = text.size();
  for (;;) {
    while (i < length && IsBlank(text[i])) ++i;
    if (i >= length) break;
    std::string word;
    bool quoted = false;
    // Blanks inside quotes belong to the word, so an unclosed quote takes in the rest of the text.
    while (i < length && (quoted || !IsBlank(text[i]))) {
      char c = text[i];
      if (c == '\\') {
        std::size_t run = 0;
        while (i < length && text[i] == '\\') {
          ++run;
          ++i;
        }
        if (i < length && text[i] == '"') {
          // Three backslashes and a quote give 3 / 2 = 1 backslash, then a literal quote.
          word.append(run / 2, '\\');
          if (run % 2 == 1) {
            word.push_back('"');
            ++i;
          }
          // An even run leaves the quote to switch quoting below.
        } else {
          word.append(run, '\\');
        }
        continue;
      }
      if (c == '"') {
        quoted = !quoted;
        ++i;
        continue;
      }
      word.push_back(c);
      ++i;
    }
    // Added even when empty, so a bare pair of quotes yields an empty word.
    words.push_back(std::move(word));
  }
  return words;
}
