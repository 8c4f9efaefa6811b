// End-to-end runs that try to lead the walk out of its tree: directories
// swapped for symlinks while it reads, chains deeper than any stack, and
// other names of the -o file.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

/// `count` levels of directories named "d" below `base`.
std::string Chain(const std::string& base, int count) {
  std::string path = base;
  for (int i = 0; i < count; ++i) path += "/d";
  return path;
}

/// Makes `count` levels of "d" below `base`, each inside the one before
/// (a path that long is past what one call takes), with the file `leaf` at
/// the bottom.
void MakeChain(const std::string& base, int count, const char* leaf) {
  int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
    int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  int file = openat(fd, leaf, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  close(file);
  close(fd);
}

/// Removes what MakeChain made, from the bottom up.
void RemoveChain(const std::string& base, int count, const char* leaf) {
  int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < count && fd >= 0; ++i) {
    int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  if (fd < 0) return;
  unlinkat(fd, leaf, 0);
  for (int i = 0; i < count; ++i) {
    int up = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    if (up < 0) return;
    unlinkat(up, "d", AT_REMOVEDIR);
    fd = up;
  }
  close(fd);
}

/// While it lives, swaps each of the directories with a symlink to a
/// directory outside the tree, over and over, each swap one atomic
/// exchange of the two names.
class Swapper {
 public:
  Swapper(const std::vector<std::string>& directories, const std::string& outside) {
    for (const std::string& directory : directories) {
      std::string link = directory + ".swap";
      fs::create_directory_symlink(outside, link);
      pairs_.emplace_back(directory, link);
    }
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        for (const auto& [directory, link] : pairs_)
          renameat2(AT_FDCWD, directory.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
        std::this_thread::yield();
      }
    });
  }
  ~Swapper() {
    stop_.store(true);
    thread_.join();
    // Each pair back as it began: the directory in its place.
    for (const auto& [directory, link] : pairs_)
      if (fs::is_symlink(directory)) renameat2(AT_FDCWD, directory.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
  }
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct ModeCase {
  const char* mode;
  std::vector<std::string> args;
};

// Directories are swapped for symlinks to a directory outside while every
// kind of walk runs: the streaming listing, the listing read on threads, the
// tree read whole before commands run, and the working directories of -w,
// alone and under -j. The swapped directories lie above directories at
// depth 2 and below 64 levels, which a walk that opened them by their paths
// would look for in the outside directory. Whatever the walk finds or
// enters, it is never outside. (Walks that opened directories by their
// paths went outside in a good share of these runs.)
TEST(WalkConfinementTest, DirectoriesSwappedForSymlinksLeadNowhereOutside) {
  TempDir temp;
  const std::string tree = temp / "tree";
  const std::string outside = temp / "outside";
  const std::string shallow = tree + "/a";
  const std::string deep = Chain(tree + "/c", 65) + "/e";
  // Inside each swapped directory a directory, and the same one outside,
  // with names the targets of every mode below take.
  for (const std::string& directory : {shallow + "/b", deep + "/f", outside + "/b", outside + "/f"}) {
    bool out = directory.compare(0, outside.size(), outside) == 0;
    WriteFile(directory + "/in1", "");
    for (int i = 0; i < 10; ++i) WriteFile(directory + "/in1" + (out ? "OUTSIDE" : "") + std::to_string(i), "");
  }

  const std::vector<ModeCase> modes = {
      {"streaming", {"-qq", "-r", "-j1", "-o", "-", "*", ":", "@%F"}},
      {"read on threads", {"-qq", "-r", "-j4", "-o", "-", "*", ":", "@%F"}},
      {"read whole", {"-qq", "-r", "in1*", ":", "@echo", "%F"}},
      {"working directories", {"-qq", "-r", "-w", "in1", ":", "@pwd"}},
      {"working directories on -j", {"-qq", "-r", "-w", "-j4", "in1", ":", "@pwd"}},
  };
  RunOptions options;
  options.cwd = tree;
  Swapper swapper({shallow, deep}, outside);
  for (const ModeCase& mode : modes) {
    for (int run = 0; run < 12; ++run) {
      RunResult result = RunBinary(mode.args, options);
      EXPECT_EQ(result.out.find("OUTSIDE"), std::string::npos) << mode.mode << "\n" << result.out;
      EXPECT_EQ(result.out.find(outside), std::string::npos) << mode.mode << "\n" << result.out;
      if (result.out.find("OUTSIDE") != std::string::npos || result.out.find(outside) != std::string::npos) break;
    }
  }
}

// The walk keeps its own stack of levels: a chain of 2000 directories is
// walked in every mode by a process whose stack is 256 KiB.
TEST(WalkConfinementTest, AChainDeeperThanTheStackIsWalkedWhole) {
  TempDir temp;
  MakeChain(temp.path(), 2000, "leaf.txt");
  const std::vector<std::vector<std::string>> modes = {
      {"-qq", "-r", "-j1", "-o", "-", "leaf.txt", ":", "@%f"},
      {"-qq", "-r", "-j4", "-o", "-", "leaf.txt", ":", "@%f"},
      {"-qq", "-r", "-w", "leaf.txt", ":", "@echo", "%f"},
      {"-qq", "-r-", "-w", "-j4", "leaf.txt", ":", "@echo", "%f"},
  };
  for (const std::vector<std::string>& mode : modes) {
    std::vector<std::string> args{"-c", "ulimit -s 256 && exec \"$0\" \"$@\"", CMDALL_BINARY};
    args.insert(args.end(), mode.begin(), mode.end());
    RunOptions options;
    options.cwd = temp.path();
    options.program = "/bin/sh";
    options.argv0 = "sh";
    RunResult result = RunBinary(args, options);
    EXPECT_EQ(result.status, 0) << mode[2] << "\n" << result.err;
    EXPECT_EQ(result.out, "leaf.txt\n") << mode[2] << "\n" << result.err;
  }
  RemoveChain(temp.path(), 2000, "leaf.txt");
}

// The -o file is no target under any of its names: the name -o was given
// (a symlink), the file that name leads to, a hard link to it and another
// symlink to it.
TEST(WalkConfinementTest, EveryNameOfTheCommandFileIsSkipped) {
  TempDir temp;
  WriteFile(temp / "out.lst", "old");
  WriteFile(temp / "kept.txt", "");
  fs::create_symlink("out.lst", temp / "link.lst");
  fs::create_symlink("out.lst", temp / "other.lnk");
  fs::create_hard_link(temp / "out.lst", temp / "hard.lst");
  fs::create_symlink("kept.txt", temp / "kept.lnk");
  for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"-j4", "-r"}}) {
    std::vector<std::string> args{"-qq", "-o", "link.lst", "*", ":", "@%f"};
    args.insert(args.begin(), extra.begin(), extra.end());
    RunOptions options;
    options.cwd = temp.path();
    RunResult result = RunBinary(args, options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ReadFile(temp / "out.lst"), "kept.lnk\nkept.txt\n");
  }
  // Before the file exists it cannot be any other entry yet.
  fs::remove(temp / "out.lst");
  RunOptions options;
  options.cwd = temp.path();
  RunResult fresh = RunBinary({"-qq", "-o", "new.lst", "*.txt", ":", "@%f"}, options);
  EXPECT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_EQ(ReadFile(temp / "new.lst"), "kept.txt\n");
}

}  // namespace
