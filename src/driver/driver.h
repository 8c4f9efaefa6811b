#pragma once
/// The program's spine: start-up, command assembly, the target loop, and
/// how a run's end is reported.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmdline/parser_system.h"
#include "common/fatal_error.h"
#include "driver/help.h"
#include "run/command_runner.h"
#include "dispatch/process_target.h"

/// Puts the words of the variable `variableName` (split like a command)
/// after words[0]. Nothing changes when it is unset, empty or has no words.
void PrependEnvArguments(std::vector<std::string>& words, const std::string& variableName);

/// The program's path and name as argument 0 gives them.
ProgramName ProgramNameOf(const std::string& argument0);

/// The option variable's name for argument 0: the program's file name in
/// capitals followed by "OPT", or VEDEDIZUD when that variable is not set.
std::string OptionVariableName(const std::string& argument0);

/// The shell from COMSPEC, else SHELL, else sh, with its switch; a variable
/// set to nothing counts as not set.
Shell ChooseShell(const std::optional<std::string>& comspec, const std::optional<std::string>& shellVariable);

/// The command text of the words left after parsing, and how it starts.
struct CommandText {
  std::string text;                   ///< the command, shell prefix included
  bool viaShell = false;              ///< not started directly ('@')
  std::size_t shellPrefixLength = 0;  ///< length of the shell prefix; 0 for a direct start
};

/// Joins the words left after parsing into the command text, with the shell
/// prefix unless the command starts with '@'. Ends the run with code 1 when
/// the command is longer than COMMAND_LIMIT.
CommandText BuildCommandTemplate(const std::vector<std::string>& words, const Shell& shell);

/// Ends the run with code 4 naming "-" when what this program wrote to
/// standard output could not all be written.
void CheckStandardOutput(OutputBuffer& standardOutput);


/// What a run reaches the system through.
struct Services {
  ParserSystem& parser;   ///< the current directory and files while options are read
  CommandRunner& runner;  ///< commands started and waited for
  Prompt& prompt;         ///< the answers of -c
  StandardStreams streams;  ///< standard output and standard error
};

/// One run of the program. It owns the run's state, the -o output among it,
/// so that however the run ends the output is closed in one place.
class Cmdall {
 public:
  explicit Cmdall(Services services) : services_(services) {}

  /// Runs the whole program on `words` (argument 0 first) and gives the exit
  /// status. A fatal condition comes out as FatalError, Ctrl-C as
  /// InterruptedRun.
  int Run(std::vector<std::string> words);

  /// Reports `error` as the run's end (its category and message, or the long
  /// help for codes 0 and 8), keeps what the -o output holds, and gives the
  /// exit status.
  int EndWithError(const FatalError& error);

  /// Ends a run stopped by Ctrl-C: flushes the -o output and gives 130 (or
  /// reports the failed flush).
  int EndInterrupted();

  /// Ends a run in which memory ran out where no error of its own is
  /// named: code 7 with the system's reason, as a failed execution.
  int EndOutOfMemory();

  /// Answers a request for the long help: the help, then a line break on
  /// standard error; gives 0.
  int AnswerHelp(const HelpRequest& request);

 private:
  void RunTargets(const RunSettings& settings, const ParsedCommand& command, int& resultSum);
  /// Closes the -o output; ends the run with code 4 naming it when that
  /// fails (or as interrupted, when an interrupt made it fail).
  void CloseOutput();
  /// Writes the long help `flags` ask for, to the pager or standard output.
  void WriteLongHelp(const HelpFlags& flags);

  Services services_;
  /// The one writer, made once the settings are known.
  std::unique_ptr<Sequencer> sequencer_;
  ProgramName program_{"cmdall", "cmdall"};
  RunState state_;
};

/// Runs `cmdall` on `words` to its end however it ends (a fatal error
/// reported, Ctrl-C as 130), writes out what standard output holds, and
/// gives the exit status.
int RunToEnd(Cmdall& cmdall, std::vector<std::string> words, OutputBuffer& standardOutput);
