#include "fakes.h"

#include <cerrno>

#include "cmdline/name_lists.h"
#include "test_support.h"

StandardStreams TestStreams() {
  static OutputBuffer out(1, false, 1 << 12, Flushing::kEveryText);
  static OutputBuffer err(2, false, 1 << 12, Flushing::kEveryText);
  return StandardStreams{out, err};
}

LocalTime EchoCapturingParserSystem::Today() { return ToLocalTime(kExampleToday); }

bool FakeParserSystem::ChangeDirectory(const std::string& path) {
  std::optional<std::string> resolved = ResolveDirectory(path);
  if (!resolved) return false;  // errno set by ResolveDirectory
  currentDirectory = resolved;
  return true;
}

std::optional<std::string> FakeParserSystem::ResolveDirectory(const std::string& path) {
  std::string absolute = AbsolutePath(path, currentDirectory);
  if (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  if (!directories.contains(absolute)) {
    errno = ENOENT;
    return std::nullopt;
  }
  return absolute;
}

FileRead FakeParserSystem::ReadWholeFile(const std::string& name, std::string& content) {
  if (unreadableFiles.contains(name)) {
    errno = EISDIR;
    return FileRead::kCannotRead;
  }
  auto file = files.find(name);
  if (file == files.end()) {
    errno = ENOENT;
    return FileRead::kCannotOpen;
  }
  content = file->second;
  return FileRead::kRead;
}

bool FakeCommandRunner::Export(const std::string& setting) {
  exported.push_back(setting);
  return true;
}

bool FakeCommandRunner::ChangeDirectory(const std::string& path) {
  if (unenterable.contains(path)) {
    errno = ENOENT;
    return false;
  }
  changes.push_back(path);
  currentDirectory = path;
  return true;
}

CommandResult FakeCommandRunner::Run(const Command& command) {
  std::size_t bytes = environmentBytes + sizeof(char*);
  for (const std::string& word : command.words) bytes += word.size() + 1 + sizeof(char*);
  if (bytes > refusedAbove) {
    refused.push_back(command);
    CommandResult result;
    result.status = -1;
    result.startError = E2BIG;
    result.startFailure = "Argument list too long";
    return result;
  }
  started.push_back(command);
  if (onRun) onRun(command);
  std::size_t index = started.size() - 1;
  CommandResult result;
  if (index < startFailures.size() && !startFailures[index].empty()) {
    result.status = -1;
    result.startFailure = startFailures[index];
  } else {
    result.status = index < statuses.size() ? statuses[index] : 0;
  }
  return result;
}

int FakePrompt::ReadKey() {
  std::size_t index = static_cast<std::size_t>(asked++);
  return index < keys_.size() ? static_cast<unsigned char>(keys_[index]) : 'N';
}
