#pragma once
/// Extended attributes (the user. namespace) of one path at a time.

#include <cstddef>
#include <string>

constexpr unsigned EA_TYPE_ASCII = 0xFFFD;  ///< type word of a typed text value

struct EaList;

/// A new empty list; null when memory is short.
EaList* EaCreate();

/// Empties the list, then fills it with every attribute of `path` (symlinks
/// not followed). 0 on success, -1 on failure with the list left empty.
int EaRead(EaList* list, const std::string& path);

/// Number of attributes held.
int EaCount(const EaList* list);

/// Name of attribute i (1-based), without the "user." prefix; null (EINVAL)
/// out of range.
const char* EaName(const EaList* list, int i);

/// Index of the first attribute named exactly `name`; -1 (ENOENT) if none.
int EaFind(const EaList* list, const std::string& name);

/// Size of the value of attribute i; the sum of all for i = 0; -1 (EINVAL)
/// out of range.
long EaValueSize(const EaList* list, int i);

/// First byte of the value of attribute i; null (EINVAL) out of range.
const unsigned char* EaValue(const EaList* list, int i);

/// Frees the list.
void EaDestroy(EaList* list);
