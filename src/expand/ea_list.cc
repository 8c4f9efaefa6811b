/*
 * Reads the attributes of one path into a single string, data, with entries holding offsets into
 * it, so the accessors hand out pointers instead of copies. EaRead empties the list and has Fill
 * rebuild it; the accessors work on what that left. Callers count attributes from 1 while entries
 * counts from 0, and failures are told through errno.
 */
#include "expand/ea_list.h"

#include <cerrno>
#include <new>
#include <string_view>
#include <vector>

#include "platform/xattr.h"

namespace {

constexpr std::string_view USER_PREFIX = "user.";

// Where one attribute lies in EaList::data.
struct EaEntry {
  // Offsets, not pointers, since data may move as it grows. With ab=xy and c=z, data holds ab,
  // NUL, xy, c, NUL, z: the second entry has name offset 5, value offset 7 and size 1.
  std::size_t nameOffset = 0;  // NUL-terminated name
  std::size_t valueOffset = 0;
  std::size_t valueSize = 0;
};

}  // namespace

struct EaList {
  int count = 0;
  std::string listed;            // the names as the system lists them
  std::string value;             // one value as read
  std::string data;              // every name (with its NUL) and value, entry after entry
  std::vector<EaEntry> entries;  // index into data
};

namespace {

bool InRange(const EaList* list, int i) { return list && i >= 1 && i <= list->count; }

void Empty(EaList* list) {
  list->count = 0;
  list->entries.clear();
  list->data.clear();
}

int Fail(EaList* list, int error) {
  // Emptied first, so that the cleanup cannot change the errno set after it.
  Empty(list);
  errno = error;
  return -1;
}

int Fill(EaList* list, const std::string& path) {
  int error = ListXattrNames(path, list->listed);
  // A file system without extended attributes: the path has none.
  if (error == ENOTSUP) return 0;
  if (error != 0) return Fail(list, error);

  std::string_view listed = list->listed;
  std::string fullName;
  while (!listed.empty()) {
    std::size_t end = listed.find('\0');
    // A last name without its NUL runs to the end, and no extra byte is skipped after it.
    if (end == std::string_view::npos) end = listed.size();
    std::string_view name = listed.substr(0, end);
    listed.remove_prefix(end < listed.size() ? end + 1 : end);
    // Only the user namespace; "user." alone names nothing.
    if (name.size() <= USER_PREFIX.size() || name.substr(0, USER_PREFIX.size()) != USER_PREFIX) continue;

    fullName.assign(name);
    error = ReadXattr(path, fullName, list->value);
    if (error == ENODATA) continue;  // removed since it was listed
    if (error != 0) return Fail(list, error);

    EaEntry entry;
    entry.nameOffset = list->data.size();
    list->data.append(name.substr(USER_PREFIX.size()));
    list->data.push_back('\0');
    entry.valueOffset = list->data.size();
    entry.valueSize = list->value.size();
    list->data.append(list->value);
    list->entries.push_back(entry);
  }
  list->count = static_cast<int>(list->entries.size());
  return 0;
}

}  // namespace

EaList* EaCreate() { return new (std::nothrow) EaList; }

int EaRead(EaList* list, const std::string& path) {
  if (!list) {
    errno = EINVAL;
    return -1;
  }
  Empty(list);
  try {
    return Fill(list, path);
  } catch (const std::bad_alloc&) {
    // Drops the entries Fill had already added, so the caller does not see half a list.
    return Fail(list, ENOMEM);
  }
}

int EaCount(const EaList* list) { return list ? list->count : 0; }

const char* EaName(const EaList* list, int i) {
  if (!InRange(list, i)) {
    errno = EINVAL;
    return nullptr;
  }
  return list->data.data() + list->entries[i - 1].nameOffset;
}

int EaFind(const EaList* list, const std::string& name) {
  for (int i = 1; list && i <= list->count; ++i)
    if (name == EaName(list, i)) return i;
  errno = ENOENT;
  return -1;
}

long EaValueSize(const EaList* list, int i) {
  // A null list falls through to EINVAL, while an empty one totals 0.
  if (list && i == 0) {
    long total = 0;
    for (const EaEntry& entry : list->entries) total += static_cast<long>(entry.valueSize);
    return total;
  }
  if (!InRange(list, i)) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<long>(list->entries[i - 1].valueSize);
}

const unsigned char* EaValue(const EaList* list, int i) {
  if (!InRange(list, i)) {
    errno = EINVAL;
    return nullptr;
  }
  // No NUL ends a value: the next name follows directly, so read no more than EaValueSize bytes.
  return reinterpret_cast<const unsigned char*>(list->data.data() + list->entries[i - 1].valueOffset);
}

void EaDestroy(EaList* list) { delete list; }
