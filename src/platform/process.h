#pragma once
/// Starting programs and waiting for them.

#include <optional>
#include <string>
#include <vector>

/// Finds the program `name` as execvp would: a name with '/' as is, otherwise
/// along PATH (split at ':'; an empty entry or "." is the current directory,
/// which is never searched otherwise). Empty when no executable is found.
std::string FindProgram(const std::string& name);

/// FindProgram with the search path `searchPath` (nothing: no PATH) for a
/// program that starts in `directory`: a relative name or PATH entry is
/// taken from there. The name given back is as the child will use it after
/// it entered `directory`.
std::string FindProgramFrom(const std::string& name, const std::optional<std::string>& searchPath,
                            const std::string& directory);

/// The number of processors this process can run on; at least 1.
int ProcessorCount();

/// Starts `args[0]` (looked up by FindProgram) with `args` as its argument
/// vector and the current environment, and waits for it. Gives its exit code,
/// 128 + the signal number when a signal killed it, or -1 when it could not
/// be started (no message).
int RunProgram(const std::vector<std::string>& args);

/// Installs the Ctrl-C handler: SIGINT only sets a flag, so that a running
/// child is waited for and the run can end in order.
void InstallInterruptHandler();

/// True once SIGINT has arrived.
bool Interrupted();

/// Forgets an interrupt that arrived, so that a test can raise another.
void ClearInterrupt();
