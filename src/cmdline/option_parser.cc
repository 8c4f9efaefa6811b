#include "cmdline/option_parser.h"

// Placeholder until the option parser lands: everything before ':' is dropped.
void ParseOptions(std::vector<std::string>& words) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (!words[i].empty() && words[i][0] == ':') {
      words[i].erase(0, 1);
      return;
    }
    words[i].clear();
  }
}
