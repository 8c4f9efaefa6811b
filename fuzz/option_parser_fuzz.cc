// The option parser over fuzzed word vectors, against a system held in
// memory: it gives settings or one of the designed fatal errors, and it never
// touches the real current directory, files or output.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cmdline/option_parser.h"
#include "common/fatal_error.h"
#include "fakes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words{"cmdall"};
  while (!input.empty() && words.size() < 64) {
    std::size_t end = input.find('\0');
    words.emplace_back(input.substr(0, end));
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  }
  const std::size_t wordCount = words.size();

  FakeParserSystem system;
  system.directories.insert("/work/sub");
  system.files["list"] = "a.c\n\"b c.h\"\n  sub/d  \n";
  system.files["/work/list"] = system.files["list"];
  system.unreadableFiles.insert("dir");
  system.today.year = 96;
  system.today.month = 10;
  system.today.day = 20;
  system.today.hour = 14;

  try {
    RunSettings settings = ParseOptions(words, system);
    if (words.size() != wordCount) std::abort();
    if (settings.quitThreshold < 0) std::abort();
    // A prune name is matched against one entry's own name: it never holds
    // a separator.
    for (const std::string& name : settings.pruneNames)
      if (name.find_first_of("/\\") != std::string::npos) std::abort();
  } catch (const HelpRequest&) {
    // -? and -h: no error.
  } catch (const FatalError& error) {
    switch (error.code()) {
      case ReturnCode::kCommandSwitch:
      case ReturnCode::kOpen:
      case ReturnCode::kRead:
      case ReturnCode::kName:
      case ReturnCode::kExecution:  // -C into a directory that is not there
        break;
      default:
        std::abort();
    }
  }
  return 0;
}
