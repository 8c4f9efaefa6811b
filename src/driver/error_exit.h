#pragma once
/// The single fatal-error routine and the return codes.

#include <string_view>

/// Ends the process with `code` (0..8). Codes 1..7 write their category
/// prefix and the message to standard error; 0 and 8 show the long help
/// first. A null message writes a lone line break.
[[noreturn]] void ErrorExit(int code, const char* message);

/// As above, for a message held in a string.
[[noreturn]] void ErrorExit(int code, std::string_view message);

/// Flushes and closes the -o stream (unless it is standard output). Returns
/// false and reports nothing when a write, the flush or the close failed.
bool CloseOutputStream();

/// Ends the run with code 4 naming the -o file ("-" for standard output).
[[noreturn]] void OutputWriteFailed();
