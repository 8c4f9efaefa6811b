#include "run/output_file.h"

#include "common/fatal_error.h"
#include "platform/process.h"

namespace {

/// Buffer of the -o file: large, so that a long listing costs few writes.
constexpr std::size_t kBufferSize = 1 << 20;

}  // namespace

void OutputFile::Configure(bool toStdout, std::string name, OutputBuffer& standardOutput, char lineEnd) {
  toStdout_ = toStdout;
  lineEnd_ = lineEnd;
  name_ = std::move(name);
  if (toStdout_) stream_ = &standardOutput;
}

void OutputFile::WriteLineSlowly(const std::string_view* parts, std::size_t count) {
  if (!stream_ && !failed_) {
    OutputOpen outcome;
    file_ = OutputBuffer::OpenFile(name_, kBufferSize, outcome);
    // A FIFO's open waits for a reader; an interrupt ends that wait.
    if (outcome == OutputOpen::kInterrupted) throw InterruptedRun();
    if (!file_) ErrorExit(ReturnCode::kOpen, name_);
    stream_ = file_.get();
    if (stream_->WriteLine(parts, count, lineEnd_)) return;
  }
  failed_ = true;
  // Drop what could not be written, so that nothing tries again.
  stream_ = nullptr;
  file_.reset();
  // A write given up at a second interrupt is no write error.
  if (Interrupted()) throw InterruptedRun();
  ErrorExit(ReturnCode::kWrite, ReportName());
}

bool OutputFile::Close() {
  OutputBuffer* stream = stream_;
  stream_ = nullptr;
  if (!stream) return !failed_;
  bool ok = stream == file_.get() ? stream->Close() : stream->Flush();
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
