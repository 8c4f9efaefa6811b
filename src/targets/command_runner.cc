#include "targets/command_runner.h"

#include <cstdio>

#include "platform/directory.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/terminal.h"

bool RealCommandRunner::Export(const std::string& setting) { return PutEnv(setting); }

bool RealCommandRunner::ChangeDirectory(const std::string& path) { return ::ChangeDirectory(path); }

std::optional<std::string> RealCommandRunner::CurrentDirectory() { return ::CurrentDirectory(); }

CommandResult RealCommandRunner::Run(const Command& command) {
  // The child's output must come after everything written so far.
  std::fflush(stdout);
  std::fflush(stderr);
  ProgramOutcome outcome = RunProgram(command.words, command.program);
  CommandResult result;
  result.status = outcome.status;
  if (outcome.startError != 0) result.startFailure = ErrorText(outcome.startError);
  return result;
}

int TerminalPrompt::ReadKey() { return ReadOneKey(); }
