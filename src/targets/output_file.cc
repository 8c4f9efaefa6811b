#include "targets/output_file.h"

#include "common/fatal_error.h"
#include "platform/output_stream.h"
#include "platform/process.h"

namespace {

/// Buffer of the -o file: large, so that a long listing costs few writes.
constexpr std::size_t kBufferSize = 1 << 20;

}  // namespace

OutputFile::~OutputFile() { Abandon(); }

void OutputFile::Configure(bool toStdout, std::string name, char lineEnd) {
  toStdout_ = toStdout;
  lineEnd_ = lineEnd;
  name_ = std::move(name);
  if (toStdout_)
    stream_ = stdout;
  else if (!name_.empty())
    identity_ = ReadFileIdentity(name_, true);
}

void OutputFile::WriteLine(const std::string_view* parts, std::size_t count) {
  if (!stream_) {
    OutputOpen outcome;
    stream_ = OpenOutputFile(name_, outcome);
    // A FIFO's open waits for a reader; an interrupt ends that wait.
    if (outcome == OutputOpen::kInterrupted) throw InterruptedRun();
    if (!stream_) ErrorExit(ReturnCode::kOpen, name_);
    // The file the name leads to now exists.
    identity_ = ReadFileIdentity(name_, true);
    buffer_ = std::make_unique<char[]>(kBufferSize);
    std::setvbuf(stream_, buffer_.get(), _IOFBF, kBufferSize);
  }
  if (!WriteLineUnlocked(stream_, parts, count, lineEnd_)) {
    failed_ = true;
    // Drop what could not be written, so that nothing tries again.
    if (stream_ != stdout) std::fclose(stream_);
    stream_ = nullptr;
    // A write given up at a second interrupt is no write error.
    if (Interrupted()) throw InterruptedRun();
    ErrorExit(ReturnCode::kWrite, ReportName());
  }
}

bool OutputFile::Close() {
  std::FILE* stream = stream_;
  stream_ = nullptr;
  if (!stream) return !failed_;
  bool ok = std::fflush(stream) == 0 && !std::ferror(stream);
  if (stream != stdout) ok = std::fclose(stream) == 0 && ok;
  if (!ok) failed_ = true;
  return ok;
}

void OutputFile::Abandon() {
  if (!stream_) return;
  if (stream_ == stdout)
    std::fflush(stdout);
  else
    std::fclose(stream_);
  stream_ = nullptr;
}
