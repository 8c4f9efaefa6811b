#pragma once
/// Fakes of the interfaces through which the program reaches the system, so
/// that parsing and dispatch run in-process in the tests.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <cstddef>
#include <string>
#include <vector>

#include "cmdline/parser_system.h"
#include "platform/output_stream.h"
#include "run/command_runner.h"

/// Standard output and standard error of the runs made in the test's own
/// process: every text written out at once, so that what the test captures
/// is complete whenever it looks.
StandardStreams TestStreams();

/// The real directories and files, with the option echoes captured and a
/// fixed "today" (kExampleToday, read in the process's time zone).
class EchoCapturingParserSystem : public RealParserSystem {
 public:
  EchoCapturingParserSystem() : RealParserSystem(TestStreams().out) {}
  void Echo(std::string_view text) override { echoed += text; }
  LocalTime Today() override;

  std::string echoed;  ///< every echo so far
};

/// A system held in memory: a current directory, the directories that
/// exist, and the files with their contents. Nothing of the real one is
/// touched.
class FakeParserSystem : public ParserSystem {
 public:
  std::optional<std::string> CurrentDirectory() override { return currentDirectory; }
  bool ChangeDirectory(const std::string& path) override;
  std::optional<std::string> ResolveDirectory(const std::string& path) override;
  std::size_t PathLimit() override { return 4095; }
  FileRead ReadWholeFile(const std::string& name, std::string& content) override;
  void Echo(std::string_view text) override { echoed += text; }
  LocalTime Today() override { return today; }
  int ProcessorCount() override { return processors; }
  bool Utf8Names() override { return utf8Names; }

  std::optional<std::string> currentDirectory = std::string("/work");
  int processors = 3;                               ///< what -j alone stands for
  std::set<std::string> directories{"/", "/work"};  ///< absolute, without a trailing '/'
  std::map<std::string, std::string> files;         ///< by the name as given
  std::set<std::string> unreadableFiles;            ///< open, but cannot be read
  std::string echoed;
  LocalTime today;
  bool utf8Names = false;
};

/// Records what would have run and answers with chosen statuses: each
/// command ends as soon as it is started.
class FakeCommandRunner : public CommandRunner {
 public:
  int Start(JobId job, const Command& command, bool captured) override;
  std::optional<JobEnd> WaitForEnd(bool wait = true) override;
  void StopAll() override {}
  void EndAll() override {}
  std::size_t Running() const override { return ended_.size(); }
  std::optional<std::string> CurrentDirectory() override { return currentDirectory; }
  int CheckDirectory(const std::string& path, std::size_t topLength, std::string& resolved,
                     std::shared_ptr<const DirectoryHandle>& handle) override;

  std::optional<std::string> currentDirectory = std::string("/work");
  std::set<std::string> unenterable;  ///< directories CheckDirectory refuses
  std::vector<Command> started;       ///< every command started, in order
  std::vector<int> statuses;          ///< the status of each start; 0 past the end
  /// Why each start failed (its status is then -1); empty or past the end:
  /// it started.
  std::vector<std::string> startFailures;
  /// Called as each command starts, before its status is given (e.g. to
  /// raise an interrupt).
  std::function<void(const Command&)> onRun;

  std::size_t EnvironmentBytes(const std::vector<std::string>&) override { return environmentBytes; }
  std::size_t ArgumentSpace() override { return argumentSpace; }
  std::size_t environmentBytes = sizeof(char*);  ///< an empty environment
  std::size_t argumentSpace = 2 * 1024 * 1024 - 4096 - 2048;
  /// The system refuses (E2BIG, as execve does) a command whose words and
  /// environment take more bytes than this; it is then not in `started`
  /// but in `refused`.
  std::size_t refusedAbove = static_cast<std::size_t>(-1);
  std::vector<Command> refused;

 private:
  std::vector<JobEnd> ended_;
};

/// Answers the prompt with the keys given, then 'N' as at the end of input.
class FakePrompt : public Prompt {
 public:
  explicit FakePrompt(std::string keys = "") : keys_(std::move(keys)) {}
  int ReadKey() override;
  int asked = 0;  ///< how many keys were read

 private:
  std::string keys_;
};
