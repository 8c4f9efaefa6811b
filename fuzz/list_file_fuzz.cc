// The list-file reader with a fuzzed file: every name it stores is one line's
// name, without line ends or NUL bytes, and no longer than one read.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cmdline/name_lists.h"
#include "common/fatal_error.h"
#include "fakes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FakeParserSystem system;
  system.files["list"] = std::string(reinterpret_cast<const char*>(data), size);
  NameList names;
  bool searchDisk = size % 2 == 0;
  ReadListFile(names, "list", searchDisk, system);
  for (const std::string& name : names) {
    if (name.find('\n') != std::string::npos || name.find('\0') != std::string::npos) std::abort();
    // A name with a separator becomes absolute against /work; else it is at
    // most one read of 1023 characters.
    bool absolute = !name.empty() && name.front() == '/';
    if (!absolute && name.size() > 1023) std::abort();
    if (searchDisk && name.find_first_of("/\\") != std::string::npos && !absolute) std::abort();
  }
  return 0;
}
