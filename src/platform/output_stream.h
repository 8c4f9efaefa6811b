#pragma once
/// Output written through a buffer this program owns, straight to a file
/// descriptor with write(2), and that an interrupt cannot break.
///
/// SIGINT makes a blocked write or open return early. A write here is taken
/// up again where it stopped, so that an interrupt neither loses output nor
/// turns into a write error; only a second interrupt while a write waits
/// gives it up (the output then counts as failed), so that a reader that
/// never reads cannot hold the run.

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

/// Holds a standard output or standard error that is closed as the program
/// starts with a descriptor that takes no reads or writes: they fail as on
/// the closed stream, and a started program still finds it closed. So no
/// descriptor opened later takes its number and is written what was meant
/// for the stream. To be called first, before anything is opened.
void HoldClosedStandardStreams();

/// How an open of an output file ended.
enum class OutputOpen : unsigned char {
  kOpened,       ///< the output is ready
  kFailed,       ///< it cannot be opened (errno set)
  kInterrupted,  ///< an interrupt came while the open waited (a FIFO without a reader)
};

/// When an OutputBuffer writes what it holds.
enum class Flushing : unsigned char {
  kBlocks,     ///< when the buffer is full (a file or a pipe)
  kLines,      ///< also after every text that ends a line (a terminal)
  kEveryText,  ///< after every text (standard error)
};

/// Bytes for one descriptor, collected in a buffer and written in blocks.
/// Written from one thread only. Once a write has failed, everything more
/// is dropped and Failed() stays true.
class OutputBuffer {
 public:
  /// Writes to `fd` in blocks of up to `capacity` bytes, and as `flushing`
  /// says. The descriptor is closed at the end when `owned`.
  OutputBuffer(int fd, bool owned, std::size_t capacity, Flushing flushing = Flushing::kBlocks);
  /// Writes out what is held (unchecked) and closes an owned descriptor.
  ~OutputBuffer();
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  /// Standard output: its lines as they come on a terminal, else large
  /// blocks. Its descriptor stays open for the children and the end.
  static std::unique_ptr<OutputBuffer> StandardOutput();

  /// Standard error: every text written out at once.
  static std::unique_ptr<OutputBuffer> StandardError();

  /// Opens `path` for writing (created, or emptied when it exists), as
  /// fopen(path, "w") does. Null unless `outcome` is kOpened.
  static std::unique_ptr<OutputBuffer> OpenFile(const std::string& path, std::size_t capacity, OutputOpen& outcome);

  /// Adds `text`; false when a write failed (now or before).
  bool Write(std::string_view text) {
    if (text.size() <= capacity_ - used_ && flushing_ == Flushing::kBlocks) {
      Append(text);
      return !failed_;
    }
    return WriteSlowly(text);
  }

  /// Adds the `count` texts of `parts` and then `lineEnd`, as one line.
  bool WriteLine(const std::string_view* parts, std::size_t count, char lineEnd);

  /// Writes out everything held; false when a write failed (now or before).
  bool Flush();

  /// Flushes, and closes an owned descriptor; false when anything failed.
  bool Close();

  /// True once a write failed.
  bool Failed() const { return failed_; }

  /// True once a write failed because nothing reads the pipe any more.
  bool BrokenPipe() const { return brokenPipe_; }

  /// Why the first failed write or close failed (an errno value); 0 while
  /// nothing failed.
  int Error() const { return error_; }

 private:
  void Append(std::string_view text) {
    if (text.empty()) return;
    std::memcpy(buffer_.get() + used_, text.data(), text.size());
    used_ += text.size();
  }
  bool WriteSlowly(std::string_view text);
  /// Marks the buffer failed, keeping the first reason.
  void FailWith(int error) {
    if (!failed_) error_ = error;
    failed_ = true;
  }
  /// Writes `size` bytes at `data` to the descriptor, resuming after an
  /// interrupt; false (and Failed()) when not all of them could be written.
  bool WriteOut(const char* data, std::size_t size);

  int fd_;
  bool owned_;
  Flushing flushing_;
  bool failed_ = false;
  bool brokenPipe_ = false;
  int error_ = 0;
  std::size_t capacity_;
  std::size_t used_ = 0;
  std::unique_ptr<char[]> buffer_;
};

/// Where the run's own output goes: standard output and standard error.
struct StandardStreams {
  OutputBuffer& out;
  OutputBuffer& err;
};
