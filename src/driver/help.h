#pragma once
/// Help screens and the pager.

#include <cstdio>
#include <memory>
#include <string>

#include "platform/pipe.h"

/// How the program was started, as the banner and the help texts name it.
struct ProgramName {
  std::string path;  ///< argument 0, cut before the first '.' of its file name
  std::string name;  ///< the file-name part of path
};

/// The start-up banner: "\n%s  %s - Run a command - %s\n\n".
void WriteBanner(std::FILE* stream, const ProgramName& program);

/// The build stamp: build date ("Nov  6 1997") and time.
const char* BuildStamp();

/// Writes the banner and the short text to `stream`.
void ShowShortHelp(std::FILE* stream, const ProgramName& program);

/// Writes the banner, the options text and (with `macros`) the macro text to
/// `stream`.
void ShowLongHelp(std::FILE* stream, const ProgramName& program, bool macros);

/// Writes the return-code table text to `stream`.
void ShowReturnCodes(std::FILE* stream);

/// Writes the closing credit line (no line break after it) to `stream`.
void ShowCredit(std::FILE* stream);

/// Where the long help is written: a pipe to $PAGER while one runs, else
/// standard output. The pager is waited for when the stream ends.
class HelpStream {
 public:
  /// Starts the pager when `usePager` and PAGER is usable.
  explicit HelpStream(bool usePager);
  ~HelpStream();
  HelpStream(const HelpStream&) = delete;
  HelpStream& operator=(const HelpStream&) = delete;

  /// The stream to write the help to.
  std::FILE* get() const { return pager_ ? pager_->stream() : stdout; }

 private:
  std::unique_ptr<PipeToProgram> pager_;
};

/// Prints the --version text to standard output: "cmdall", the version, and
/// a line of licence.
void ShowVersion();
