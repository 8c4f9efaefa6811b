/*
 * Ends the process with a report on standard error and closes the -o stream held in runSettings.
 * CloseOutputStream only returns its result, so the caller decides whether to go on to
 * OutputWriteFailed, which clears the stream and hands over to ErrorExit.
 */
#include "driver/error_exit.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cmdline/run_settings.h"
#include "driver/help.h"

namespace {

/// Category words of the codes 1..7.
constexpr const char* kCategories[] = {
    nullptr, "COMMAND/SWITCH (-? for help)", "OPEN", "READ", "WRITE", "DATA/FORMAT", "NAME", "Execution",
};

bool outputFailed = false;

}  // namespace

void ErrorExit(int code, const char* message) {
  // Flushed first so that buffered normal output appears before the error text.
  std::fflush(stdout);
  // The code indexes the table directly: 4 gives "**ERROR 4 - WRITE: ", and the message completes
  // the line.
  if (code >= 1 && code <= 7) std::fprintf(stderr, "\n**ERROR %d - %s: ", code, kCategories[code]);
  if (code == 8) std::fprintf(stderr, "\n**ERROR %d\n", code);
  if (code == 0 || code == 8) {
    OpenHelpStream((runSettings.helpFlags & HELP_PAGER) != 0);
    ShowLongHelp();
    if (runSettings.helpFlags & HELP_RETCODES) ShowReturnCodes();
    std::fputs("\n", runSettings.helpStream);
    ShowCredit();
    CloseHelpStream();
  }
  if (message)
    std::fprintf(stderr, "%s\n", message);
  else
    std::fputs("\n", stderr);
  // Whatever was written to the -o output so far is kept.
  if (runSettings.outputStream && !outputFailed) {
    outputFailed = true;
    std::fflush(runSettings.outputStream);
  }
  std::exit(code);
}

void ErrorExit(int code, std::string_view message) { ErrorExit(code, std::string(message).c_str()); }

bool CloseOutputStream() {
  std::FILE* stream = runSettings.outputStream;
  if (!stream) return true;
  // Cleared before closing, so a second call finds null and returns true.
  runSettings.outputStream = nullptr;
  // ferror catches an earlier failed write that a successful flush would not report.
  bool ok = std::fflush(stream) == 0 && !std::ferror(stream);
  // fclose stands left of && so the stream is closed even when ok is already false.
  if (stream != stdout) ok = std::fclose(stream) == 0 && ok;
  return ok;
}

void OutputWriteFailed() {
  outputFailed = true;
  // Worked out before the stream is cleared; if CloseOutputStream already cleared it, the name
  // alone decides.
  bool toStdout = runSettings.outputStream == stdout || runSettings.outputName.empty();
  // Drop what could not be written, so the exit does not try again.
  if (runSettings.outputStream && runSettings.outputStream != stdout) std::fclose(runSettings.outputStream);
  runSettings.outputStream = nullptr;
  ErrorExit(4, toStdout ? std::string("-") : runSettings.outputName);
}
