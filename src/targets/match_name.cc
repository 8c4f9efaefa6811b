#include "targets/match_name.h"

// Placeholder until the matcher lands: exact comparison.
int MatchName(std::string_view pattern, std::string_view name, unsigned) {
  return pattern == name ? 0 : 1;
}
