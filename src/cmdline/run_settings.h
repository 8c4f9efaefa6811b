#pragma once
/// The one process-wide record of option settings and shared run state.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cmdline/name_lists.h"

struct EaList;

constexpr int KIND_FILES = 1;  ///< files are targets
constexpr int KIND_DIRS = 2;   ///< directories are targets

constexpr int ATTR_READONLY = 0x01;   ///< R: the owner has no write permission
constexpr int ATTR_HIDDEN = 0x02;     ///< H: the name begins with '.'
constexpr int ATTR_SYSTEM = 0x04;     ///< S: neither a regular file nor a directory
constexpr int ATTR_DIRECTORY = 0x10;  ///< D: a directory
constexpr int ATTR_ARCHIVE = 0x20;    ///< A: never set on this platform

constexpr int TIME_MODIFIED = 0;  ///< row of timeLimits: last modification
constexpr int TIME_ACCESSED = 1;  ///< row of timeLimits: last access
constexpr int TIME_CREATED = 2;   ///< row of timeLimits: creation (birth)
constexpr int LIMIT_AFTER = 0;    ///< column of timeLimits: on or after (+T)
constexpr int LIMIT_BEFORE = 1;   ///< column of timeLimits: on or before (-T)

constexpr int HELP_PAGER = 1;     ///< send the long help through $PAGER
constexpr int HELP_MACROS = 2;    ///< include the macro text
constexpr int HELP_RETCODES = 4;  ///< include the return-code table

/// Longest command template, in characters (the buffer holds one more).
constexpr std::size_t COMMAND_LIMIT = 1023;

/// Every choice made by the options and the state the Parts of a run share.
/// Fields start at their defaults; each component reads and writes them
/// directly.
struct RunSettings {
  // Option fields.
  int quietLevel = 2;          ///< 2 banner and echoes, 1 echoes and total, 0 none
  int confirm = 0;             ///< ask before each command (-c)
  int stopAll = 0;             ///< the user answered N: skip everything after
  int quitThreshold = 0;       ///< -Q: exit status that makes a target fail; 0 off
  int posixMatch = 0;          ///< -p: POSIX-style patterns for targets and excludes
  unsigned posixCaseFlag = 0;  ///< -i: MATCH_IGNORECASE for the POSIX-style tests
  int expandMacros = 1;        ///< -m clears it: templates are used as written
  int caseMode = 0;            ///< global letter mode: 0 keep, 1 lower, 2 upper
  int unixPaths = 0;           ///< -u or %x: '/' as separator in the command
  int targetKinds = KIND_FILES;  ///< KIND_FILES and/or KIND_DIRS
  int attrRequired = 0;        ///< attribute bits a target must all have
  int attrForbidden = 0;       ///< attribute bits a target must not have
  std::int64_t minSize = 0;    ///< +B in bytes; 0 or less: no limit
  std::int64_t maxSize = 0;    ///< -B in bytes; 0 or less: no limit
  /// Seconds since 1970 per row (TIME_*) and column (LIMIT_*); 0 = no limit.
  std::uint32_t timeLimits[3][2] = {{0, 0}, {0, 0}, {0, 0}};
  int eaCondition = 0;         ///< 1: +E, -1: -E, 0: no test
  std::string eaPattern;       ///< the text after E; empty: any attribute
  int workDirLevel = 0;        ///< count of -w
  int searchDisk = 1;          ///< -t clears it: names are used as typed
  int outputOnly = 0;          ///< -o: write commands instead of running them
  std::string outputName;      ///< full path of the -o file
  std::FILE* outputStream = nullptr;  ///< stdout for "-o -", else opened on first write
  int envExpand = 0;           ///< copied into each EnvSetting as it is stored
  int recursion = 0;           ///< 1: -r, -1: -r- (directories first), 0: none
  int helpFlags = 0;           ///< HELP_* bits
  std::FILE* helpStream = stdout;  ///< where help is written (stdout or the pager)

  int targetsGiven = 0;        ///< a target name or list file was given (even an empty one)

  // Lists.
  NameList targets;            ///< target names in the order given
  NameList excludes;           ///< exclude names in the order given
  EnvSettings envSettings;     ///< -e settings in the order given
  const std::string* currentTarget = nullptr;  ///< the target being processed

  // Start-up state.
  std::string programPath;     ///< argument 0, cut before the first '.' of its file name
  std::string programName;     ///< file-name part of programPath
  std::string defaultShell = "sh";  ///< shell when neither COMSPEC nor SHELL is set
  std::string shellName;       ///< file name of the shell
  std::string shellSwitch;     ///< the switch words after shellName, e.g. "-c"
  std::string commandTemplate; ///< the command, shell prefix included
  int shellPrefixLen = 0;      ///< length of the shell prefix; 0 for a direct start
  std::string startDir;        ///< current directory after parsing, ending in '/'
  std::string workDir;         ///< directory commands run in now, ending in '/'
  EaList* eaList = nullptr;    ///< the one extended-attribute list

  // Per-target state.
  std::string posixPattern;    ///< last component of the target for the -p test
  int eaCount = -1;            ///< attributes of the current target; -1 not read
  int eaMatchIndex = 0;        ///< 1-based index of the first matching attribute
  int dirCommandCount = 0;     ///< commands since the working directory changed
  int processedCount = 0;      ///< targets whose command was run or written
};

/// The run's settings.
extern RunSettings runSettings;
