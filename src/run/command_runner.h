#pragma once
/// What one target's command is, and the narrow interfaces through which
/// commands start and the confirmation prompt is answered: real ones that
/// reach the system, fakes in the tests.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/output_stream.h"
#include "run/program_lookup.h"

/// One target's command, as a value.
struct Command {
  /// The argument vector: the shell, its switch and one script line, or the
  /// program and its arguments.
  std::vector<std::string> words;
  /// The file to start, when it is not words[0] looked up along PATH (a
  /// shell named with a path); else empty.
  std::string program;
  /// The expanded command as the progress line shows it.
  std::string text;
  /// The directory it runs in, ending in '/'.
  std::string workDir;
  /// The -e settings exported for it, "NAME=value", in order.
  std::vector<std::string> exports;
};

/// How a started command ended.
struct CommandResult {
  /// Its exit code, 128 + the signal number when a signal killed it, or -1
  /// when it could not start.
  int status = 0;
  /// Why it could not start, in the system's words ("No such file or
  /// directory"); empty when it started.
  std::string startFailure;
  /// The same as an errno value (E2BIG: the system refused the argument
  /// list as too long); 0 when it started.
  int startError = 0;
};

/// Starts commands and keeps the environment and directory they start in.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;

  /// Puts "NAME=value" into the environment commands start with (and that
  /// %(NAME) reads); false when the system refuses it.
  virtual bool Export(const std::string& setting) = 0;

  /// Makes `path` the directory commands start in; false, with errno set,
  /// when that fails.
  virtual bool ChangeDirectory(const std::string& path) = 0;

  /// As ChangeDirectory, for a directory a walk found: the first
  /// `topLength` characters of `path` are the directory the walk started
  /// in, as the system resolved it, and the names after them are entered
  /// one by one without following a symlink, so that a directory swapped
  /// for a symlink since the walk read it is refused, never followed.
  virtual bool ChangeDirectoryBelow(const std::string& path, std::size_t topLength) {
    (void)topLength;
    return ChangeDirectory(path);
  }

  /// The absolute directory commands start in, '/'-separated, without a
  /// trailing '/' except for the root; nothing when it cannot be read.
  virtual std::optional<std::string> CurrentDirectory() = 0;

  /// Starts `command` and waits for it. What was written so far has been
  /// written out by the caller.
  virtual CommandResult Run(const Command& command) = 0;

  /// The value of the variable `name` in the environment commands start
  /// with (what %(NAME) reads); by default the process environment.
  virtual std::optional<std::string> Variable(const std::string& name);

  /// The bytes the environment commands start with takes in a start: its
  /// strings, their pointers and the null pointer. By default the process
  /// environment's.
  virtual std::size_t EnvironmentBytes();

  /// The bytes the words, the environment and their pointers may take in
  /// one start; by default the system's.
  virtual std::size_t ArgumentSpace();
};

/// The report for a command that could not start: "PROGRAM: NAME: reason"
/// and a line end, NAME being the file it was started as.
std::string StartFailureReport(std::string_view programName, const Command& command, std::string_view reason);

/// cmdall's own lines for one target (the progress line, exports, reports):
/// written at once, or held to be written together with the output of the
/// target's command when commands run alongside each other.
class TargetLines {
 public:
  /// Held, or written to `streams` at once.
  TargetLines(bool held, StandardStreams streams) : held_(held), streams_(streams) {}

  /// A line for standard output.
  void Out(std::string_view text);
  /// A line for standard error.
  void Err(std::string_view text);

  bool held() const { return held_; }
  bool empty() const { return out.empty() && err.empty(); }

  std::string out;  ///< held for standard output
  std::string err;  ///< held for standard error

 private:
  bool held_;
  StandardStreams streams_;
};

/// The runner of the real system: the process environment, the current
/// directory, and programs started and waited for.
class RealCommandRunner : public CommandRunner {
 public:
  bool Export(const std::string& setting) override;
  bool ChangeDirectory(const std::string& path) override;
  bool ChangeDirectoryBelow(const std::string& path, std::size_t topLength) override;
  std::optional<std::string> CurrentDirectory() override;
  CommandResult Run(const Command& command) override;

 private:
  ProgramLookup programs_;
};

/// Answers the confirmation prompt of -c.
class Prompt {
 public:
  virtual ~Prompt() = default;

  /// Waits for one key and gives it (echoed as it is read); 'N' at the end
  /// of input.
  virtual int ReadKey() = 0;
};

/// The prompt of the real system: the terminal, or standard input.
class TerminalPrompt : public Prompt {
 public:
  int ReadKey() override;
};
