#include "platform/xattr.h"

#include <sys/types.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>

namespace {

// A call with a zero size would answer with the size needed instead of
// filling the buffer, so every buffer has room for something.
constexpr std::size_t MIN_BUFFER = 256;

// Runs `fill(buffer, size)` (llistxattr or lgetxattr) into `out`, growing
// `out` while the system answers that it is too small.
template <typename Fill>
int FillGrowing(std::string& out, Fill fill) {
  out.resize(std::max(out.capacity(), MIN_BUFFER));
  for (;;) {
    ssize_t got = fill(out.data(), out.size());
    if (got >= 0) {
      out.resize(static_cast<std::size_t>(got));
      return 0;
    }
    if (errno != ERANGE) {
      int error = errno;
      out.clear();
      return error;
    }
    // It changed since the last call, or never fitted: ask for the size now.
    ssize_t needed = fill(nullptr, 0);
    if (needed < 0) {
      int error = errno;
      out.clear();
      return error;
    }
    out.resize(std::max(static_cast<std::size_t>(needed), out.size() * 2));
  }
}

}  // namespace

int ListXattrNames(const std::string& path, std::string& names) {
  int error =
      FillGrowing(names, [&](char* buffer, std::size_t size) { return llistxattr(path.c_str(), buffer, size); });
  return error == EOPNOTSUPP ? ENOTSUP : error;
}

int ReadXattr(const std::string& path, const std::string& name, std::string& value) {
  return FillGrowing(
      value, [&](char* buffer, std::size_t size) { return lgetxattr(path.c_str(), name.c_str(), buffer, size); });
}
