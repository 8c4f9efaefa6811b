#include "cmdline/name_lists.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>

#include "cmdline/parser_system.h"
#include "common/fatal_error.h"
#include "common/text.h"
#include "platform/process.h"

namespace {

bool IsSeparator(char c, bool backslashSeparates = true) { return c == '/' || (backslashSeparates && c == '\\'); }

/// One list-file read holds at most this many characters, line end included;
/// a longer line comes in several pieces, each a name of its own.
constexpr std::size_t kListReadLimit = 1023;

/// Appends `component` to `path`, resolving "." and ".." textually. A ".."
/// with nothing left to remove stays, once, at the start.
void AppendComponent(std::vector<std::string>& path, std::string_view component) {
  if (component == ".") return;
  if (component == "..") {
    if (path.empty())
      path.emplace_back("..");
    else if (!(path.size() == 1 && path.front() == ".."))
      path.pop_back();
    return;
  }
  path.emplace_back(component);
}

/// The name on one line, its surrounding white space and one pair of
/// enclosing quotes removed; nothing for a blank line ("" is an empty name).
std::optional<std::string_view> NameOfLine(std::string_view line) {
  // A line is text: a NUL byte ends it, whatever follows on the same line.
  line = line.substr(0, line.find('\0'));
  while (!line.empty() && IsSpace(line.back())) line.remove_suffix(1);
  while (!line.empty() && IsSpace(line.front())) line.remove_prefix(1);
  if (line.empty()) return std::nullopt;
  if (line.size() >= 2 && line.front() == '"' && line.back() == '"') line = line.substr(1, line.size() - 2);
  return line;
}

/// A name that finds no memory ends the run.
[[noreturn]] void NoMemoryForNames() { ErrorExit(ReturnCode::kExecution, "AddString()"); }

}  // namespace

void AddString(NameList& list, std::string_view name, bool searchDisk, ParserSystem& system) {
  bool hasSeparator = name.find_first_of("/\\") != std::string_view::npos;
  // Names longer than the system's limit are kept whole; the walker reports
  // them as too long rather than working on a cut name.
  try {
    if (searchDisk && hasSeparator)
      list.push_back(AbsolutePath(name, system.CurrentDirectory()));
    else
      list.emplace_back(name);
  } catch (const std::bad_alloc&) {
    NoMemoryForNames();
  }
}

namespace {

/// The content of the list file `fileName`; ends the run when it cannot be read.
std::string ListFileContent(const std::string& fileName, ParserSystem& system) {
  if (fileName.empty()) ErrorExit(ReturnCode::kOpen, "List file name was not given!");
  std::string content;
  FileRead read = system.ReadWholeFile(fileName, content);
  int error = errno;
  if (read == FileRead::kCannotOpen) ErrorExit(ReturnCode::kOpen, fileName + ": " + ErrorText(error));
  // A file that opened but could not be read (a directory, an I/O error)
  // must not pass for an empty list.
  if (read == FileRead::kCannotRead) ErrorExit(ReturnCode::kRead, fileName + ": " + ErrorText(error));
  return content;
}

}  // namespace

void ReadListFile(NameList& list, const std::string& fileName, bool searchDisk, ParserSystem& system) {
  std::string content;
  try {
    content = ListFileContent(fileName, system);
  } catch (const std::bad_alloc&) {
    NoMemoryForNames();
  }
  std::string_view rest = content;
  while (!rest.empty()) {
    std::size_t lineEnd = rest.find('\n');
    std::size_t length = lineEnd == std::string_view::npos ? rest.size() : lineEnd + 1;
    // One read holds at most kListReadLimit characters: the rest of a longer
    // line is a name of its own.
    length = std::min(length, kListReadLimit);
    if (std::optional<std::string_view> name = NameOfLine(rest.substr(0, length)))
      AddString(list, *name, searchDisk, system);
    rest.remove_prefix(length);
  }
}

void ReadNulListFile(NameList& list, const std::string& fileName, bool searchDisk, ParserSystem& system) {
  try {
    std::string content = ListFileContent(fileName, system);
    std::string_view rest = content;
    while (!rest.empty()) {
      std::size_t end = rest.find('\0');
      std::string_view name = rest.substr(0, end);
      if (!name.empty()) {
        if (searchDisk && name.find('/') != std::string_view::npos)
          list.push_back(AbsolutePath(name, system.CurrentDirectory(), false));
        else
          list.emplace_back(name);
      }
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
  } catch (const std::bad_alloc&) {
    NoMemoryForNames();
  }
}

void AddEnv(EnvSettings& list, std::string_view setting, bool expand) {
  // Without '=' or without a name the setting could never be exported.
  std::size_t equals = setting.find('=');
  if (equals == std::string_view::npos)
    ErrorExit(ReturnCode::kCommandSwitch, "-e setting without '=': " + std::string(setting));
  if (equals == 0) ErrorExit(ReturnCode::kCommandSwitch, "-e setting without a name: " + std::string(setting));
  list.push_back(EnvSetting{std::string(setting), expand});
}

std::string AbsolutePath(std::string_view name, const std::optional<std::string>& currentDirectory,
                         bool backslashSeparates) {
  std::vector<std::string> components;
  std::string prefix = "/";
  bool relativeResult = false;
  if (!name.empty() && IsSeparator(name.front(), backslashSeparates)) {
    name.remove_prefix(1);
    if (!name.empty() && IsSeparator(name.front(), backslashSeparates)) {
      name.remove_prefix(1);
      prefix = "//";  // a network name
    }
  } else if (const std::optional<std::string>& current = currentDirectory) {
    // The system's own directory is '/'-separated; a '\' in it belongs to a name.
    std::string_view rest = *current;
    while (!rest.empty()) {
      std::size_t slash = rest.find('/');
      std::string_view component = rest.substr(0, slash);
      if (!component.empty()) components.emplace_back(component);
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
  } else {
    // The current directory cannot be named: the result stays relative to it.
    relativeResult = true;
    prefix.clear();
  }

  bool trailingSeparator = !name.empty() && IsSeparator(name.back(), backslashSeparates);
  if (trailingSeparator) name.remove_suffix(1);
  if (!name.empty()) {
    while (true) {
      std::size_t separator = name.find_first_of(backslashSeparates ? "/\\" : "/");
      AppendComponent(components, name.substr(0, separator));
      if (separator == std::string_view::npos) break;
      name.remove_prefix(separator + 1);
    }
  }

  std::string result = prefix;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i != 0) result.push_back('/');
    result += components[i];
  }
  if (trailingSeparator && !components.empty()) result.push_back('/');
  if (relativeResult && result.empty()) result = trailingSeparator ? "./" : ".";
  return result;
}
