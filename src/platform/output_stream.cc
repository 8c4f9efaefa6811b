#include "platform/output_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/process.h"

namespace {

/// The cookie of a stream is the descriptor it writes to.
int DescriptorOf(void* cookie) { return static_cast<int>(reinterpret_cast<std::intptr_t>(cookie)); }

ssize_t WriteResuming(void* cookie, const char* data, std::size_t size) {
  int fd = DescriptorOf(cookie);
  std::size_t done = 0;
  while (done < size) {
    ssize_t written = write(fd, data + done, size - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EINTR && !InterruptedTwice()) {
      continue;
    } else {
      break;
    }
  }
  // Fewer bytes than asked set the stream's error.
  return static_cast<ssize_t>(done);
}

int CloseOwned(void* cookie) { return close(DescriptorOf(cookie)); }

/// Standard output's descriptor stays open for the children and the end.
int CloseNothing(void*) { return 0; }

std::FILE* StreamOver(int fd, bool owned) {
  cookie_io_functions_t functions{};
  functions.write = WriteResuming;
  functions.close = owned ? CloseOwned : CloseNothing;
  return fopencookie(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)), "w", functions);
}

}  // namespace

std::FILE* OpenOutputFile(const std::string& path, OutputOpen& outcome) {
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
  std::FILE* stream = StreamOver(fd, true);
  if (!stream) {
    int error = errno;
    close(fd);
    errno = error;
    outcome = OutputOpen::kFailed;
    return nullptr;
  }
  outcome = OutputOpen::kOpened;
  return stream;
}

void MakeStandardOutputResumeWrites() {
  std::fflush(stdout);
  std::FILE* stream = StreamOver(STDOUT_FILENO, false);
  if (!stream) return;
  // A terminal keeps its lines; the caller sets the buffer for the rest.
  if (isatty(STDOUT_FILENO) == 1) std::setvbuf(stream, nullptr, _IOLBF, BUFSIZ);
  stdout = stream;
}

bool StandardOutputFailed() { return ferror_unlocked(stdout) != 0; }

bool WriteLineUnlocked(std::FILE* stream, const std::string_view* parts, std::size_t count, char lineEnd) {
  for (std::size_t i = 0; i < count; ++i) {
    std::string_view part = parts[i];
    // What fits goes into the buffer as putc_unlocked puts a byte there; a
    // full buffer, one not made yet or one that writes each line is left
    // to fwrite.
    if (static_cast<std::size_t>(stream->_IO_write_end - stream->_IO_write_ptr) >= part.size()) {
      std::memcpy(stream->_IO_write_ptr, part.data(), part.size());
      stream->_IO_write_ptr += part.size();
    } else if (fwrite_unlocked(part.data(), 1, part.size(), stream) != part.size()) {
      return false;
    }
  }
  return putc_unlocked(lineEnd, stream) != EOF;
}

bool WriteUnlocked(std::FILE* stream, std::string_view bytes) {
  return fwrite_unlocked(bytes.data(), 1, bytes.size(), stream) == bytes.size();
}
