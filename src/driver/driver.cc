#include "driver/driver.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "cmdline/option_parser.h"
#include "command/shell_quoting.h"
#include "command/split_args.h"
#include "common/text.h"
#include "expand/command_template.h"
#include "platform/environment.h"
#include "platform/locale.h"
#include "platform/process.h"
#include "walk/target_walker.h"

namespace {

/// Category words of the codes 1..7.
constexpr const char* kCategories[] = {
    nullptr, "COMMAND/SWITCH (-? for help)", "OPEN", "READ", "WRITE", "DATA/FORMAT", "NAME", "Execution",
};

/// --help and --version are honoured when they come before any other option
/// word. Gives true when --version was shown.
bool HandleLongOptions(const std::vector<std::string>& words, OutputBuffer& standardOutput) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word.empty() || (word[0] != '-' && word[0] != '+' && word[0] != '%' && word[0] != ':')) continue;
    if (word == "--help")
      throw HelpRequest{HelpFlags{.pager = true, .macros = true, .returnCodes = true}};
    if (word == "--version") {
      std::string text;
      ShowVersion(text);
      standardOutput.Write(text);
      return true;
    }
    return false;
  }
  return false;
}

/// The templates of the command and of the -e settings, parsed once.
ParsedCommand ParseCommand(const RunSettings& settings, CommandText text, Shell shell) {
  TemplateRules rules{.expandMacros = settings.expandMacros,
                      .unixPaths = settings.unixPaths,
                      .caseMode = settings.caseMode,
                      .utf8 = settings.utf8Names,
                      .columnOrigin = text.shellPrefixLength};
  ParsedCommand parsed;
  parsed.viaShell = text.viaShell;
  parsed.shell = std::move(shell);
  parsed.shellPrefixLength = text.shellPrefixLength;
  for (const EnvSetting& setting : settings.envSettings)
    parsed.settings.push_back(setting.expand ? ParseTemplate(setting.text, 0, rules) : VerbatimTemplate(setting.text));
  // Without targets, -b changes nothing and refuses nothing.
  if (settings.batches && !settings.targets.empty()) {
    BatchCommand batch{.text = text.text,
                       .prefixLength = text.shellPrefixLength,
                       .rules = rules,
                       .syntax = parsed.shell.quoting.syntax,
                       .settingTexts = {},
                       .settings = &parsed.settings};
    for (const EnvSetting& setting : settings.envSettings) batch.settingTexts.push_back(setting.text);
    parsed.batches = PlanBatches(batch);
  }
  parsed.command = ParseTemplate(std::move(text.text), text.shellPrefixLength, rules);
  return parsed;
}

}  // namespace

void PrependEnvArguments(std::vector<std::string>& words, const std::string& variableName) {
  std::optional<std::string> value = GetEnv(variableName);
  if (!value || value->empty()) return;
  std::vector<std::string> extra = _splitargs(*value);
  if (extra.empty()) return;
  words.insert(words.begin() + (words.empty() ? 0 : 1), extra.begin(), extra.end());
}

ProgramName ProgramNameOf(const std::string& argument0) {
  std::size_t nameStart = argument0.find_last_of("/\\");
  nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
  ProgramName program;
  program.path = argument0.substr(0, argument0.find('.', nameStart));
  program.name = program.path.substr(nameStart);
  return program;
}

std::string OptionVariableName(const std::string& argument0) {
  std::string variable(AfterLastSeparator(argument0));
  ConvertLetters(variable, LetterMode::kUpper);
  variable += "OPT";
  if (!GetEnv(variable)) variable = "VEDEDIZUD";
  return variable;
}

Shell ChooseShell(const std::optional<std::string>& comspec, const std::optional<std::string>& shellVariable) {
  // A variable set to nothing names no shell, as if it were not set.
  auto named = [](const std::optional<std::string>& value) { return value && !value->empty(); };
  std::string path = named(comspec) ? *comspec : named(shellVariable) ? *shellVariable : std::string("sh");
  Shell shell;
  shell.name = std::string(AfterLastSeparator(path));
  // A shell named with a path is started by that path; a bare name is
  // looked up along PATH.
  if (path.find('/') != std::string::npos) shell.path = path;
  // Names and switches are case-sensitive here: the shell is never letter-converted.
  std::string lower = shell.name;
  ConvertLetters(lower, LetterMode::kLower);
  shell.kind = EndsWithIgnoringCase(shell.name, "sh") ? Shell::Kind::kEndsInSh
               : lower == "cmd.exe"                   ? Shell::Kind::kCmd
                                                      : Shell::Kind::kOther;
  switch (shell.kind) {
    case Shell::Kind::kEndsInSh:
      shell.switchWords = {"-c"};
      break;
    case Shell::Kind::kCmd:
      shell.switchWords = {"/s", "/c"};
      break;
    case Shell::Kind::kOther:
      shell.switchWords = {"/c"};
      break;
  }
  shell.quoting = QuotingRulesOf(shell.name, LocaleCharactersCanEndInAscii());
  shell.quoting.decodes = DecodesInLocale;
  return shell;
}

