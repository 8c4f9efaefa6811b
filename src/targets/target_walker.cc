#include "targets/target_walker.h"

// Placeholder until the walker lands: nothing is found.
int WalkTarget(const std::string&, TargetCallback) { return 0; }
