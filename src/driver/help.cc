#include "driver/help.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "cmdall_version.h"
#include "platform/environment.h"
#include "platform/pipe.h"
#include "platform/process.h"

namespace {

// The help texts are printf-style formats kept as the user reads them:
// "%%" prints one '%' and every "%s" prints the program's name.

constexpr const char* kShortText = R"HELP(Syntax: %s [options] [targets] [-e envs] [-x names] : [@]command [args]

Options: (can go anywhere before ':')   -? -h  Help screen (long)
  -c     Confirm before execution       -q[q]  Quiet [quieter] mode
  -C     Change the default dir         -Q[#]  Quit if an exit code >= #
  -d -a  Targets are dirs / files+dirs  -r[-]  Recursive run for all subdirs
  -m     Do not expand macros           -t     Don't search targets on disk
  -o {*|-}  Output cmds to file/stdout  -u     Unix style path name('/')
  -p[i]  POSIX pattern matching         -w[w]  Change working dir [target dir]
  +/-R +/-H +/-S +/-A +/-E* Attributes  +/-B ddd[K|M]  Minimum/Maximum size
  +/-T[m|a|c][+][yy-mm-dd][;][hh:mm:ss] Files/dirs AFTER(+)/BEFORE(-) date/time
  targets  Target files or dirs         %%l %%u %%x Expand to lower/upper/unix
  @file    Read "file" for names        -@ *     Next arg is a target name
  -x[@] *  Exclude names from targets   -e[-] *  Set env vars before running
  : @cmd   Direct execute without shell (see longer help by -?)
Macro Codes for command + arguments:  %%%% = %% itself   %%F = d:\path\name.ext
   %%d = drive:        %%n = name       %%p = \path\     %%r = relative_path\
   %%f = name.ext      %%e = .ext       %%P = \path      %%R = relative_path
   %%E[*] = EA name(s) %%L = .LONGNAME  %%w# = (#+1)th wildcard expansion
   %%T = File date (format by prefix)  %%B  = Size in Bytes (%%m prefix for K,M)
   %%#[#...] = Counter for targets     %%(ENV_NAME) =Env variable; case-sensitive
   %%l %%m %%u %%x  prefix modifiers to convert to lower/mixed/uppercase/unix-path
)HELP";

constexpr const char* kOptionsText = R"HELP(Syntax: %s [options] [targets] [-x exclude_names] : [@]command [args]

Options: (can go anywhere before ':')
  -?     Help screen (long) (Add suffix '-' to override PAGER: -?-, -h-)
  -a     Targets are both directories and files
  -c     Confirm before each command execution
  -C *   Change the default dir as if %s was started from there
         ("%s -C foo : prog" is equivalent to "cd foo & prog & cd ..")
  -d     Targets are directories (default targets are files only)
  -h     (same as -?)
  -i     Ignore letter cases in POSIX pattern matching (not work without -p)
  -m     Do not expand macro codes in command + arguments
  -o {*|-}  Output expanded cmd args to a file or stdout(-) without executions
  -p     POSIX pattern matching (affects -x as well); Add -i to ignore case
  -q[q]  Quiet [quieter] mode  (place -qq before +T or -T to turn off time log)
  -Q[#]  Quit if a command returns an exit code >= #   (-Q = -Q1)
  -r[-]  Recursive run for all subdirs; Add '-' to sort dirs first before files
  -t     Don't look at disk to get target names (i.e. use given names as-is.)
         -t must be given before any target/exlude names.
  -u     Unix style path name ('/' for directory separators); convert all args.
  -w[w]  Change working dir of command to subdir of target [into target dir]

  +R -R  Only files/dirs with(+) or without(-) READ-ONLY attribute
  +H -H  Only files/dirs with(+) or without(-) HIDDEN attribute
  +S -S  Only files/dirs with(+) or without(-) SYSTEM attribute
  +A -A  Only files/dirs with(+) or without(-) ARCHIVE attribute
  +E* -E*  Only files/dirs with(+) or without(-) Extended Attributes (OS/2)
           A specific EA name (case-insensitive) may be given with wildcards
           of ?, *, or [].   E.g.: +E, +E.longname, +E.*, -E*icon*, +Eepm??*,
           +E.[!LI]* (EAs starting with a '.' but not followed by 'L' or 'I')

  +B -B ddd[K|KB|M|MB]     Files bigger(+B)/smaller(-B) than 'ddd' bytes/KB/MB

  +T[?][+][date][;][[hh]:[mm]:[ss]] Files/dirs ON or AFTER the given date/time
  -T[?][+][date][;][[hh]:[mm]:[ss]] Files/dirs ON or BEFORE the given date/time
       [?] can be m (modified; default), a (accessed), or c (created) for HPFS.
           (On FAT drives, modified time == accessed time == created time.)
       [+] is to give a relative time period before today (like 30 days ago).
           English month names are not allowed with '+'.
       date = [yy]yy-{mm|mmm}-dd in almost any order. (mm=1-12, mmm=Jan-Dec)
       Among 3 parts of date, ';', and time, at least one must be given.

       Valid date strings with numeric month (mm doesn't go after dd) are:

         [yy]yy-mm-dd, mm-dd, dd, [yy]yy, mm-dd-[yy]yy, [yy]yy-mm, mm-[yy]yy

       With English month names (mm <= mmm in above), the additional forms are:

         dd-mmm-[yy]yy, dd-mmm, mmm  (very flexible ordering!)

       Any missing date parameters (yy, mm, dd) are copied from today,
       and if a time parameter (hh,mm,ss) is missing, it assumes to be zero.
       (e.g. If this year is 1996, +/-T95 means after/before a year ago.)

       Year yyyy should be in the range of 1970-2106.  However, for small yy,
           if yy >= 70, yy means the year of 1900+yy;
           if yy <  70, yy means the year of 2000+yy.

  %%l %%u %%x  Convert all arguments and macros to lower/upper/unix-style path
       Use macro prefix modifiers to selectively modify macro expansions.

  targets  Target file or dir names (wildcards can be used in target string.)
           (Note: Any target not found on disk is excluded by default. See -t.)
           @<file> can be used together to get targets from <file> in which
           no line can have more than one name. (i.e. one name per line.)

  @file    Read "file" for target names or exclude names (if given after -x).

  -@ *     Next argument is a target name (to escape '-','@','%%' switches)
           (e.g. -@ @abc -@ -foo   where "@abc", "-foo" are target names)

  -e[-] *  Set env vars before running;  Use double quotes to include a space.
           Macro codes in env settings are expanded.  -e- won't exand them.
           Env settings are passed to executables, but not to batch commands.

  -x[@] *  Exclude names from target dirs or files. (e.g. -x *.zip d:*\abc\*)
           -x accepts multiple arguments including @file form as in targets.
           Use -x@ to escape switch symbol for the next argument: -x@ @foo @bar
           where "@foo" itself and the names from file "bar" will be excluded.

   :       Command (and its arguments) to be run goes after this separator

   @       Direct execute without spawning a command shell.  '@' makes faster
           execution, but does not work for .cmd/.bat or I/O redirections.
)HELP";

// Begins with an empty line.
constexpr const char* kMacroText = R"HELP(
Macro Codes for command + arguments:

   %%%%    %% itself
   %%d    drive                            (e.g. "H:")
   %%p    subdir path                      (e.g. "\src\C\utils\")
   %%P    subdir path without ending '\'   (e.g. "\src\C\utils")
   %%n    file/dir name without extension  (e.g. "cmdall")
   %%e    file/dir extension               (e.g. ".doc")
   %%f    file/dir name with extension     (e.g. "cmdall.doc")
   %%F    full path name of a file/dir     (e.g. "H:\src\C\utils\cmdall.doc")
   %%r    relative dir from working dir    (e.g. "utils\")
   %%R    relative dir without ending '\'  (e.g. "utils")
   %%T    file date & time of last modification (various formats by prefixes)
   %%B    file size in bytes (%%m prefix converts to K (=1024) or M if too big)
   %%E    first EA name (that matches if a name pattern was given in +E) (OS/2)
   %%E*   all EA names (space delimited) (OS/2)
   %%L    value of .LONGNAME EA, converted to a valid HPFS path name (OS/2)
   %%w#   (#+1)th wildcard expansion; # = 0-9, %%w = %%w0 (%%w0="all." for cmd*doc)
   %%(ENV_NAME)  Env variable; name is case-sensitive; usually in uppercase.
   %%#[#...]     Target counter; %%## will be replaced by 2+ digits: 01, 02, ...
   %%ddd[ ]      Position at column 'ddd' or add 'ddd' spaces if space followed
             ('%%20X' puts X at column 20 while '%%20 X' adds 20 spaces before X)

Macro prefix modifiers: (override global %%l, %%u, %%x options)
   (Syntax: %%[modifiers][%%]macro_code,  e.g. %%uxF or %%u%%x%%F)
   %%l    convert to lowercases            (e.g. %%l(PATH))
   %%m    convert to mixedcases            (e.g. %%mf = "Cmdall.doc")
   %%u    convert to uppercases            (e.g. %%uf = "CMDALL.DOC")
   %%x    unix-style path ('/')            (e.g. %%lxP = %%xlP = "/src/c/utils")

   Note: These modifiers may have different meaning for %%T or %%B macro codes.

Wildcards in POSIX Pattern Matching:

   ?       matches any single character.
   *       matches zero or more occurances of anything.
   [abc]   matches any character of 'a', 'b', or 'c'.
   [!abc]  matches any character except 'a', 'b', and 'c'.
   [a-z]   matches any character from 'a' to 'z'.

Description:

   It executes a command using a command shell given by COMSPEC or SHELL env,
   or directly executes the command if '@' is in front of the command.  If a
   target name was given with wildcards, it executes a command (that may not
   accept wildcards) for every matching target file or dir, and its arguments
   can have macro codes of substitution for drive, dir, name, extension, etc.
   taken from the matching target file/dir. It can recursively run for subdirs.

Environmental Variables:

   VEDEDIZUD   Set this env var to change the default behavior of this program
               in either OS/2 config.sys (DOS autoexec.bat) or a batch file.
               If the last option in "VEDEDIZUD" setting is either -e or -x,
               then "VEDEDIZUD" setting must end with a '-'.  For example,

               set VEDEDIZUD=-q -H -S -x *.Z -     (note '-' at end)
               (A shorter setting would be "set VEDEDIZUD=-x *.Z -qHS")

   xxxOPT      where "xxx" is the executable name before '.' in uppercases.
               For example, if you copied this program to "spawn.exe", spawn
               first searches SPAWNOPT env for its default settings, and
               then VEDEDIZUD is searched only if SPAWNOPT was not found.

   PAGER       Optionally set this env to use a pager (like less or list) for
               this long help screen.  If PAGER is not found, stdout is used.

Using Double Quotes: (I/O redirections and blank spaces in names)

   For I/O redirections, '@' (direct execution) should NOT be used in front of
   an executable command so as to invoke a command shell that can redirect I/O.
   To pass redirection symbols (like '>') to the child process (command shell),
   enclose them (or the whole command string) with matching double quotes.
   Double quotes are stripped off before passing to child process.
   To pass a double quote explicitly, use a backslash('\') before double quote.
   If target names have blank spaces, enclose them with explicit double quotes.

Examples:

   - To take `diff' between all same named files of *.c and *.doc in e:
     and current dir:

       %s *.c *.doc : @diff e:%%f %%f

   - To create a batch file "batch.cmd" for later execution:

       %s -q -o batch.cmd *.c *.doc : @diff e:%%f %%f

   - Find all files >= 1MB from subdirs, which were last modified on or after
     97-Mar-01, and save those file names (relative path names) to a file:

       %s -o files.lst * +B 1mb +Tmar-01-97 -rq : @%%r%%f

   - To list files (date/time, size, name) under subdirs to standard output:

       %s -qro- * : @%%T %%mB %%r%%f

   - To run a command after converting its arguments to unix-style path:

       %s -u : prog args   (TeX is a good example.)

   - Wildcard macro expansion:  To rename "abc*-??.dat" files to "xyz??-*.dat"
     with confirmation:

       %s -c abc*-??.plt : ren %%f xyz%%w1%%w2-%%w0.dat

   - POSIX pattern matching:   %s [A-Ka-k]* -x *.z -piqq : echo %%f

   - For files with some attributes:   %s * +HS -A : attrib \"%%f\"
     (Double quotes protect spaces in expanded names for "attrib" command.)

   - Some examples of arguments for +/-T: (+ or - before T is not shown here)
       T;  T-  T:  T0  T-;:  T0;0   T+     == 00:00:00 of today.
       T8-12      TAug-12   T12-August     == Aug-12 00:00:00 of this year.
       T95-8-12   T8-12-95  T12-Aug-95     == 1995-Aug-12 00:00:00.
       T2001-8-12 T01-12-Aug  T101-12-Aug  == 2001-Aug-12 00:00:00.
       T8-  T-8-  TAug         == 00:00:00 of today in August of this year.
       T12  T12;  T-12  T--12  == 00:00:00 of the 12th day of this month.
       T15: T;15  T15:00       == 15:00:00 of today.
       T95  T1995 T95-  T-95   == today 00:00:00 of 1995.
       T+;5    == 5 hours ago,     T+60    == 00:00:00 of 60 days ago
       T+60;   == the same time (as now) of 60 days ago
       T+2-15  == 00:00:00 of 2 months and 15 days ago
       T+3--   == 00:00:00 (of the same month and day) of 3 years ago

       "-TAug-12-96 +Ta97-1-1" selects files modified on or before
           1996-Aug-12 00:00:00 but accessed on or after 1997-Jan-01 00:00:00

   - Selecting files/dirs of attributes is based on `AND' operator. That is,
     "+HS -RA" means `Hidden=1 AND System=1 AND ReadOnly=0 AND Archive=0'.

     "-HS" (= -H -S) means files/dirs of not hidden nor system attributes.

   - Target counter %%# (Try these in a dir having more than 10 files):
       %s -qq * : echo %%#: %%f
       %s -qq * : echo %%##: %%f
       %s -qq * : echo %%###: %%f

   - Env settings: (Usually env names are in uppercase.)
       %s -q -e abc=Hello. ABC="There is." : echo %%(ABC) %%(abc)
       %s -q -e ABC="prog.exe can see this env setting." : prog.exe args

   - Environment variable may contain macro codes to be expanded:
       %s -q * -e ABC="File name is %%f." : echo %%(ABC)
       (To avoid macro expanding for envs, use "-e-".)
   - Reading target or exclude list from a file: (@<file>)
       %s -tq @file1 -x @file2 : cmd ...   
       (file1 has target names, and file2 has names to be excluded.)
       (-t is given so that targets in file1 are not searched on disk.)
       If '@' is part of file/dir name, use -@ or -x@. (-@ @file1 -x@ @file2)

   - To run "prog" for every file that matches with "blank in file name*"
     and save the screen outputs (redirection) to a log file "result.log":

       %s "blank in file name*" : "prog \"%%f\" >> result.log"

     where \"%%f\" is used because the expanded file name(s) have blank
     spaces (thus explicit double quotes should be used).

   - Recursive run into subdirs and changing working dirs:  The following
     examples will show the difference between -w and -ww (-w -w).
       %s -rqqdww * : cd           -- target dirs
       %s -rqqdw * : cd            -- parent dirs of targets
       %s -rqqdw * : (cd %%f & cd)
)HELP";

// Begins with an empty line.
constexpr const char* kReturnCodesText = R"HELP(
Return Codes: (for single input)
   0 - Successful Completion
   1 - Invalid Command Switch or Argument
   2 - Unable to OPEN
   3 - Unable to READ
   4 - Unable to WRITE
   5 - Invalid Data/Format
   6 - Invalid Name
   7 - Error During Execution
   8 - Help screen due to an error
)HELP";

constexpr const char* kCredit = "cmdall: run a command for every matching file.";

/// Appends `format` to `text` with "%%" as '%' and "%s" as `name`.
void WriteHelpText(std::string& text, std::string_view format, const std::string& name) {
  text.reserve(text.size() + format.size() + 256);
  for (std::size_t i = 0; i < format.size(); ++i) {
    char next = i + 1 < format.size() ? format[i + 1] : '\0';
    if (format[i] == '%' && next == '%') {
      text.push_back('%');
      ++i;
    } else if (format[i] == '%' && next == 's') {
      text += name;
      ++i;
    } else {
      text.push_back(format[i]);
    }
  }
}

}  // namespace

void WriteBanner(std::string& text, const ProgramName& program) {
  // The path up to a NUL, as the design's format writes it.
  text.append("\n").append(program.path.c_str()).append("  Ver " CMDALL_VERSION " - Run a command - ");
  text.append(BuildStamp()).append("\n\n");
}

const char* BuildStamp() { return CMDALL_BUILD_DATE " " CMDALL_BUILD_TIME; }

void ShowShortHelp(std::string& text, const ProgramName& program) {
  WriteBanner(text, program);
  WriteHelpText(text, kShortText, program.name);
}

void ShowLongHelp(std::string& text, const ProgramName& program, bool macros) {
  WriteBanner(text, program);
  WriteHelpText(text, kOptionsText, program.name);
  if (macros) WriteHelpText(text, kMacroText, program.name);
}

void ShowReturnCodes(std::string& text) { text.append(kReturnCodesText); }

void ShowCredit(std::string& text) { text.append(kCredit); }

namespace {

/// Words the shell runs itself: a pager command that begins with one of
/// them names no program to look for.
constexpr std::string_view kShellWords[] = {
    "!",     ".",    ":",     "{",      "alias", "break", "case",  "cd",    "command",  "continue", "do",
    "eval",  "exec", "exit",  "export", "false", "for",   "if",    "read",  "readonly", "return",   "set",
    "shift", "test", "times", "trap",   "true",  "type",  "unset", "until", "wait",     "while",    "["};

bool IsPlainNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("._-/+,:@%").find(c) != std::string_view::npos;
}

/// The program the shell command `command` starts, when its first word is a
/// plain name that the shell does not run itself; nothing when only the
/// shell can tell (quotes, expansions, assignments, shell words).
std::optional<std::string> PlainProgramOf(std::string_view command) {
  std::size_t start = command.find_first_not_of(" \t");
  if (start == std::string_view::npos) return std::nullopt;
  std::size_t end = start;
  while (end < command.size() && IsPlainNameCharacter(command[end])) ++end;
  if (end == start) return std::nullopt;
  if (end < command.size() && std::string_view(" \t\n;&|<>").find(command[end]) == std::string_view::npos)
    return std::nullopt;
  std::string_view word = command.substr(start, end - start);
  for (std::string_view shellWord : kShellWords)
    if (word == shellWord) return std::nullopt;
  return std::string(word);
}

}  // namespace

HelpStream::HelpStream(bool usePager, OutputBuffer& standardOutput) : standardOutput_(standardOutput) {
  if (!usePager) return;
  std::optional<std::string> pager = GetEnv("PAGER");
  if (!pager || pager->empty()) return;
  // A pager whose program cannot be found or started leaves the help on
  // standard output.
  std::optional<std::string> program = PlainProgramOf(*pager);
  if (program && FindProgram(*program).empty()) return;
  // What is already buffered for standard output must not come after the help.
  standardOutput_.Flush();
  pager_ = PipeToProgram::Open(*pager);
}

void HelpStream::Write(std::string_view text) {
  // A pager that quit early makes this fail; the help just ends there.
  if (pager_)
    std::fwrite(text.data(), 1, text.size(), pager_->stream());
  else
    standardOutput_.Write(text);
}

// The pager's status is its own business: a pager quit early is not an error.
HelpStream::~HelpStream() = default;

void ShowVersion(std::string& text) { text.append("cmdall " CMDALL_VERSION "\nLicense MIT: the cmdall authors.\n"); }
