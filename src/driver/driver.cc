#include "driver/driver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cmdline/option_parser.h"
#include "cmdline/run_settings.h"
#include "driver/error_exit.h"
#include "driver/help.h"
#include "expand/ea_list.h"
#include "expand/macro_expander.h"
#include "platform/directory.h"
#include "platform/environment.h"
#include "targets/process_target.h"
#include "targets/split_args.h"
#include "targets/target_walker.h"

namespace {

/// The text after the last '/' or '\' of `path`.
std::string LastComponent(const std::string& path) {
  std::size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

bool EndsWithIgnoringCase(const std::string& text, const char* suffix) {
  std::size_t length = std::strlen(suffix);
  if (text.size() < length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    char c = text[text.size() - length + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

/// --help and --version are honoured when they come before any other option
/// word.
void HandleLongOptions(const std::vector<std::string>& words) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word.empty() || (word[0] != '-' && word[0] != '+' && word[0] != '%' && word[0] != ':')) continue;
    if (word == "--help") {
      runSettings.helpFlags = HELP_PAGER | HELP_MACROS | HELP_RETCODES;
      ErrorExit(0, nullptr);
    }
    if (word == "--version") {
      ShowVersion();
      std::fflush(stdout);
      std::exit(0);
    }
    return;
  }
}

/// Records the program's path and name and gives the option variable's name.
std::string OptionVariableName(const std::string& argument0) {
  std::size_t nameStart = argument0.find_last_of("/\\");
  nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
  std::string variable = argument0.substr(nameStart);
  ConvertLetters(variable, LETTERS_UPPER);
  variable += "OPT";
  std::size_t dot = argument0.find('.', nameStart);
  runSettings.programPath = argument0.substr(0, dot);
  runSettings.programName = runSettings.programPath.substr(nameStart);
  if (!GetEnv(variable)) variable = "VEDEDIZUD";
  return variable;
}

void RunTargets(int& resultSum) {
  runSettings.currentTarget = nullptr;
  if (runSettings.targets.empty()) {
    if (!runSettings.targetsGiven) {
      std::string empty;
      resultSum = AddExitStatus(resultSum, ProcessTarget(empty, nullptr));
    }
    return;
  }
  for (std::string& target : runSettings.targets) {
    runSettings.currentTarget = &target;
    std::size_t last = target.find_last_of("/\\");
    std::size_t patternStart = last == std::string::npos ? 0 : last + 1;
    if (runSettings.searchDisk) {
      if (runSettings.posixMatch) {
        runSettings.posixPattern = target.substr(patternStart);
        target.replace(patternStart, std::string::npos, "*");
      }
      resultSum = AddExitStatus(resultSum, WalkTarget(target, ProcessTarget));
    } else {
      if (runSettings.posixMatch) runSettings.posixPattern = target.substr(patternStart);
      std::string name = target;
      resultSum = AddExitStatus(resultSum, ProcessTarget(name, nullptr));
    }
    if (runSettings.workDirLevel != 0) {
      ChangeDirectory(runSettings.startDir.size() > 1 ? runSettings.startDir.substr(0, runSettings.startDir.size() - 1)
                                                      : runSettings.startDir);
      ForgetCurrentDirectory();
      runSettings.workDir = runSettings.startDir;
    }
  }
  runSettings.currentTarget = nullptr;
}

}  // namespace

void PrependEnvArguments(std::vector<std::string>& words, const std::string& variableName) {
  std::optional<std::string> value = GetEnv(variableName);
  if (!value || value->empty()) return;
  std::vector<std::string> extra = _splitargs(*value);
  if (extra.empty()) return;
  words.insert(words.begin() + (words.empty() ? 0 : 1), extra.begin(), extra.end());
}

void ChooseShell() {
  std::optional<std::string> shell = GetEnv("COMSPEC");
  if (!shell) shell = GetEnv("SHELL");
  if (!shell) shell = runSettings.defaultShell;
  runSettings.shellName = LastComponent(*shell);
  // Names and switches are case-sensitive here: the shell is never letter-converted.
  std::string lower = runSettings.shellName;
  ConvertLetters(lower, LETTERS_LOWER);
  if (EndsWithIgnoringCase(runSettings.shellName, "sh"))
    runSettings.shellSwitch = "-c";
  else if (lower == "cmd.exe")
    runSettings.shellSwitch = "/s /c";
  else
    runSettings.shellSwitch = "/c";
}

void BuildCommandTemplate(const std::vector<std::string>& words) {
  std::string& command = runSettings.commandTemplate;
  command.clear();
  runSettings.shellPrefixLen = 0;
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string_view word = words[i];
    if (word.empty()) continue;
    if (command.empty()) {
      if (word.front() == '@') {
        word.remove_prefix(1);
      } else {
        command = runSettings.shellName + " " + runSettings.shellSwitch + " ";
        runSettings.shellPrefixLen = static_cast<int>(command.size());
      }
    }
    if (word.find(' ') != std::string_view::npos) {
      command.push_back('"');
      command.append(word);
      command.push_back('"');
    } else {
      command.append(word);
    }
    if (i + 1 < words.size()) command.push_back(' ');
    if (command.size() > COMMAND_LIMIT) ErrorExit(1, "Command too long: more than 1023 characters!");
  }
}

int AddExitStatus(int sum, int result) { return std::min(255, sum + result); }

int RunCmdall(std::vector<std::string> words) {
  if (words.empty()) words.emplace_back("cmdall");
  std::string variable = OptionVariableName(words[0]);
  PrependEnvArguments(words, variable);
  for (auto& row : runSettings.timeLimits) row[LIMIT_AFTER] = row[LIMIT_BEFORE] = 0;
  runSettings.minSize = runSettings.maxSize = 0;
  HandleLongOptions(words);
  ParseOptions(words);

  if (runSettings.quietLevel > 1) WriteBanner(stdout);
  ChooseShell();
  runSettings.eaList = EaCreate();
  if (!runSettings.eaList) {
    std::perror(nullptr);
    ErrorExit(7, "_ead_create()");
  }
  runSettings.processedCount = 0;
  BuildCommandTemplate(words);
  if (runSettings.targetKinds == KIND_DIRS && runSettings.targets.empty() && !runSettings.targetsGiven)
    runSettings.targets.emplace_back("*");
  if (runSettings.commandTemplate.empty()) ErrorExit(1, "No command to run!");
  std::optional<std::string> current = CurrentDirectory();
  if (!current) ErrorExit(7, "_getcwd2()");
  runSettings.startDir = *current;
  if (runSettings.startDir.back() != '/') runSettings.startDir.push_back('/');
  runSettings.workDir = runSettings.startDir;

  int resultSum = 0;
  RunTargets(resultSum);

  EaDestroy(runSettings.eaList);
  runSettings.eaList = nullptr;
  bool toStdout = runSettings.outputStream == stdout;
  if (!toStdout && !CloseOutputStream()) OutputWriteFailed();
  if (runSettings.quietLevel != 0 && runSettings.processedCount != 0)
    std::printf("\n TOTAL %d files have been processed.\n", runSettings.processedCount);
  if (toStdout && !CloseOutputStream()) OutputWriteFailed();
  return resultSum;
}
