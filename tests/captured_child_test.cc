// Children started to run alongside each other, and the interrupt they get.

#include "platform/captured_child.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "test_support.h"

namespace {

/// Collects from `children` until every one has ended.
void WaitForAll(const std::vector<CapturedChild*>& children) {
  for (;;) {
    bool running = false;
    for (const CapturedChild* child : children) running = running || child->Running();
    if (!running) return;
    CapturedChild::Service(children);
  }
}

TEST(CapturedChildTest, AnInterruptSentToUsAloneReachesEveryRunningChild) {
  InstallInterruptHandler();
  const std::string sleep = FindProgram("sleep");
  ASSERT_FALSE(sleep.empty());
  std::vector<std::unique_ptr<CapturedChild>> owned;
  std::vector<CapturedChild*> children;
  auto start = [&] {
    owned.push_back(std::make_unique<CapturedChild>());
    ASSERT_EQ(owned.back()->Start(sleep, {"sleep", "30"}, {}, "."), 0);
    children.push_back(owned.back().get());
  };
  for (int i = 0; i < 3; ++i) start();
  // Only this process gets it: passing it on is the handler's part.
  std::raise(SIGINT);
  // One started after the interrupt gets it at once.
  start();
  WaitForAll(children);
  ClearInterrupt();
  for (const CapturedChild* child : children) EXPECT_EQ(child->Status(), 128 + SIGINT);
}

/// What `output` holds, through a file.
std::string Written(CollectedOutput& output, const TempDir& temp);

// The child reads /dev/null and writes into its own pipes, takes SIGINT and
// SIGPIPE by their default actions and holds no signal back, whatever this
// process does with them; also when this process's standard streams are
// closed, so that the pipes get their numbers. A program that cannot start
// says why.
TEST(CapturedChildTest, TheChildGetsItsOwnStreamsAndTheDefaultSignalActions) {
  TempDir temp;
  InstallInterruptHandler();
  auto previousPipe = std::signal(SIGPIPE, SIG_IGN);
  const std::string script =
      "read line; echo \"read $? [$line]\"; grep -E '^(SigBlk|SigIgn)' /proc/self/status; echo err >&2; "
      "kill -PIPE $$";
  for (bool closedStreams : {false, true}) {
    SCOPED_TRACE(closedStreams ? "standard streams closed" : "standard streams open");
    CapturedChild child;
    int saved[3] = {-1, -1, -1};
    if (closedStreams)
      for (int fd = 0; fd < 3; ++fd) {
        saved[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 10);
        close(fd);
      }
    // The child's pipes may take the standard streams' numbers here: they
    // are given back once it ended.
    int error = child.Start("/bin/sh", {"sh", "-c", script}, {}, temp.path());
    while (error == 0 && child.Running()) CapturedChild::Service(std::vector<CapturedChild*>{&child});
    if (closedStreams)
      for (int fd = 0; fd < 3; ++fd) {
        dup2(saved[fd], fd);
        close(saved[fd]);
      }
    ASSERT_EQ(error, 0);
    EXPECT_EQ(child.Status(), 128 + SIGPIPE);
    EXPECT_EQ(Written(child.out(), temp), "read 1 []\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
    EXPECT_EQ(Written(child.err(), temp), "err\n");
  }
  CapturedChild missing;
  EXPECT_EQ(missing.Start(temp / "missing", {"missing"}, {}, ""), ENOENT);
  EXPECT_FALSE(missing.Running());
  CapturedChild nowhere;
  EXPECT_EQ(nowhere.Start("/bin/sh", {"sh", "-c", "true"}, {}, temp / "missing"), ENOENT);
  std::signal(SIGPIPE, previousPipe);
}

/// Sets TMPDIR for the test and puts it back after it.
class WithTmpDir {
 public:
  explicit WithTmpDir(const std::string& directory) {
    const char* before = std::getenv("TMPDIR");
    if (before) before_ = before;
    had_ = before != nullptr;
    setenv("TMPDIR", directory.c_str(), 1);
  }
  ~WithTmpDir() {
    if (had_)
      setenv("TMPDIR", before_.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

 private:
  std::string before_;
  bool had_ = false;
};

/// `count` bytes that show their order.
std::string Counted(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; text.size() < count; ++i) text += std::to_string(i) + ",";
  text.resize(count);
  return text;
}

/// What `output` writes, through a file.
std::string Written(CollectedOutput& output, const TempDir& temp) {
  OutputOpen outcome;
  std::unique_ptr<OutputBuffer> file = OutputBuffer::OpenFile(temp / "written", 1 << 16, outcome);
  EXPECT_TRUE(file);
  EXPECT_TRUE(output.WriteTo(*file));
  EXPECT_TRUE(file->Close());
  return ReadFile(temp / "written");
}

TEST(CollectedOutputTest, PastTheMemoryLimitOutputGoesToAnUnnamedFileInTmpdir) {
  TempDir temp;
  std::filesystem::create_directory(temp / "spill");
  WithTmpDir tmp(temp / "spill");
  const std::string text = Counted(3 * CollectedOutput::kMemoryLimit + 12345);
  CollectedOutput output;
  for (std::size_t at = 0; at < text.size(); at += 70001) ASSERT_TRUE(output.Append(text.data() + at, std::min<std::size_t>(70001, text.size() - at)));
  // The file is open in TMPDIR, and has no name there: nothing is left
  // behind, whatever ends the run.
  bool inTmpdir = false;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    if (!error && target.rfind(temp / "spill/", 0) == 0) inTmpdir = true;
  }
  EXPECT_TRUE(inTmpdir);
  EXPECT_TRUE(std::filesystem::is_empty(temp / "spill"));
  EXPECT_EQ(Written(output, temp), text);
  EXPECT_EQ(output.Lost(), 0);
}

TEST(CollectedOutputTest, WithoutATemporaryFileOutputStaysInMemoryUntilMemoryEnds) {
  TempDir temp;
  WithTmpDir tmp(temp / "missing");
  const std::string text = Counted(3 * CollectedOutput::kMemoryLimit);
  {
    CollectedOutput output;
    EXPECT_TRUE(output.Append(text.data(), text.size()));
    EXPECT_EQ(Written(output, temp), text);
    EXPECT_EQ(output.Lost(), 0);
  }
  {
    // Memory ends at 2 MiB: what was kept is written, the loss tells why
    // the file could not take the rest.
    CollectedOutput output(2 * CollectedOutput::kMemoryLimit);
    EXPECT_TRUE(output.Append(text.data(), CollectedOutput::kMemoryLimit));
    EXPECT_TRUE(output.Append(text.data() + CollectedOutput::kMemoryLimit, CollectedOutput::kMemoryLimit));
    EXPECT_FALSE(output.Append(text.data() + 2 * CollectedOutput::kMemoryLimit, 10));
    EXPECT_FALSE(output.Append("more", 4));
    EXPECT_EQ(output.Lost(), ENOENT);
    EXPECT_EQ(Written(output, temp), text.substr(0, 2 * CollectedOutput::kMemoryLimit));
  }
}

}  // namespace
