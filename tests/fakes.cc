/*
 * Answers the parser's and the dispatcher's requests from values the test sets beforehand. The
 * in-memory file and directory requests report failure through errno, as system calls do. Commands
 * are recorded but not run: Start queues the end of each accepted one, and WaitForEnd hands the
 * ends out in the order of the starts.
 */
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
  // "/work/" becomes "/work", the spelling used in `directories`; the size test keeps "/" from
  // becoming empty.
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

int FakeCommandRunner::CheckDirectory(const std::string& path, std::size_t, std::string& resolved,
                                      std::shared_ptr<const DirectoryHandle>&) {
  if (unenterable.contains(path)) return ENOENT;
  resolved = path;
  return 0;
}

int FakeCommandRunner::Start(JobId job, const Command& command, bool) {
  // Each word counts its characters, a NUL and a pointer, and one more pointer ends the list. With
  // 8-byte pointers and an environment of 8 bytes, "echo" and "x" make 8 + 8 + 13 + 10 = 39. A
  // total equal to the limit is still accepted.
  std::size_t bytes = environmentBytes + sizeof(char*);
  for (const std::string& word : command.words) bytes += word.size() + 1 + sizeof(char*);
  if (bytes > refusedAbove) {
    refused.push_back(command);
    return E2BIG;
  }
  started.push_back(command);
  if (onRun) onRun(command);
  std::size_t index = started.size() - 1;
  JobEnd end;
  end.job = job;
  // A failed start still returns 0 here; the caller learns of it from WaitForEnd, with status -1
  // and the reason.
  if (index < startFailures.size() && !startFailures[index].empty()) {
    end.status = -1;
    end.startFailure = startFailures[index];
  } else {
    end.status = index < statuses.size() ? statuses[index] : 0;
  }
  ended_.push_back(std::move(end));
  return 0;
}

std::optional<JobEnd> FakeCommandRunner::WaitForEnd(bool) {
  if (ended_.empty()) return std::nullopt;
  JobEnd end = std::move(ended_.front());
  ended_.erase(ended_.begin());
  return end;
}

int FakePrompt::ReadKey() {
  // `asked` goes on counting after the keys run out. The cast below keeps bytes above 127 from
  // turning negative.
  std::size_t index = static_cast<std::size_t>(asked++);
  return index < keys_.size() ? static_cast<unsigned char>(keys_[index]) : 'N';
}
