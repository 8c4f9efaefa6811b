#include "run/output_file.h"

#include <cerrno>

#include "common/fatal_error.h"
#include "platform/process.h"

namespace {

/// Buffer of the -o file: large, so that a long listing costs few writes.
constexpr std::size_t kBufferSize = 1 << 20;

}  // namespace

std::string WriteFailure(std::string_view name, int error) {
  std::string report(name);
  if (error != 0) report.append(": ").append(ErrorText(error));
  return report;
}

void OutputFile::Configure(bool toStdout, std::string name, OutputBuffer& standardOutput, char lineEnd) {
  toStdout_ = toStdout;
  lineEnd_ = lineEnd;
  name_ = std::move(name);
  if (toStdout_)
    stream_ = &standardOutput;
  else if (!name_.empty())
    identity_ = ReadFileIdentity(name_, true);
}

bool OutputFile::OpenAtFirstWrite() {
  if (stream_) return true;
  if (failed_) return false;
  OutputOpen outcome;
  file_ = OutputBuffer::OpenFile(name_, kBufferSize, outcome);
  // A FIFO's open waits for a reader; an interrupt ends that wait.
  if (outcome == OutputOpen::kInterrupted) throw InterruptedRun();
  if (!file_) {
    int error = errno;
    ErrorExit(ReturnCode::kOpen, name_ + ": " + ErrorText(error));
  }
  stream_ = file_.get();
  // The file the name leads to now exists.
  identity_ = ReadFileIdentity(name_, true);
  return true;
}

void OutputFile::WriteLineSlowly(const std::string_view* parts, std::size_t count) {
  bool opened = !stream_;
  if (opened && OpenAtFirstWrite() && stream_->WriteLine(parts, count, lineEnd_)) return;
  Fail();
}

void OutputFile::WriteBytesSlowly(std::string_view bytes) {
  bool opened = !stream_;
  if (opened && OpenAtFirstWrite() && stream_->Write(bytes)) return;
  Fail();
}

void OutputFile::Fail() {
  if (stream_ && !failed_) error_ = stream_->Error();
  failed_ = true;
  // Drop what could not be written, so that nothing tries again.
  stream_ = nullptr;
  file_.reset();
  // A write given up at a second interrupt is no write error.
  if (Interrupted()) throw InterruptedRun();
  ErrorExit(ReturnCode::kWrite, FailureReport());
}

bool OutputFile::Close() {
  OutputBuffer* stream = stream_;
  stream_ = nullptr;
  if (!stream) return !failed_;
  bool ok = stream == file_.get() ? stream->Close() : stream->Flush();
  if (!ok && !failed_) error_ = stream->Error();
  file_.reset();
  if (!ok) failed_ = true;
  return ok;
}

void OutputFile::Abandon() {
  if (!stream_) return;
  if (stream_ == file_.get())
    file_->Close();
  else
    stream_->Flush();
  stream_ = nullptr;
  file_.reset();
}
