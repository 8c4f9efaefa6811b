#include "targets/command_runner.h"

#include <cstdio>

#include "platform/directory.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/terminal.h"

bool RealCommandRunner::Export(const std::string& setting) { return PutEnv(setting); }

bool RealCommandRunner::ChangeDirectory(const std::string& path) { return ::ChangeDirectory(path); }

std::optional<std::string> RealCommandRunner::CurrentDirectory() { return ::CurrentDirectory(); }

int RealCommandRunner::Run(const Command& command) {
  // The child's output must come after everything written so far.
  std::fflush(stdout);
  std::fflush(stderr);
  return RunProgram(command.words);
}

std::optional<std::string> CommandRunner::Variable(const std::string& name) { return GetEnv(name); }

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
