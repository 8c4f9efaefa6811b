/*
 * Passes the parser's questions on to the platform functions and the output buffer; only the
 * whole-file read has logic of its own.
 */
#include "cmdline/parser_system.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/directory.h"
#include "platform/process.h"

// The leading :: picks the platform's free function; without it the method would call itself
// forever.
std::optional<std::string> RealParserSystem::CurrentDirectory() { return ::CurrentDirectory(); }

bool RealParserSystem::ChangeDirectory(const std::string& path) { return ::ChangeDirectory(path); }

std::optional<std::string> RealParserSystem::ResolveDirectory(const std::string& path) {
  return ::ResolveDirectory(path);
}

std::size_t RealParserSystem::PathLimit() { return ::PathLimit(); }

FileRead RealParserSystem::ReadWholeFile(const std::string& name, std::string& content) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(name.c_str(), "r"), &std::fclose);
  if (!file) return FileRead::kCannotOpen;
  content.clear();
  char block[1 << 16];
  std::size_t count;
  while ((count = std::fread(block, 1, sizeof block, file.get())) > 0) content.append(block, count);
  // fread gives 0 both at the end and on an error, so only ferror tells them apart.
  if (!std::ferror(file.get())) return FileRead::kRead;
  // The reason survives the close.
  int error = errno;
  // Closing may overwrite errno, so it happens before the restore, not in the destructor at
  // return.
  file.reset();
  errno = error;
  return FileRead::kCannotRead;
}

void RealParserSystem::Echo(std::string_view text) { standardOutput_.Write(text); }

LocalTime RealParserSystem::Today() { return ToLocalTime(CurrentTime()); }

int ParserSystem::ProcessorCount() { return ::ProcessorCount(); }
