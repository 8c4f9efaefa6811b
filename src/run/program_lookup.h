#pragma once
/// Where the programs of a run are found: each name is looked up once and
/// again only when what decides changes.

#include <functional>
#include <optional>
#include <string>
#include <vector>

/// Looks up the file a command starts: a program named by its file is that
/// file; a name without '/' is searched along PATH. The answer is kept, and
/// looked for again only when the search path changes or, for a lookup that
/// depends on it (a relative name or PATH entry), the directory.
class ProgramLookup {
 public:
  /// The file found, or empty with the reason (an errno value).
  struct Found {
    std::string path;
    int error = 0;
  };
  /// finder(name, searchPath, directory, error) gives the file as the
  /// system would start it (the platform's FindProgramFrom).
  using Finder = std::function<std::string(const std::string&, const std::optional<std::string>&,
                                           const std::string&, int&)>;

  ProgramLookup();
  explicit ProgramLookup(Finder finder);

  /// The file `program` names when it is not empty, else `name` searched
  /// along `searchPath` (nothing: no PATH); relative names and entries are
  /// taken from `directory`.
  const Found& Find(const std::string& program, const std::string& name, const std::optional<std::string>& searchPath,
                    const std::string& directory);

  /// The directory commands start in changed while `directory` stays the
  /// same text ("."): what depended on it is looked up again.
  void DirectoryChanged();

 private:
  struct Entry {
    std::string program;
    std::string name;
    std::optional<std::string> searchPath;  ///< what a name was searched along
    std::string directory;                  ///< for a relative lookup; else empty
    bool relative = false;
    Found found;
  };
  Finder finder_;
  std::vector<Entry> entries_;
  std::size_t last_ = 0;  ///< the entry that answered last
};

/// True when where `name` is found along `searchPath` (nothing: the default
/// path) depends on the directory: a relative name with '/', or a PATH entry
/// that is not absolute.
bool LookupIsRelative(const std::string& name, const std::optional<std::string>& searchPath);
