#pragma once
/// What reading the command line asks of the system, behind an interface so
/// that the parser runs in tests (and under fuzzing) without touching it.

#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/output_stream.h"

/// The outcome of reading a whole list file.
enum class FileRead {
  kRead,        ///< the content was read
  kCannotOpen,  ///< the file cannot be opened
  kCannotRead,  ///< it opened but cannot be read (a directory, an I/O error)
};

class ParserSystem {
 public:
  virtual ~ParserSystem() = default;

  /// The absolute current directory, '/'-separated, without a trailing '/'
  /// except for the root; nothing when it cannot be read.
  virtual std::optional<std::string> CurrentDirectory() = 0;

  /// Makes `path` the current directory (-C); false, with errno set, when
  /// that fails.
  virtual bool ChangeDirectory(const std::string& path) = 0;

  /// The canonical absolute path of an existing directory, or nothing (errno
  /// set).
  virtual std::optional<std::string> ResolveDirectory(const std::string& path) = 0;

  /// The longest path the system accepts, in characters.
  virtual std::size_t PathLimit() = 0;

  /// Reads the whole file `name` into `content`; errno tells why it could
  /// not.
  virtual FileRead ReadWholeFile(const std::string& name, std::string& content) = 0;

  /// Writes an option echo line (sizes, dates) to standard output.
  virtual void Echo(std::string_view text) = 0;

  /// Today's local time, for the relative dates and the defaults.
  virtual LocalTime Today() = 0;

  /// The processors commands can run on (-j without a number).
  virtual int ProcessorCount();
  /// True when names are UTF-8 (the locale's encoding).
  virtual bool Utf8Names() = 0;
};

/// The parser's system: the real current directory, files and output.
class RealParserSystem : public ParserSystem {
 public:
  /// Echoes go to `standardOutput`; `utf8Names`: what the locale's
  /// encoding is, as start-up found it.
  explicit RealParserSystem(OutputBuffer& standardOutput, bool utf8Names = false)
      : standardOutput_(standardOutput), utf8Names_(utf8Names) {}

  std::optional<std::string> CurrentDirectory() override;
  bool ChangeDirectory(const std::string& path) override;
  std::optional<std::string> ResolveDirectory(const std::string& path) override;
  std::size_t PathLimit() override;
  FileRead ReadWholeFile(const std::string& name, std::string& content) override;
  void Echo(std::string_view text) override;
  LocalTime Today() override;
  bool Utf8Names() override { return utf8Names_; }

 private:
  OutputBuffer& standardOutput_;
  bool utf8Names_;
};
