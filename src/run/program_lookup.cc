/*
 * Keeps up to eight answers, each stored with the inputs it depended on, so that a repeated lookup
 * costs a few comparisons instead of a call to the finder. Find tries the entry that answered
 * last, then the others, and asks the finder only when none matches. LookupIsRelative decides
 * whether the directory counts among those inputs, and DirectoryChanged drops just the entries for
 * which it does.
 */
#include "run/program_lookup.h"

#include <string_view>

#include "platform/process.h"

namespace {

/// A run starts one program, or the shell, again and again: a few names.
constexpr std::size_t kKept = 8;

std::string FindWithPlatform(const std::string& name, const std::optional<std::string>& searchPath,
                             const std::string& directory, int& error) {
  return FindProgramFrom(name, searchPath, directory, error);
}

}  // namespace

bool LookupIsRelative(const std::string& name, const std::optional<std::string>& searchPath) {
  if (name.find('/') != std::string::npos) return name.front() != '/';
  std::string_view path = searchPath ? std::string_view(*searchPath) : std::string_view("/bin:/usr/bin");
  std::size_t start = 0;
  for (;;) {
    // For "/bin:", the second pass has start 5, equal to the size: the trailing colon leaves an
    // empty entry.
    std::size_t end = path.find(':', start);
    // An empty entry is the current directory.
    if (start == path.size() || start == end || path[start] != '/') return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

ProgramLookup::ProgramLookup() : finder_(FindWithPlatform) {}

ProgramLookup::ProgramLookup(Finder finder) : finder_(std::move(finder)) {}

void ProgramLookup::DirectoryChanged() {
  std::erase_if(entries_, [](const Entry& entry) { return entry.relative; });
  // Erasing shifts the entries, so the old index could point at another one or past the end.
  last_ = 0;
}

const ProgramLookup::Found& ProgramLookup::Find(const std::string& program, const std::string& name,
                                                const std::optional<std::string>& searchPath,
                                                const std::string& directory) {
  const std::string& sought = program.empty() ? name : program;
  // A file named by its path is not searched for: PATH does not matter.
  const bool searched = sought.find('/') == std::string::npos;
  auto answers = [&](const Entry& entry) {
    if (entry.program != program || (program.empty() && entry.name != name)) return false;
    if (searched && entry.searchPath != searchPath) return false;
    return !entry.relative || entry.directory == directory;
  };
  if (last_ < entries_.size() && answers(entries_[last_])) return entries_[last_].found;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (answers(entries_[i])) {
      last_ = i;
      return entries_[i].found;
    }
  }
  // The entry added first goes, however recently it answered. Erasing or adding entries can
  // invalidate references returned by earlier calls.
  if (entries_.size() >= kKept) entries_.erase(entries_.begin());
  Entry entry;
  entry.program = program;
  if (program.empty()) entry.name = name;
  if (searched) entry.searchPath = searchPath;
  entry.relative = LookupIsRelative(sought, searchPath);
  if (entry.relative) entry.directory = directory;
  // A failure is kept like a success, so a missing program is not searched for again while its
  // entry stays.
  entry.found.path = finder_(sought, searchPath, directory, entry.found.error);
  entries_.push_back(std::move(entry));
  last_ = entries_.size() - 1;
  return entries_.back().found;
}
