#pragma once
/// Splitting a command text into an argument vector.

#include <string>
#include <vector>

/// Splits `text` into words: blanks (space, tab, line feed) separate words
/// outside double quotes; a double quote switches quoting and is dropped;
/// 2n backslashes before a quote give n and the quote switches, 2n+1 give n
/// and a literal quote; other backslashes stay.
std::vector<std::string> _splitargs(const std::string& text);

/// The one script line a POSIX shell gets for the words after its switch:
/// words joined by single blanks, a word that is empty or holds a blank, tab
/// or double quote put in double quotes; a leading quote and the last quote
/// of the line removed.
std::string JoinShellLine(const std::vector<std::string>& words);
