#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/process.h"

namespace {

/// Restores the terminal settings when the read is done.
class RawTerminal {
 public:
  explicit RawTerminal(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = tcsetattr(fd_, TCSANOW, &raw) == 0;
  }
  ~RawTerminal() {
    if (active_) tcsetattr(fd_, TCSANOW, &saved_);
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

/// Closes a descriptor at the end of its scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

/// Waits until `fd` has something to read; false when an interrupt ends
/// the wait. SIGINT is held back while the flag is looked at and let through
/// only inside the wait, so that one arriving just before it is not missed.
bool WaitUntilReadable(int fd) {
  sigset_t interrupt, saved;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigprocmask(SIG_BLOCK, &interrupt, &saved);
  bool interrupted = Interrupted();
  while (!interrupted) {
    pollfd wanted{fd, POLLIN, 0};
    int ready = ppoll(&wanted, 1, nullptr, &saved);
    if (ready > 0 || (ready < 0 && errno != EINTR)) break;
    interrupted = Interrupted();
  }
  // One that came with the key is still held back: it arrives here, and
  // is taken before the key.
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  return !Interrupted();
}

/// The byte read, -1 at the end of input or on an error, or Ctrl-C's
/// character when an interrupt ends the wait.
int ReadByte(int fd) {
  unsigned char byte = 0;
  if (!WaitUntilReadable(fd)) return kInterruptKey;
  for (;;) {
    ssize_t n = read(fd, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) {
      if (Interrupted()) return kInterruptKey;
      continue;
    }
    return -1;
  }
}

}  // namespace

int ReadOneKey() {
  int key = -1;
  FileDescriptor tty(open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC));
  if (tty.get() >= 0) {
    RawTerminal raw(tty.get());
    key = ReadByte(tty.get());
  } else {
    key = ReadByte(STDIN_FILENO);
  }
  if (key < 0) key = 'N';
  if (key == kInterruptKey) return key;
  char echo = static_cast<char>(key);
  while (write(STDOUT_FILENO, &echo, 1) < 0 && errno == EINTR && !Interrupted()) {
  }
  return key;
}

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
