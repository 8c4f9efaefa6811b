#include "targets/command_runner.h"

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
  std::erase_if(found_, [](const FoundProgram& program) { return program.relative; });
  return ::ChangeDirectory(path);
}

const std::string& RealCommandRunner::Find(const std::string& name) {
  for (const FoundProgram& program : found_)
    if (program.name == name) return program.path;
  // A few names: a run starts one program, or the shell, again and again.
  constexpr std::size_t kKept = 8;
  if (found_.size() >= kKept) found_.erase(found_.begin());
  found_.push_back(FoundProgram{name, FindProgram(name), ProgramLookupIsRelative(name)});
  return found_.back().path;
}

std::optional<std::string> RealCommandRunner::CurrentDirectory() { return ::CurrentDirectory(); }

int RealCommandRunner::Run(const Command& command) {
  // The child's output must come after everything written so far.
  std::fflush(stdout);
  std::fflush(stderr);
  if (command.words.empty()) return -1;
  return RunProgramAt(Find(command.words[0]), command.words);
}

int TerminalPrompt::ReadKey() { return ReadOneKey(); }
