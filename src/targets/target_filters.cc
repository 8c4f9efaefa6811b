#include "targets/target_filters.h"

// Placeholder until the filters land: everything passes.
bool TargetPasses(const std::string&, const DirNode* entry, ExpansionContext& context) {
  if (entry) {
    context.size = entry->size;
    context.time = entry->time;
  }
  return true;
}
