#pragma once
/// A whole run of the program in the test's own process, over the fakes:
/// nothing is started, and what the run writes is captured.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fatal_error.h"
#include "driver/driver.h"
#include "fakes.h"

/// One whole run in this process, every command recorded by the fake
/// runner instead of started, and the -c answers taken from `keys`.
struct InProcessRun {
  explicit InProcessRun(const std::string& directory, std::string keys = "") : prompt(std::move(keys)) {
    runner.currentDirectory = directory;
  }

  /// Runs `words` (after the program's name) and keeps the status and
  /// what went to standard output and standard error.
  void Run(std::vector<std::string> words) {
    words.insert(words.begin(), "cmdall");
    Cmdall cmdall(Services{parser, runner, prompt, TestStreams()});
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    status = RunToEnd(cmdall, words, TestStreams().out);
    out = ::testing::internal::GetCapturedStdout();
    err = ::testing::internal::GetCapturedStderr();
  }

  /// The argument vectors started, each joined with '|'.
  std::vector<std::string> Started() const {
    std::vector<std::string> started;
    for (const Command& command : runner.started) {
      std::string joined;
      for (const std::string& word : command.words) joined += (joined.empty() ? "" : "|") + word;
      started.push_back(joined);
    }
    return started;
  }

  EchoCapturingParserSystem parser;
  FakeCommandRunner runner;
  FakePrompt prompt;
  int status = -1;
  std::string out, err;
};
