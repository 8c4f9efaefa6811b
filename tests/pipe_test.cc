/*
 * Starts real commands, writes to their standard input through the pipe's stream, then checks the
 * status that closing returns, whether the program read everything or quit early.
 */
#include "platform/pipe.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

TEST(PipeTest, TextReachesTheProgramAndItsStatusComesBack) {
  TempDir dir;
  struct Case {
    std::string command;
    int status;
  };
  // In the last case the shell signals itself, so SIGTERM, 15, comes back as 143.
  const Case cases[] = {
      {"cat > '" + dir / "copy.txt" + "'", 0},
      {"cat >/dev/null; exit 3", 3},
      {"kill -TERM $$", 128 + 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::unique_ptr<PipeToProgram> pipe = PipeToProgram::Open(c.command);
    ASSERT_NE(pipe, nullptr);
    std::fputs("line one\nline two\n", pipe->stream());
    EXPECT_EQ(pipe->Close(), c.status);
    EXPECT_EQ(pipe->Close(), -1) << "closed once only";
  }
  // Close has already returned the status of cat, so the copy is complete here.
  EXPECT_EQ(ReadFile(dir / "copy.txt"), "line one\nline two\n");
}

TEST(PipeTest, ProgramThatQuitsWithoutReadingMakesWritesFailNotKill) {
  // More than a pipe holds: the writes must meet the closed read end.
  std::unique_ptr<PipeToProgram> pipe = PipeToProgram::Open("true");
  ASSERT_NE(pipe, nullptr);
  const std::string block(64 * 1024, 'x');
  bool failed = false;
  // An early write may still fit in the pipe; 16 blocks of 64 KiB stop the loop at 1 MiB.
  for (int i = 0; i < 16 && !failed; ++i)
    failed = std::fwrite(block.data(), 1, block.size(), pipe->stream()) != block.size();
  EXPECT_TRUE(failed);
  EXPECT_EQ(pipe->Close(), 0);
}

}  // namespace
