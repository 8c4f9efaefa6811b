/*
 * Splits command text into words in one forward scan and, separately, joins words into one shell
 * script line.
 */
#include "cmdline/split_args.h"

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
    // Blanks inside quotes stay in the word; an unclosed quote runs to the end of the text.
    while (i < length && (quoted || !IsBlank(text[i]))) {
      char c = text[i];
      if (c == '\\') {
        std::size_t run = 0;
        while (i < length && text[i] == '\\') {
          ++run;
          ++i;
        }
        // Three backslashes and a quote give one backslash and a literal quote.
        if (i < length && text[i] == '"') {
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
    // A bare "" still adds an empty word.
    words.push_back(std::move(word));
  }
  return words;
}

std::string JoinShellLine(const std::vector<std::string>& words) {
  std::string line;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (i > 0) line.push_back(' ');
    bool quote = word.empty() || word.find_first_of(" \t\"") != std::string::npos;
    if (quote) line.push_back('"');
    line += word;
    if (quote) line.push_back('"');
  }
  // A leading quote always comes from quoting the first word, so a second one exists: "a b" c
  // becomes a b c, and a lone "" becomes empty.
  if (!line.empty() && line.front() == '"') {
    std::size_t last = line.rfind('"');
    // The last quote goes first, while its index still holds.
    line.erase(last, 1);
    line.erase(0, 1);
  }
  return line;
}
