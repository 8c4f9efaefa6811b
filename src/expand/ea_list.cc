#include "expand/ea_list.h"

// Placeholder until extended attributes land: every list is empty.
struct EaList {
  int count = 0;
};

EaList* EaCreate() { return new EaList; }
int EaRead(EaList* list, const std::string&) {
  list->count = 0;
  return 0;
}
int EaCount(const EaList* list) { return list->count; }
const char* EaName(const EaList*, int) { return nullptr; }
int EaFind(const EaList*, const std::string&) { return -1; }
long EaValueSize(const EaList*, int) { return -1; }
const unsigned char* EaValue(const EaList*, int) { return nullptr; }
void EaDestroy(EaList* list) { delete list; }
