#pragma once
/// The -o output: standard output or a file opened at its first write.

#include <memory>
#include <string>
#include <string_view>

#include "platform/file_status.h"
#include "platform/output_stream.h"

/// What a write failure reports after the code-4 heading: the name of the
/// output ("-" for standard output) and the system's reason, when known.
std::string WriteFailure(std::string_view name, int error);

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  /// Sends the output to `standardOutput` when `toStdout`, else to the file
  /// `name`; every line ends with `lineEnd`.
  void Configure(bool toStdout, std::string name, OutputBuffer& standardOutput, char lineEnd = '\n');

  /// Writes `text` and the line end, opening the file first when needed. Ends
  /// the run with code 2 when the file cannot be opened and with code 4
  /// naming it when the write fails.
  void WriteLine(std::string_view text) { WriteLine(&text, 1); }

  /// As WriteLine, with the line's text given as the `count` texts of `parts`.
  void WriteLine(const std::string_view* parts, std::size_t count) {
    if (!stream_ || !stream_->WriteLine(parts, count, lineEnd_)) WriteLineSlowly(parts, count);
  }

  /// Writes `bytes`, whole lines with their line ends, as WriteLine does.
  void WriteBytes(std::string_view bytes) {
    if (!stream_ || !stream_->Write(bytes)) WriteBytesSlowly(bytes);
  }

  /// Flushes and closes the output (standard output is only flushed).
  /// False when a write, the flush or the close failed.
  bool Close();

  /// After a failure elsewhere: keeps what was written, checking nothing.
  void Abandon();

  /// True when the output is standard output.
  bool ToStdout() const { return toStdout_; }

  /// Which file the output is, once it is known: the file the name leads
  /// to (a symlink followed), read when the output is configured and again
  /// when it is opened. Nothing for standard output or a file not made yet.
  const std::optional<FileIdentity>& Identity() const { return identity_; }

  /// The name a report gives: "-" for standard output, else the file.
  std::string ReportName() const { return toStdout_ ? std::string("-") : name_; }

  /// What a failed write or close reports: the name and the reason.
  std::string FailureReport() const { return WriteFailure(ReportName(), error_); }

 private:
  /// Opens the file at the first line, and ends the run at a failed write.
  void WriteLineSlowly(const std::string_view* parts, std::size_t count);
  void WriteBytesSlowly(std::string_view bytes);
  /// Opens the file at the first write; false when an earlier write failed.
  bool OpenAtFirstWrite();
  /// After a failed write: nothing more is written, and the run ends.
  [[noreturn]] void Fail();

  bool toStdout_ = false;
  std::string name_;
  std::unique_ptr<OutputBuffer> file_;  ///< the -o file, once opened
  OutputBuffer* stream_ = nullptr;      ///< where lines go: standard output or file_
  bool failed_ = false;
  int error_ = 0;  ///< why the first write or close failed
  std::optional<FileIdentity> identity_;
  char lineEnd_ = '\n';
};
