#pragma once
/// The options before the ':' separator.

#include <string>
#include <vector>

#include "config/run_settings.h"

class ParserSystem;

/// Walks `words` from the second on up to the separator word and gives the
/// settings they make. Consumed words are emptied, the separator word loses
/// its ':', and the vector keeps its size. A bad option ends the run with a
/// FatalError; -? and -h end it with code 0 and the long help's flags.
RunSettings ParseOptions(std::vector<std::string>& words, ParserSystem& system);
