#include "platform/output_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/process.h"

void HoldClosedStandardStreams() {
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // A descriptor opened for a path alone fails reads and writes with
    // EBADF, and closes at an exec.
    int held = open("/", O_PATH | O_CLOEXEC);
    if (held < 0 || held == fd) continue;
    // A closed standard input below it took the number: this one is free.
    fcntl(held, F_DUPFD_CLOEXEC, fd);
    close(held);
  }
}

OutputBuffer::OutputBuffer(int fd, bool owned, std::size_t capacity, Flushing flushing)
    : fd_(fd),
      owned_(owned),
      flushing_(flushing),
      capacity_(capacity == 0 ? 1 : capacity),
      buffer_(std::make_unique<char[]>(capacity_)) {}

OutputBuffer::~OutputBuffer() { Close(); }

std::unique_ptr<OutputBuffer> OutputBuffer::StandardOutput() {
  // A terminal shows each line as it is written; a pipe or file gets blocks.
  bool terminal = isatty(STDOUT_FILENO) == 1;
  return std::make_unique<OutputBuffer>(STDOUT_FILENO, false, terminal ? std::size_t{8192} : std::size_t{1} << 16,
                                        terminal ? Flushing::kLines : Flushing::kBlocks);
}

std::unique_ptr<OutputBuffer> OutputBuffer::StandardError() {
  return std::make_unique<OutputBuffer>(STDERR_FILENO, false, 8192, Flushing::kEveryText);
}

std::unique_ptr<OutputBuffer> OutputBuffer::OpenFile(const std::string& path, std::size_t capacity,
                                                     OutputOpen& outcome) {
  int fd;
  for (;;) {
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) break;
    if (errno == EINTR && Interrupted()) {
      outcome = OutputOpen::kInterrupted;
      return nullptr;
    }
    if (errno != EINTR) {
      outcome = OutputOpen::kFailed;
      return nullptr;
    }
  }
  outcome = OutputOpen::kOpened;
  return std::make_unique<OutputBuffer>(fd, true, capacity);
}

bool OutputBuffer::WriteOut(const char* data, std::size_t size) {
  if (failed_) return false;
  std::size_t done = 0;
  while (done < size) {
    ssize_t written = write(fd_, data + done, size - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EINTR && !InterruptedTwice()) {
      continue;
    } else {
      // A write that takes nothing gives no reason of its own.
      int error = written < 0 ? errno : EIO;
      if (error == EPIPE) brokenPipe_ = true;
      FailWith(error);
      return false;
    }
  }
  return true;
}

bool OutputBuffer::Flush() {
  std::size_t used = used_;
  used_ = 0;
  if (used == 0) return !failed_;
  return WriteOut(buffer_.get(), used);
}

bool OutputBuffer::WriteSlowly(std::string_view text) {
  const bool endsLine = text.find('\n') != std::string_view::npos;
  // The buffer is filled before it is written, so that what goes out in
  // each write is the same however the texts were cut: whole buffers, and
  // what a text larger than them holds of whole buffers straight away.
  while (!text.empty()) {
    if (used_ == 0 && text.size() >= capacity_) {
      std::size_t whole = text.size() - text.size() % capacity_;
      if (!WriteOut(text.data(), whole)) return false;
      text.remove_prefix(whole);
      continue;
    }
    std::size_t part = std::min(text.size(), capacity_ - used_);
    Append(text.substr(0, part));
    text.remove_prefix(part);
    if (used_ == capacity_ && !Flush()) return false;
  }
  if (flushing_ == Flushing::kEveryText || (flushing_ == Flushing::kLines && endsLine)) return Flush();
  return !failed_;
}

bool OutputBuffer::WriteLine(const std::string_view* parts, std::size_t count, char lineEnd) {
  for (std::size_t i = 0; i < count; ++i)
    if (!Write(parts[i])) return false;
  return Write(std::string_view(&lineEnd, 1));
}

bool OutputBuffer::Close() {
  bool ok = Flush();
  if (owned_ && fd_ >= 0) {
    // The descriptor is released whatever close says; EINTR is no error here.
    if (close(fd_) != 0 && errno != EINTR) {
      FailWith(errno);
      ok = false;
    }
    fd_ = -1;
  }
  return ok;
}
