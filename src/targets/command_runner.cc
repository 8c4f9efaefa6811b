/*
 * Runs commands for the program and remembers where each program was found, so that repeated
 * starts skip the search. Run flushes the parent's output, asks Find for the program and starts it
 * from the path found. The remembered results depend on PATH and, for relative ones, on the
 * current directory, so both must be changed through Export and the ChangeDirectory methods, which
 * drop the entries that may no longer hold.
 */
#include "targets/command_runner.h"

#include <cerrno>
#include <cstdio>

#include "platform/directory.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/terminal.h"

bool RealCommandRunner::Export(const std::string& setting) {
  // Names are case-sensitive: only PATH itself changes the lookup.
  if (setting.compare(0, 5, "PATH=") == 0) found_.clear();
  return PutEnv(setting);
}

bool RealCommandRunner::ChangeDirectory(const std::string& path) {
  // Dropped before the move, whether or not it succeeds: a failed change costs only a new lookup.
  // Entries that do not depend on the current directory stay.
  std::erase_if(found_, [](const FoundProgram& program) { return program.relative; });
  return ::ChangeDirectory(path);
}

bool RealCommandRunner::ChangeDirectoryBelow(const std::string& path, std::size_t topLength) {
  // With nothing beyond the top part, this is a plain change. Otherwise "/top/sub" with topLength
  // 4 leaves "/sub" as the part beneath.
  if (topLength >= path.size()) return ChangeDirectory(path);
  std::erase_if(found_, [](const FoundProgram& program) { return program.relative; });
  return ChangeDirectoryBeneath(TopOf(path, topLength), path.substr(topLength));
}

// Without a program file, words must not be empty. The reference is good only until the next call
// that changes found_.
const RealCommandRunner::FoundProgram& RealCommandRunner::Find(const Command& command) {
  // A program named by its file is that file; else words[0] is looked up.
  bool named = !command.program.empty();
  for (const FoundProgram& program : found_)
    if (program.named == command.program && (named || program.name == command.words[0])) return program;
  // A few names: a run starts one program, or the shell, again and again.
  constexpr std::size_t kKept = 8;
  // The entry added longest ago goes, however recently it was used, so the list never exceeds
  // eight.
  if (found_.size() >= kKept) found_.erase(found_.begin());
  FoundProgram found;
  found.named = command.program;
  if (!named) found.name = command.words[0];
  found.path = FindStartedProgram(command.words, command.program, found.error);
  // "bin/tool" depends on the current directory, "/bin/tool" does not.
  found.relative = named ? command.program.front() != '/' : ProgramLookupIsRelative(found.name);
  found_.push_back(std::move(found));
  return found_.back();
}

std::optional<std::string> RealCommandRunner::CurrentDirectory() { return ::CurrentDirectory(); }

CommandResult RealCommandRunner::Run(const Command& command) {
  // The child's output must come after everything written so far.
  std::fflush(stdout);
  std::fflush(stderr);
  CommandResult result;
  // Checked before Find, which reads words[0].
  if (command.words.empty()) {
    result.status = -1;
    result.startFailure = ErrorText(ENOENT);
    return result;
  }
  const FoundProgram& found = Find(command);
  ProgramOutcome outcome;
  // A failed lookup is reported like a failed start, and nothing is run.
  if (found.error != 0)
    outcome.startError = found.error;
  else
    outcome = RunProgramAt(found.path, command.words);
  result.status = outcome.status;
  if (outcome.startError != 0) result.startFailure = ErrorText(outcome.startError);
  return result;
}

std::string StartFailureReport(std::string_view programName, const Command& command, std::string_view reason) {
  // The name up to a NUL, as the report has always written it.
  const char* started = !command.program.empty() ? command.program.c_str()
                        : command.words.empty()  ? ""
                                                 : command.words[0].c_str();
  std::string report(programName);
  report.append(": ").append(started).append(": ").append(reason).push_back('\n');
  return report;
}

std::optional<std::string> CommandRunner::Variable(const std::string& name) { return GetEnv(name); }

// Held text is split between out and err, so the order between the two streams is not recorded.
void TargetLines::Out(std::string_view text) {
  if (held_)
    out.append(text);
  else
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void TargetLines::Err(std::string_view text) {
  if (held_)
    err.append(text);
  else
    std::fwrite(text.data(), 1, text.size(), stderr);
}

int TerminalPrompt::ReadKey() { return ReadOneKey(); }