CommandText BuildCommandTemplate(const std::vector<std::string>& words, const Shell& shell) {
  CommandText result;
  std::string& command = result.text;
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string_view word = words[i];
    if (word.empty()) continue;
    if (command.empty()) {
      if (word.front() == '@') {
        word.remove_prefix(1);
      } else {
        command = shell.name;
        for (const std::string& switchWord : shell.switchWords) command += " " + switchWord;
        command += " ";
        result.viaShell = true;
        result.shellPrefixLength = command.size();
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
    if (command.size() > COMMAND_LIMIT)
      ErrorExit(ReturnCode::kCommandSwitch,
                "Command too long: more than " + std::to_string(COMMAND_LIMIT) + " characters!");
  }
  return result;
}

void CheckStandardOutput(OutputBuffer& standardOutput) {
  if (standardOutput.Flush()) return;
  if (Interrupted()) throw InterruptedRun();
  ErrorExit(ReturnCode::kWrite, WriteFailure("-", standardOutput.Error()));
}


namespace {

/// The threads a listing reads the tree on: -j's count, or without -j a
/// few when the machine has more than one processor.
unsigned ListingReadThreads(const RunSettings& settings) {
  constexpr int kDefaultReaders = 4;
  constexpr int kMostReaders = 64;
  int threads = settings.jobsGiven ? settings.jobs : std::min(kDefaultReaders, ProcessorCount());
  return static_cast<unsigned>(std::clamp(threads, 1, kMostReaders));
}

/// The threads a run with commands reads each tree on before its first
/// command: -j's count, up to one per processor; one without -j.
unsigned SnapshotReadThreads(const RunSettings& settings) {
  if (!settings.jobsGiven) return 1;
  return static_cast<unsigned>(std::clamp(settings.jobs, 1, ProcessorCount()));
}

}  // namespace

void Cmdall::RunTargets(const RunSettings& settings, const ParsedCommand& command, int& resultSum) {
  const RunPlan plan = PlanRun(settings, command);
  Dispatch dispatch{settings,         command,  plan, state_, services_.runner, *sequencer_, services_.prompt,
                    program_.name};
  if (settings.targets.empty()) {
    if (!settings.targetsGiven) {
      std::string empty;
      resultSum = AddExitStatus(resultSum, StatusOf(ProcessTarget(dispatch, TargetPatterns{}, empty, nullptr)));
    }
    return;
  }
  // Without commands nothing can change the disk while it is walked: each
  // directory is read as the walk gets there.
  WalkOptions walkOptions{settings.recursion, plan.entryStatus, settings.outputOnly};
  walkOptions.utf8 = settings.utf8Names;
  walkOptions.pruneNames = &settings.pruneNames;
  walkOptions.matchers = settings.Matchers();
  walkOptions.depthLimit = settings.depthLimit;
  walkOptions.oneFileSystem = settings.oneFileSystem;
  // Nothing runs under -o: the tree may be read ahead on the -j threads,
  // while the one writer keeps the designed order. With commands it is read
  // whole before the first one runs, on the -j threads too.
  walkOptions.readThreads = settings.outputOnly ? ListingReadThreads(settings) : SnapshotReadThreads(settings);
  // Threads the run did not ask for are started only where they gain.
  walkOptions.readersOnDemand = !settings.jobsGiven;
  // What the walk reports comes out between the targets around it.
  walkOptions.report = [this](const std::string& name, int error) {
    sequencer_->Report(name + ": " + ErrorText(error) + "\n");
  };
  for (std::size_t index = 0; index < settings.targets.size(); ++index) {
    std::string target = settings.targets[index];
    const bool exact = settings.IsExactTarget(index);
    walkOptions.exactName = exact;
    // One scan from the end (find_last_of searches its set for every character).
    std::size_t last = target.size();
    while (last > 0 && target[last - 1] != '/' && (exact || target[last - 1] != '\\')) --last;
    last = last == 0 ? std::string::npos : last - 1;
    std::size_t patternStart = last == std::string::npos ? 0 : last + 1;
    // The target's own pattern: what -p tests and what %w reports on. An
    // exact name has none.
    const std::string pattern = target.substr(patternStart);
    TargetPatterns patterns{pattern, pattern};
    if (exact) patterns = TargetPatterns{std::nullopt, std::nullopt};
    if (settings.searchDisk && !target.empty()) {
      // Under -p the directory is read whole and the pattern decides.
      if (settings.posixMatch && !exact) target.replace(patternStart, std::string::npos, "*");
      // The threads that read the tree ahead make the lines of its entries too.
      std::unique_ptr<EntryFormatting> formatting;
      if (walkOptions.readThreads > 1) formatting = ListingFormatting(dispatch, patterns);
      walkOptions.formatting = formatting.get();
      WalkTarget(target, walkOptions, [&](std::string& name, const WalkedEntry& entry) {
        ProcessTarget(dispatch, patterns, name, &entry);
      });
    } else {
      std::string name = settings.searchDisk ? std::string() : target;
      resultSum = AddExitStatus(resultSum, StatusOf(ProcessTarget(dispatch, patterns, name, nullptr)));
    }
    if (settings.workDirMode != WorkDirMode::kStay) {
      // A batch never mixes working directories.
      if (command.batches) FlushBatch(dispatch);
      // The next target name starts where the run started.
      state_.knownCurrentDirectory.clear();
      state_.workDir = state_.startDir;
      state_.workDirHandle.reset();
    }
  }
  // Batches run across target names: the last one runs when they are done.
  if (command.batches) {
    FlushBatch(dispatch);
  }
}

int Cmdall::Run(std::vector<std::string> words) {
  if (words.empty()) words.emplace_back("cmdall");
  program_ = ProgramNameOf(words[0]);
  PrependEnvArguments(words, OptionVariableName(words[0]));
  OutputBuffer& out = services_.streams.out;
  if (HandleLongOptions(words, out)) return 0;
  if (words.size() < 2) {
    std::string help;
    ShowShortHelp(help, program_);
    out.Write(help);
    return 0;
  }
  RunSettings parsed = ParseOptions(words, services_.parser);
  // -d alone stands for every directory here.
  if (!parsed.filesAreTargets && parsed.targets.empty() && !parsed.targetsGiven) parsed.targets.emplace_back("*");
  const RunSettings settings = std::move(parsed);

  if (settings.ShowsProgress()) {
    std::string banner;
    WriteBanner(banner, program_);
    out.Write(banner);
  }
  // The option echoes and the banner are written before any command runs.
  if (settings.ShowsTotals()) CheckStandardOutput(out);
  Shell shell = ChooseShell(GetEnv("COMSPEC"), GetEnv("SHELL"));
  state_.eaList.reset(EaCreate());
  if (!state_.eaList) {
    services_.streams.err.Write(ErrorText(errno) + "\n");
    ErrorExit(ReturnCode::kExecution, "_ead_create()");
  }
  state_.output.Configure(settings.outputToStdout, settings.outputName, out, settings.nulLineEnds ? '\0' : '\n');
  state_.confirmEach = settings.confirm;
  CommandText text = BuildCommandTemplate(words, shell);
  if (text.text.empty()) ErrorExit(ReturnCode::kCommandSwitch, "No command to run!");
  const ParsedCommand command = ParseCommand(settings, std::move(text), std::move(shell));
  std::optional<std::string> current = services_.runner.CurrentDirectory();
  if (!current) ErrorExit(ReturnCode::kExecution, "_getcwd2()");
  state_.startDir = *current;
  if (state_.startDir.back() != '/') state_.startDir.push_back('/');
  state_.workDir = state_.startDir;
  state_.environment = RunEnvironment(EnvironmentEntries());
  // -c asks one at a time, and -o runs nothing.
  SequencerOptions sequencing{.slots = settings.jobs > 1 && !settings.confirm && !settings.outputOnly ? settings.jobs : 1,
                              .quitThreshold = settings.quitThreshold,
                              .programName = program_.name};
  // No more commands at once than the descriptor limit lets run.
  if (std::size_t most = Sequencer::MostAtOnce(FreeDescriptors());
      static_cast<std::size_t>(sequencing.slots) > most) {
    services_.streams.err.Write(std::string(program_.name) + ": -j" + std::to_string(sequencing.slots) + ": " +
                                std::to_string(most) + " commands at once, as many as the descriptor limit (" +
                                std::to_string(DescriptorLimit()) + ") allows\n");
    sequencing.slots = static_cast<int>(most);
  }
  sequencer_ = std::make_unique<Sequencer>(services_.runner, services_.streams, std::move(sequencing));

  int resultSum = 0;
  RunTargets(settings, command, resultSum);
  resultSum = AddExitStatus(resultSum, sequencer_->Finish());

  bool toStdout = settings.outputToStdout;
  if (!toStdout) CloseOutput();
  if (settings.ShowsTotals() && state_.processedCount != 0)
    out.Write("\n TOTAL " + std::to_string(state_.processedCount) + " files have been processed.\n");
  if (toStdout) CloseOutput();
  CheckStandardOutput(out);
  if (Interrupted()) throw InterruptedRun();
  return resultSum;
}

int Cmdall::EndWithError(const FatalError& error) {
  // An interrupt that made a call fail ends the run as an interrupt.
  if (Interrupted() && error.code() == ReturnCode::kWrite) return EndInterrupted();
  // What ran before the failure is written first, as if it had run alone.
  if (sequencer_) sequencer_->Abandon(false);
  OutputBuffer& out = services_.streams.out;
  OutputBuffer& err = services_.streams.err;
  out.Flush();
  int code = StatusOf(error.code());
  if (code >= 1 && code <= 7) err.Write("\n**ERROR " + std::to_string(code) + " - " + kCategories[code] + ": ");
  if (error.code() == ReturnCode::kHelp) err.Write("\n**ERROR " + std::to_string(code) + "\n");
  if (error.code() == ReturnCode::kOk || error.code() == ReturnCode::kHelp) WriteLongHelp(error.help());
  // The message up to a NUL, as the design's format writes it.
  if (error.message())
    err.Write(std::string(error.message()->c_str()) + "\n");
  else
    err.Write("\n");
  // Whatever was written to the -o output so far is kept.
  state_.output.Abandon();
  return code;
}

void Cmdall::CloseOutput() {
  if (state_.output.Close()) return;
  if (Interrupted()) throw InterruptedRun();
  ErrorExit(ReturnCode::kWrite, state_.output.FailureReport());
}

int Cmdall::EndOutOfMemory() {
  try {
    return EndWithError(FatalError(ReturnCode::kExecution, ErrorText(ENOMEM)));
  } catch (const std::bad_alloc&) {
    // Not even the report could be made: a text that needs no memory.
    services_.streams.err.Write("\n**ERROR 7 - Execution: out of memory\n");
    return StatusOf(ReturnCode::kExecution);
  }
}

int Cmdall::EndInterrupted() {
  if (sequencer_) sequencer_->Abandon(true);
  // A flush given up at a second interrupt is part of the interrupt; any
  // other failure is still reported.
  if (!state_.output.Close() && errno != EINTR)
    return EndWithError(FatalError(ReturnCode::kWrite, state_.output.FailureReport()));
  services_.streams.out.Flush();
  return kInterruptedStatus;
}

void Cmdall::WriteLongHelp(const HelpFlags& flags) {
  HelpStream help(flags.pager, services_.streams.out);
  std::string text;
  ShowLongHelp(text, program_, flags.macros);
  if (flags.returnCodes) ShowReturnCodes(text);
  text.push_back('\n');
  ShowCredit(text);
  help.Write(text);
}

int Cmdall::AnswerHelp(const HelpRequest& request) {
  services_.streams.out.Flush();
  WriteLongHelp(request.help);
  // The help ends with a line break on standard error, as it always has.
  services_.streams.err.Write("\n");
  return 0;
}

int RunToEnd(Cmdall& cmdall, std::vector<std::string> words, OutputBuffer& standardOutput) {
  int status;
  try {
    status = cmdall.Run(std::move(words));
  } catch (const HelpRequest& request) {
    status = cmdall.AnswerHelp(request);
  } catch (const FatalError& error) {
    status = cmdall.EndWithError(error);
  } catch (const InterruptedRun&) {
    status = cmdall.EndInterrupted();
  } catch (const std::bad_alloc&) {
    status = cmdall.EndOutOfMemory();
  }
  standardOutput.Flush();
  // An interrupt at any moment before the end, the last flush included.
  if (Interrupted()) status = kInterruptedStatus;
  return status;
}
