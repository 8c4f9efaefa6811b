#pragma once
/// Help screens and the pager.

#include <memory>
#include <string>
#include <string_view>

#include "platform/output_stream.h"
#include "platform/pipe.h"

/// How the program was started, as the banner and the help texts name it.
struct ProgramName {
  std::string path;  ///< argument 0, cut before the first '.' of its file name
  std::string name;  ///< the file-name part of path
};

/// Appends the start-up banner: "\n%s  %s - Run a command - %s\n\n".
void WriteBanner(std::string& text, const ProgramName& program);

/// The build stamp: build date ("Nov  6 1997") and time.
const char* BuildStamp();

/// Appends the banner and the short text to `text`.
void ShowShortHelp(std::string& text, const ProgramName& program);

/// Appends the banner, the options text and (with `macros`) the macro text
/// to `text`.
void ShowLongHelp(std::string& text, const ProgramName& program, bool macros);

/// Appends the return-code table text to `text`.
void ShowReturnCodes(std::string& text);

/// Appends the closing credit line (no line break after it) to `text`.
void ShowCredit(std::string& text);

/// Where the long help is written: a pipe to $PAGER while one runs, else
/// standard output. The pager is waited for when the stream ends.
class HelpStream {
 public:
  /// Starts the pager when `usePager` and PAGER is usable; else the help
  /// goes to `standardOutput`.
  HelpStream(bool usePager, OutputBuffer& standardOutput);
  ~HelpStream();
  HelpStream(const HelpStream&) = delete;
  HelpStream& operator=(const HelpStream&) = delete;

  /// Writes `text` to the pager, or to standard output.
  void Write(std::string_view text);

 private:
  OutputBuffer& standardOutput_;
  std::unique_ptr<PipeToProgram> pager_;
};

/// Appends the --version text: "cmdall", the version, and a line of licence.
void ShowVersion(std::string& text);
