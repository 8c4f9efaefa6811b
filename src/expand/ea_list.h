#pragma once
/// Extended attributes of one path at a time: the xattrs of the "user."
/// namespace, named without that prefix (".LONGNAME" is "user..LONGNAME").

#include <cstddef>
#include <memory>
#include <string>

constexpr unsigned EA_TYPE_ASCII = 0xFFFD;  ///< type word of a typed text value

struct EaList;

/// A new empty list; null when memory is short.
EaList* EaCreate();

/// Empties the list, then fills it with every attribute of `path` (symlinks
/// not followed), in the order the file system lists them. 0 on success
/// (also for a file system without extended attributes, which gives an empty
/// list); -1 with errno set on failure, the list then being empty. The list's
/// buffers are kept from read to read and only grow.
int EaRead(EaList* list, const std::string& path);

/// Number of attributes held.
int EaCount(const EaList* list);

/// Name of attribute i (1-based), without the "user." prefix; null (EINVAL)
/// out of range. Valid until the next EaRead or EaDestroy.
const char* EaName(const EaList* list, int i);

/// Index of the first attribute named exactly `name` (letter case counts);
/// -1 (ENOENT) if none.
int EaFind(const EaList* list, const std::string& name);

/// Size of the value of attribute i; the sum of all for i = 0; -1 (EINVAL)
/// out of range.
long EaValueSize(const EaList* list, int i);

/// First byte of the value of attribute i, raw; null (EINVAL) out of range.
/// Valid until the next EaRead or EaDestroy.
const unsigned char* EaValue(const EaList* list, int i);

/// Frees the list.
void EaDestroy(EaList* list);

/// Destroys an EaList at the end of its owner's life.
struct EaListDeleter {
  void operator()(EaList* list) const { EaDestroy(list); }
};

/// An owned EaList.
using EaListHandle = std::unique_ptr<EaList, EaListDeleter>;
