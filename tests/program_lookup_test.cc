#include "run/program_lookup.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

/// Counts the searches and answers each with the name, the path and the
/// directory it was searched with.
struct CountingFinder {
  std::vector<std::string>* searches;
  std::string operator()(const std::string& name, const std::optional<std::string>& searchPath,
                         const std::string& directory, int& error) const {
    std::string answer = name + "|" + searchPath.value_or("-") + "|" + directory;
    searches->push_back(answer);
    error = name == "missing" ? ENOENT : 0;
    return error == 0 ? answer : std::string();
  }
};

TEST(ProgramLookupTest, EachNameIsSearchedOnceUntilWhatDecidesChanges) {
  std::vector<std::string> searches;
  ProgramLookup lookup(CountingFinder{&searches});
  const std::optional<std::string> absolute = std::string("/usr/bin:/bin");
  const std::optional<std::string> relative = std::string("/usr/bin::bin");
  struct Step {
    std::string program, name;
    std::optional<std::string> path;
    std::string directory;
    bool searched;  ///< a new search is made
  };
  const Step steps[] = {
      {"", "true", absolute, "/a", true},
      {"", "true", absolute, "/a", false},
      // Along an absolute PATH the directory does not matter.
      {"", "true", absolute, "/b", false},
      {"", "echo", absolute, "/b", true},
      {"", "true", absolute, "/c", false},
      // A new PATH searches again, and so does no PATH at all.
      {"", "true", relative, "/c", true},
      {"", "true", std::nullopt, "/c", true},
      // Along a relative PATH the directory decides.
      {"", "true", relative, "/c", false},
      {"", "true", relative, "/d", true},
      // A file named by its path: PATH does not matter, the directory does
      // when the path is relative.
      {"/bin/sh", "sh", absolute, "/d", true},
      {"/bin/sh", "sh", relative, "/e", false},
      {"bin/sh", "sh", absolute, "/e", true},
      {"bin/sh", "sh", relative, "/e", false},
      {"bin/sh", "sh", absolute, "/f", true},
      // Not found is kept as well.
      {"", "missing", absolute, "/f", true},
      {"", "missing", absolute, "/f", false},
  };
  for (const Step& step : steps) {
    std::size_t before = searches.size();
    const ProgramLookup::Found& found = lookup.Find(step.program, step.name, step.path, step.directory);
    EXPECT_EQ(searches.size(), before + (step.searched ? 1 : 0)) << step.program << " " << step.name << " " << step.directory;
    const std::string& sought = step.program.empty() ? step.name : step.program;
    if (sought == "missing") {
      EXPECT_EQ(found.path, "");
      EXPECT_EQ(found.error, ENOENT);
    } else {
      EXPECT_EQ(found.path.substr(0, found.path.find('|')), sought);
    }
  }
}

TEST(ProgramLookupTest, ADirectoryChangeSearchesTheRelativeLookupsAgain) {
  std::vector<std::string> searches;
  ProgramLookup lookup(CountingFinder{&searches});
  const std::optional<std::string> absolute = std::string("/usr/bin:/bin");
  const std::optional<std::string> relative = std::string("/usr/bin::bin");
  // The directory's text stays "." when this process changes it.
  std::size_t before = searches.size();
  lookup.Find("", "true", relative, ".");
  lookup.Find("", "echo", absolute, ".");
  lookup.DirectoryChanged();
  lookup.Find("", "true", relative, ".");
  lookup.Find("", "echo", absolute, ".");
  EXPECT_EQ(searches.size(), before + 3);
}

TEST(ProgramLookupTest, WhatMakesALookupDependOnTheDirectory) {
  struct Case {
    std::string name;
    std::optional<std::string> path;
    bool relative;
  };
  const Case cases[] = {
      {"prog", std::string("/usr/bin:/bin"), false},
      {"prog", std::string("/usr/bin:"), true},
      {"prog", std::string(":/usr/bin"), true},
      {"prog", std::string("/usr/bin::/bin"), true},
      {"prog", std::string("/usr/bin:."), true},
      {"prog", std::string("bin"), true},
      {"prog", std::string(""), true},
      {"prog", std::nullopt, false},
      {"./prog", std::string("/bin"), true},
      {"/bin/prog", std::string("."), false},
  };
  for (const Case& c : cases) EXPECT_EQ(LookupIsRelative(c.name, c.path), c.relative) << c.name << " " << c.path.value_or("(none)");
}

}  // namespace
