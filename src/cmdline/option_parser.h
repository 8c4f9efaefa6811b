#pragma once
/// The options before the ':' separator.

#include <string>
#include <vector>

/// Walks `words` from the second on up to the separator word, filling
/// runSettings. Consumed words are emptied, the separator word loses its
/// ':', and the vector keeps its size. With no word after the program's path
/// it shows the short help and ends the process with status 0. Ends the run
/// through ErrorExit on a bad option.
void ParseOptions(std::vector<std::string>& words);
