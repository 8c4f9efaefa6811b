#pragma once
/// Help screens and the pager.

#include <cstdio>

/// The start-up banner: "\n%s  %s - Run a command - %s\n\n".
void WriteBanner(std::FILE* stream);

/// The build stamp: build date ("Nov  6 1997") and time.
const char* BuildStamp();

/// Writes the banner and the short text to helpStream.
void ShowShortHelp();

/// Writes the banner, the options text and (HELP_MACROS) the macro text to
/// helpStream.
void ShowLongHelp();

/// Writes the return-code table text to helpStream.
void ShowReturnCodes();

/// Writes the closing credit line (no line break after it) to helpStream.
void ShowCredit();

/// Sets helpStream: a pipe to $PAGER when `usePager` and PAGER is usable,
/// else standard output.
void OpenHelpStream(bool usePager);

/// Closes the pipe to the pager and waits for it, if one was started.
void CloseHelpStream();

/// Prints the --version text to standard output: "cmdall", the version, and
/// a line of licence.
void ShowVersion();
