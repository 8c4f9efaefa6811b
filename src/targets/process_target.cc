#include "targets/process_target.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cmdline/run_settings.h"
#include "driver/error_exit.h"
#include "expand/macro_expander.h"
#include "platform/directory.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "targets/split_args.h"
#include "targets/target_filters.h"

namespace {

/// Buffer of the -o file: large, so that a long listing costs few writes.
constexpr std::size_t kOutputBufferSize = 1 << 20;

/// Splits a name into the parts of the context: no drive, the directory up
/// to its last separator, the base name and the extension. A name found on
/// disk is built with '/' and its last component is one name even when it
/// holds '\'; a name as the user typed it takes '\' as a separator too.
void SplitName(const std::string& name, bool foundOnDisk, ExpansionContext& context) {
  std::size_t separator = foundOnDisk ? name.rfind('/') : name.find_last_of("/\\");
  std::size_t dirEnd = separator == std::string::npos ? 0 : separator + 1;
  context.dir.assign(name, 0, dirEnd);
  std::size_t dot = name.rfind('.');
  // A dot that is the first character of the last component starts no extension.
  if (dot == std::string::npos || dot <= dirEnd) {
    context.name.assign(name, dirEnd);
    context.ext.clear();
  } else {
    context.name.assign(name, dirEnd, dot - dirEnd);
    context.ext.assign(name, dot);
  }
}

/// The current directory as the relative directory is computed against,
/// ending in '/'. Kept between targets: only this program changes it.
std::string& KnownCurrentDirectory() {
  static std::string current;
  return current;
}

const std::string& CurrentDirectoryWithSlash() {
  std::string& current = KnownCurrentDirectory();
  if (current.empty()) {
    current = CurrentDirectory().value_or(std::string());
    if (current.empty() || current.back() != '/') current.push_back('/');
  }
  return current;
}

/// The -w/-ww step: true when it changed the working directory. The
/// directory is taken from the name as found on disk.
bool ChangeWorkingDirectory(const DirNode& entry, const ExpansionContext& context) {
  bool intoTarget = runSettings.workDirLevel >= 2 && (entry.attributes & ATTR_DIRECTORY);
  std::string target;
  if (intoTarget) {
    target = context.diskName;
    if (target.empty() || target.back() != '/') target.push_back('/');
  } else {
    target = context.diskName.substr(0, context.dir.size());
    // Names on a case-sensitive file system are compared exactly.
    if (target == runSettings.workDir) return false;
  }
  runSettings.workDir = target;
  std::string systemPath = target;
  if (systemPath.size() > 1 && systemPath.back() == '/') systemPath.pop_back();
  ChangeDirectory(systemPath);
  KnownCurrentDirectory().clear();
  runSettings.dirCommandCount = 0;
  return true;
}

/// Sets `relDir` to the dir part relative to the current directory, or all
/// of it. The name on disk decides; the (letter-converted) dir gives the text.
void SetRelativeDirectory(ExpansionContext& context) {
  const std::string& current = CurrentDirectoryWithSlash();
  bool below = context.dir.size() >= current.size() && context.diskName.compare(0, current.size(), current) == 0;
  context.relDir.assign(context.dir, below ? current.size() : 0);
}

/// The context of the target in hand. One record for the whole run, so that
/// its strings keep their room from one target to the next.
ExpansionContext& FreshContext() {
  static ExpansionContext context;
  context.relDir.clear();
  for (auto& capture : context.captures) capture.reset();
  context.time = context.size = 0;
  return context;
}

void ExportSettings(ExpansionContext& context) {
  for (EnvSetting& setting : runSettings.envSettings) {
    setting.expanded = setting.expand ? ExpandMacros(setting.text, context) : setting.text;
    if (!PutEnv(setting.expanded)) ErrorExit(5, "Failed to export env");
    if (runSettings.quietLevel > 1) std::printf(" Exported: %s\n", setting.expanded.c_str());
  }
}

/// Asks until one of y, n, Y, N is typed; gives whether the command runs.
bool Confirm() {
  for (;;) {
    std::fputs(" Execute? [y,n,Yes(for all),None] ", stderr);
    std::fflush(stderr);
    int key = ReadOneKey();
    std::fputs("\n", stderr);
    switch (key) {
      case 'y':
        return true;
      case 'n':
        return false;
      case 'Y':
        runSettings.confirm = 0;
        return true;
      case 'N':
        runSettings.stopAll = 1;
        return false;
      default:
        break;
    }
  }
}

void WriteCommand(const std::string& command) {
  if (!runSettings.outputStream) {
    std::FILE* stream = std::fopen(runSettings.outputName.c_str(), "w");
    if (!stream) ErrorExit(2, runSettings.outputName);
    // Static storage, never destroyed: the stream may still be flushed at exit.
    static char buffer[kOutputBufferSize];
    std::setvbuf(stream, buffer, _IOFBF, sizeof buffer);
    runSettings.outputStream = stream;
  }
  std::FILE* stream = runSettings.outputStream;
  if (std::fwrite(command.data(), 1, command.size(), stream) != command.size() || std::fputc('\n', stream) == EOF)
    OutputWriteFailed();
}

/// Splits the command and starts it: a shell gets its switch and one line.
int RunCommand(const std::string& command) {
  std::vector<std::string> args;
  if (runSettings.shellPrefixLen > 0) {
    args.push_back(runSettings.shellName);
    for (std::string& word : _splitargs(runSettings.shellSwitch)) args.push_back(std::move(word));
    args.push_back(JoinShellLine(_splitargs(command.substr(static_cast<std::size_t>(runSettings.shellPrefixLen)))));
  } else {
    args = _splitargs(command);
  }
  // The child's output must come after everything written so far.
  std::fflush(stdout);
  std::fflush(stderr);
  return RunProgram(args);
}

[[noreturn]] void EndInterrupted() {
  if (!CloseOutputStream()) OutputWriteFailed();
  std::fflush(stdout);
  std::exit(130);
}

}  // namespace

