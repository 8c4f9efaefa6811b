// Fuzzes _splitargs and the one-line join a POSIX shell gets.
//
// The input is the command text. Checked:
//  - A text without double quotes splits exactly at its blanks, every other
//    character (backslashes too) kept.
//  - Every word vector comes back from the split of its canonical quoting
//    (each word in quotes, a quote escaped with a backslash, the backslashes
//    before a quote or before the closing quote doubled).
//  - The join escapes nothing and loses nothing but quotes: the line without
//    its double quotes is the words without theirs, joined by single blanks.
//  - The join, split again, gives the same words, for the words the join can
//    carry: none holds a double quote or a line feed (the join escapes no
//    quote and quotes no line feed) and no word it puts in quotes ends with a
//    backslash (that would escape the closing quote). When the first word is
//    put in quotes, the join drops the line's first and last quote, for the
//    command shell's sake; the split gives the words back once those two
//    quotes are put back in front and after the last quoted word.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command/split_args.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The join puts a word in quotes when it is empty or holds one of these.
bool JoinQuotes(const std::string& word) { return word.empty() || word.find_first_of(" \t\"") != std::string::npos; }

std::vector<std::string> SplitAtBlanks(const std::string& text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  for (;;) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i == text.size()) return words;
    std::size_t end = i;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    words.push_back(text.substr(i, end - i));
    i = end;
  }
}

// Each word quoted so that the split gives it back whatever it holds.
std::string CanonicalQuoting(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) text.push_back(' ');
    text.push_back('"');
    std::size_t backslashes = 0;
    for (char c : word) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') {
        text.append(2 * backslashes + 1, '\\');
      } else {
        text.append(backslashes, '\\');
      }
      backslashes = 0;
      text.push_back(c);
    }
    text.append(2 * backslashes, '\\');
    text.push_back('"');
  }
  return text;
}

std::string WithoutQuotes(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '"') out.push_back(c);
  return out;
}

std::string Shown(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '|') {
      out.push_back(static_cast<char>(c));
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
      out += buffer;
    }
  }
  return out;
}

std::string Shown(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) out += "|" + Shown(word);
  return out + "|";
}

[[noreturn]] void Fail(const char* what, const std::string& text, const std::vector<std::string>& got,
                       const std::vector<std::string>& want) {
  std::fprintf(stderr, "split_args_fuzz: %s: text \"%s\"\n  got  %s\n  want %s\n", what, Shown(text).c_str(),
               Shown(got).c_str(), Shown(want).c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> words = _splitargs(text);

  if (text.find('"') == std::string::npos) {
    const std::vector<std::string> fields = SplitAtBlanks(text);
    if (words != fields) Fail("split without quotes", text, words, fields);
  }

  const std::string canonical = CanonicalQuoting(words);
  const std::vector<std::string> again = _splitargs(canonical);
  if (again != words) Fail("split of the canonical quoting", canonical, again, words);

  const std::string line = JoinShellLine(words);
  std::string plain;
  for (std::size_t i = 0; i < words.size(); ++i) plain += (i > 0 ? " " : "") + WithoutQuotes(words[i]);
  if (WithoutQuotes(line) != plain) Fail("join changed more than quotes", line, {WithoutQuotes(line)}, {plain});

  bool carried = true;
  for (const std::string& word : words) {
    if (word.find_first_of("\"\n") != std::string::npos) carried = false;
    if (JoinQuotes(word) && !word.empty() && word.back() == '\\') carried = false;
  }
  if (!carried) return 0;

  std::string restored = line;
  if (!words.empty() && JoinQuotes(words.front())) {
    // The closing quote of the last quoted word was the line's last quote:
    // only the unquoted words after it, each with its blank, follow it.
    std::size_t tail = 0;
    for (std::size_t i = words.size(); i-- > 0 && !JoinQuotes(words[i]);) tail += 1 + words[i].size();
    if (tail > restored.size()) Fail("join too short", line, {}, words);
    restored.insert(restored.size() - tail, 1, '"');
    restored.insert(0, 1, '"');
  }
  const std::vector<std::string> rejoined = _splitargs(restored);
  if (rejoined != words) Fail("split of the join", restored, rejoined, words);
  return 0;
}
