#pragma once
/// Starting programs and waiting for them.

#include <cstddef>
#include <string>
#include <vector>

/// Finds the program `name` as execvp would: a name with '/' as is, otherwise
/// along PATH (split at ':'; an empty entry or "." is the current directory,
/// which is never searched otherwise). Empty when no executable is found.
std::string FindProgram(const std::string& name);

/// True when where FindProgram finds `name` depends on the current
/// directory: a relative name with '/', or a PATH entry that is relative.
bool ProgramLookupIsRelative(const std::string& name);

/// Starts `args[0]` (looked up by FindProgram) with `args` as its argument
/// vector and the current environment, and waits for it. Gives its exit code,
/// 128 + the signal number when a signal killed it, or -1 when it could not
/// be started (no message); then `startError`, when given, receives why (an
/// errno value).
int RunProgram(const std::vector<std::string>& args, int* startError = nullptr);

/// As RunProgram, with the program's path already found (empty: not found).
int RunProgramAt(const std::string& program, const std::vector<std::string>& args, int* startError = nullptr);

/// Installs the Ctrl-C handler: SIGINT only sets a flag, so that a running
/// child is waited for and the run can end in order.
void InstallInterruptHandler();

/// True once SIGINT has arrived.
bool Interrupted();

/// Forgets an interrupt that arrived, so that a test can raise another.
void ClearInterrupt();

/// While it lives, the calling thread takes no signals that can be blocked;
/// threads started meanwhile keep that mask, so that Ctrl-C always reaches
/// the thread that handles it (and interrupts what that thread waits for).
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  /// The mask before, as the system stores it.
  alignas(8) unsigned char saved_[128];
};