std::string JoinShellLine(const std::vector<std::string>& words) {
  std::string line;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (i > 0) line.push_back(' ');
    bool quote = word.empty() || word.find_first_of(" \t\"") != std::string::npos;
    if (quote) line.push_back('"');
    line += word;
    if (quote) line.push_back('"');
  }
  if (!line.empty() && line.front() == '"') {
    std::size_t last = line.rfind('"');
    line.erase(last, 1);
    line.erase(0, 1);
  }
  return line;
}

void ForgetCurrentDirectory() { KnownCurrentDirectory().clear(); }

int ProcessTarget(std::string& name, DirNode* entry) {
  if (Interrupted()) EndInterrupted();
  if (runSettings.stopAll) return 0;
  bool run = true;
  int status = 0;
  ExpansionContext& context = FreshContext();
  // Everything that reads the disk uses the name as found; the macros see it
  // letter-converted.
  context.diskName = name;
  ConvertLetters(name, runSettings.caseMode);
  SplitName(name, entry != nullptr, context);
  context.captureCount = name.empty() ? -1 : 0;
  runSettings.eaCount = -1;
  runSettings.eaMatchIndex = 0;

  if (!name.empty()) {
    if (!TargetPasses(context.diskName, entry, context)) return 0;
    bool changed = entry && runSettings.workDirLevel > 0 && ChangeWorkingDirectory(*entry, context);
    if (!changed) SetRelativeDirectory(context);
  }
  ExportSettings(context);
  if (runSettings.unixPaths) {
    std::replace(context.dir.begin(), context.dir.end(), '\\', '/');
    std::replace(context.relDir.begin(), context.relDir.end(), '\\', '/');
  }
  std::string command =
      ExpandMacros(runSettings.commandTemplate, context, static_cast<std::size_t>(runSettings.shellPrefixLen));

  ++runSettings.dirCommandCount;
  if (runSettings.confirm || runSettings.quietLevel > 1)
    std::fprintf(stderr, "\n%d: %s> %s\n", runSettings.dirCommandCount, runSettings.workDir.c_str(), command.c_str());
  if (runSettings.confirm) run = Confirm();

  bool counted = true;
  if (runSettings.outputOnly) {
    WriteCommand(command);
  } else if (run) {
    status = RunCommand(command);
    if (Interrupted()) EndInterrupted();
  } else {
    counted = false;
  }
  if (counted && !name.empty()) ++runSettings.processedCount;
  return runSettings.quitThreshold != 0 && status >= runSettings.quitThreshold ? 7 : 0;
}
