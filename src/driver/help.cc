#include "driver/help.h"

#include "cmdline/run_settings.h"

void WriteBanner(std::FILE* stream) {
  std::fprintf(stream, "\n%s  %s - Run a command - %s\n\n", runSettings.programPath.c_str(), "Ver 1.8", BuildStamp());
}

const char* BuildStamp() { return __DATE__ " " __TIME__; }

// Placeholders until the help texts land.
void ShowShortHelp() { WriteBanner(runSettings.helpStream); }
void ShowLongHelp() { WriteBanner(runSettings.helpStream); }
void ShowReturnCodes() {}
void ShowCredit() {}
void OpenHelpStream(bool) { runSettings.helpStream = stdout; }
void CloseHelpStream() {}
void ShowVersion() { std::printf("%s Ver 1.8 %s\n", runSettings.programName.c_str(), BuildStamp()); }
