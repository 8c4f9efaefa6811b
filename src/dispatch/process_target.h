#pragma once
/// Turning one target into one command that is run or written.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/run_settings.h"
#include "common/fatal_error.h"
#include "dispatch/batch.h"
#include "dispatch/batch_plan.h"
#include "expand/command_template.h"
#include "expand/ea_list.h"
#include "expand/macro_expander.h"
#include "command/shell_quoting.h"
#include "run/command_runner.h"
#include "run/output_file.h"
#include "run/run_environment.h"
#include "run/sequencer.h"
#include "walk/target_walker.h"

/// The shell that runs commands not started directly.
struct Shell {
  /// Which switch the shell takes, by its name.
  enum class Kind : unsigned char {
    kEndsInSh,  ///< sh, bash, zsh, fish, ... (any letter case): "-c"
    kCmd,       ///< cmd.exe: "/s /c"
    kOther,     ///< every other shell: "/c"
  };
  std::string name;                      ///< file name of the shell
  std::vector<std::string> switchWords;  ///< the words after the name, as its kind has them
  std::string path;                      ///< the shell as named, when that holds a '/'; else empty
  QuotingRules quoting;                  ///< how names are written into its lines, its syntax among them
  Kind kind = Kind::kEndsInSh;
};

/// The run's command, parsed once.
struct ParsedCommand {
  /// Through the shell (the template begins with the shell prefix), or
  /// started directly ('@').
  bool viaShell = false;
  Shell shell;
  std::size_t shellPrefixLength = 0;      ///< length of "shell switch " at the start of the text
  CommandTemplate command;                ///< the whole command, shell prefix included
  std::vector<CommandTemplate> settings;  ///< one per -e setting, in order
  /// Under -b with targets: the command's words as batches repeat them.
  std::optional<BatchPlan> batches;
};

/// How a walked entry's -o line is made; the same for every entry of a run.
enum class ListingPath : unsigned char {
  kGeneral,    ///< the whole path every target takes
  kExpanded,   ///< the command is expanded, nothing else of the general path applies
  kPieces,     ///< the line is the template's literals and parts of the name, written as they stand
};

/// What the run has done so far; owned by the driver, changed by every target.
struct RunState {
  std::int64_t processedCount = 0;  ///< targets whose command was run or written; %# counts on from it
  int dirCommandCount = 0;          ///< commands since the working directory changed
  std::string startDir;             ///< current directory after parsing, ending in '/'
  std::string workDir;              ///< directory commands run in now, ending in '/'
  /// That directory, open, when a walk found it: commands enter it by this.
  std::shared_ptr<const DirectoryHandle> workDirHandle;
  bool confirmEach = false;         ///< -c, until "Yes (for all)"
  bool stopAll = false;             ///< "None": nothing more runs
  /// The current directory as the relative directory is computed against,
  /// ending in '/'; empty when it must be read again.
  std::string knownCurrentDirectory;
  OutputFile output;    ///< the -o output
  /// The variables commands start with, the -e settings exported so far
  /// among them.
  RunEnvironment environment;
  EaListHandle eaList;  ///< the one extended-attribute list
  /// The context of the target in hand, made afresh for each target; one
  /// record for the run, so that its strings keep their room.
  ExpansionContext targetContext;
  /// The command of the target in hand, one record for the run like the
  /// context.
  Command command;
  /// The expansion of the target in hand's command, kept likewise.
  Expansion expansion;
  /// The texts the line of the entry in hand is made of (kPieces), kept
  /// between entries for their room.
  std::vector<std::string_view> lineParts;
  /// What the filters reported of the entry in hand, kept likewise.
  std::string report;
  /// Under -b: the targets gathered for the next command, and the limits it
  /// must keep (space learned lower when the system refused a list).
  Batch batch;
  BatchLimits batchLimits;
  bool batchLimitsKnown = false;
  /// The lines written with the gathered batch (its exports), and the
  /// settings its command carries.
  TargetLines batchOut;
  std::vector<std::string> batchEnvironment;
};

/// How a run treats its targets, chosen once at start-up from what the
/// filters and the templates declare they need.
struct RunPlan {
  /// The walk reads the size, time and permission bits of every entry.
  bool entryStatus = false;
  /// The command or a setting shows the relative directory.
  bool relativeDirectory = false;
  /// How -o writes a walked entry's line.
  ListingPath listing = ListingPath::kGeneral;
};

/// The plan of a run with `settings` and `command`.
RunPlan PlanRun(const RunSettings& settings, const ParsedCommand& command);

/// Everything one target is processed with.
struct Dispatch {
  const RunSettings& settings;
  const ParsedCommand& command;
  const RunPlan& plan;
  RunState& state;
  /// Where commands can start, and where they start by default.
  CommandRunner& runner;
  /// Takes each target's lines and command, in target order.
  Sequencer& sequencer;
  Prompt& prompt;
  /// The program's own name, as reports begin with it.
  std::string_view programName = "cmdall";
};

/// The target name that gave an entry, as far as its entries need it.
struct TargetPatterns {
  /// The pattern whose wildcards %w reports; nothing without one.
  std::optional<std::string_view> capturePattern;
  /// The -p pattern the entry's last component must match; nothing for an
  /// exact name.
  std::optional<std::string_view> posixPattern;
};

/// Filters, expands and runs (or writes) the command for one target.
/// `entry` is null without a directory entry. Gives kOk: how a command
/// ended is judged by the sequencer.
ReturnCode ProcessTarget(Dispatch& dispatch, const TargetPatterns& patterns, std::string& name,
                         const WalkedEntry* entry);

/// For a run whose -o lines leave the general path: how the threads that
/// read a tree make the lines of its entries, and how the visit writes and
/// counts them. Null for a run on the general path. `patterns` must outlive
/// it; so must the current directory as known now (kept in `dispatch`).
std::unique_ptr<EntryFormatting> ListingFormatting(Dispatch& dispatch, const TargetPatterns& patterns);

/// Under -b: runs (or writes) the targets gathered so far as their command.
/// Called where a batch must end: before the working directory changes,
/// after each target name under -w, and at the end of the run.
void FlushBatch(Dispatch& dispatch);

