#include "run/command_runner.h"

#include <cerrno>

#include "platform/argument_limit.h"
#include "platform/directory.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/terminal.h"

bool RealCommandRunner::Export(const std::string& setting) { return PutEnv(setting); }

bool RealCommandRunner::ChangeDirectory(const std::string& path) {
  programs_.DirectoryChanged();
  return ::ChangeDirectory(path);
}

bool RealCommandRunner::ChangeDirectoryBelow(const std::string& path, std::size_t topLength) {
  if (topLength >= path.size()) return ChangeDirectory(path);
  programs_.DirectoryChanged();
  return ChangeDirectoryBeneath(TopOf(path, topLength), path.substr(topLength));
}

std::optional<std::string> RealCommandRunner::CurrentDirectory() { return ::CurrentDirectory(); }

CommandResult RealCommandRunner::Run(const Command& command) {
  CommandResult result;
  if (command.words.empty()) {
    result.status = -1;
    result.startError = ENOENT;
    result.startFailure = ErrorText(ENOENT);
    return result;
  }
  // Programs start in the current directory, whatever its name.
  const ProgramLookup::Found& found = programs_.Find(command.program, command.words[0], GetEnv("PATH"), ".");
  ProgramOutcome outcome;
  if (found.error != 0)
    outcome.startError = found.error;
  else
    outcome = RunProgramAt(found.path, command.words);
  result.status = outcome.status;
  result.startError = outcome.startError;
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

std::size_t CommandRunner::EnvironmentBytes() { return ::EnvironmentBytes(); }

std::size_t CommandRunner::ArgumentSpace() { return ::ArgumentSpace(); }

void TargetLines::Out(std::string_view text) {
  if (held_)
    out.append(text);
  else
    streams_.out.Write(text);
}

void TargetLines::Err(std::string_view text) {
  if (held_)
    err.append(text);
  else
    streams_.err.Write(text);
}

int TerminalPrompt::ReadKey() { return ReadOneKey(); }
