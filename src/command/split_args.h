#pragma once
/// Splitting a command text into an argument vector.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

/// Where each character of a split word (or a joined line) came from: the
/// index of its character in the text that was split, or kNoOrigin for a
/// character the join added.
using CharOrigins = std::vector<std::size_t>;
constexpr std::size_t kNoOrigin = static_cast<std::size_t>(-1);

/// Splits `text` into words: blanks (space, tab, line feed) separate words
/// outside double quotes; a double quote switches quoting and is dropped;
/// 2n backslashes before a quote give n and the quote switches, 2n+1 give n
/// and a literal quote; other backslashes stay. With `origins`, it receives
/// one entry per word: where each of its characters stood in `text`.
std::vector<std::string> _splitargs(const std::string& text, std::vector<CharOrigins>* origins = nullptr);

/// Where a character of a split text went: the word and the place in it.
struct CharPlace {
  static constexpr std::size_t kNowhere = static_cast<std::size_t>(-1);
  std::size_t word = kNowhere;  ///< kNowhere: it went into no word
  std::size_t at = 0;
};

/// _splitargs that tells, for each of the ascending `positions` of `text`,
/// where its character went (places[i] for positions[i]). Far lighter than
/// the origins of every character, for a long text with few positions.
std::vector<std::string> _splitargs(const std::string& text, const std::vector<std::size_t>& positions,
                                    std::vector<CharPlace>& places);

/// Where one word stands in a text: text[start, end), its quotes and
/// backslashes as written.
struct WordRange {
  std::size_t start = 0;
  std::size_t end = 0;
};

/// The places of the words _splitargs makes of `text`, in order.
std::vector<WordRange> WordRanges(std::string_view text);

/// The one script line a POSIX shell gets for the words after its switch:
/// words joined by single blanks, a word that is empty or holds a blank, tab
/// or double quote put in double quotes; a leading quote and the last quote
/// of the line removed. With `wordOrigins` (one entry per word, as
/// _splitargs gives them), `lineOrigins` receives the origin of every
/// character of the line.
std::string JoinShellLine(const std::vector<std::string>& words, const std::vector<CharOrigins>* wordOrigins = nullptr,
                          CharOrigins* lineOrigins = nullptr);
