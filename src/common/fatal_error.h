#pragma once
/// The return codes and the fatal error that carries one up to `main`.

#include <exception>
#include <optional>
#include <string>
#include <string_view>

/// The codes a run can end with, as the help's table lists them.
enum class ReturnCode : int {
  kOk = 0,             ///< also: the long help was asked for
  kCommandSwitch = 1,  ///< a bad option or command
  kOpen = 2,           ///< a file cannot be opened
  kRead = 3,           ///< a file cannot be read
  kWrite = 4,          ///< a file cannot be written
  kDataFormat = 5,     ///< invalid data or format
  kName = 6,           ///< an invalid name
  kExecution = 7,      ///< an error during execution (and a -Q failure)
  kHelp = 8,           ///< the help screen due to an error
};

/// The number a return code stands for.
constexpr int StatusOf(ReturnCode code) { return static_cast<int>(code); }

/// The highest exit status: a sum of results stops there, so that it never
/// wraps to 0 when targets failed.
constexpr int kHighestExitStatus = 255;

/// Adds a target's result to the exit status so far, saturating.
constexpr int AddExitStatus(int sum, int result) {
  return sum + result > kHighestExitStatus ? kHighestExitStatus : sum + result;
}

/// What the long help shows when a run ends with code 0 or 8.
struct HelpFlags {
  bool pager = false;        ///< send the long help through $PAGER
  bool macros = false;       ///< include the macro text
  bool returnCodes = false;  ///< include the return-code table
};

/// A request for the long help (-?, -h, --help): no error. Thrown where the
/// option words are read, so that reading stops there; the driver answers it
/// with the help and status 0.
struct HelpRequest {
  HelpFlags help;
};

/// A condition that ends the run: thrown where it is found, reported once by
/// `main`, which then ends with the code. Codes 1..7 are reported with their
/// category and the message; 0 and 8 show the long help first.
class FatalError : public std::exception {
 public:
  FatalError(ReturnCode code, std::optional<std::string> message, HelpFlags help = {})
      : code_(code), message_(std::move(message)), help_(help) {}

  /// The code the run ends with.
  ReturnCode code() const { return code_; }
  /// The message; nothing stands for a lone line break.
  const std::optional<std::string>& message() const { return message_; }
  /// What the long help shows, for codes 0 and 8.
  const HelpFlags& help() const { return help_; }
  const char* what() const noexcept override { return message_ ? message_->c_str() : ""; }

 private:
  ReturnCode code_;
  std::optional<std::string> message_;
  HelpFlags help_;
};

/// Ends the run with `code` and `message` (thrown as a FatalError).
[[noreturn]] void ErrorExit(ReturnCode code, std::string_view message);

/// Ends the run with `code` and a lone line break for a message.
[[noreturn]] void ErrorExit(ReturnCode code);

/// Ends the run because of Ctrl-C: thrown where the interrupt is seen;
/// `main` flushes the -o output and ends with status 130.
struct InterruptedRun : std::exception {
  const char* what() const noexcept override { return "interrupted"; }
};

/// The status of a run ended by Ctrl-C.
constexpr int kInterruptedStatus = 130;
