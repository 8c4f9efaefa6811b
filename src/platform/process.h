#pragma once
/// Starting programs and waiting for them.

#include <string>
#include <vector>

/// Finds the program `name` as execvp would: a name with '/' as is, otherwise
/// along PATH (split at ':'; an empty entry or "." is the current directory,
/// which is never searched otherwise). Empty when no executable is found.
std::string FindProgram(const std::string& name);

/// How a program's run ended.
struct ProgramOutcome {
  /// Its exit code, 128 + the signal number when a signal killed it, or -1
  /// when it could not be started.
  int status = -1;
  /// Why it could not be started (an errno value); 0 when it started.
  int startError = 0;
};

/// Starts `program`, or `args[0]` looked up by FindProgram when `program` is
/// empty, with `args` as its argument vector and the current environment,
/// and waits for it. A SIGINT that
/// reaches this process alone is passed on to the program.
ProgramOutcome RunProgram(const std::vector<std::string>& args, const std::string& program = std::string());

/// The system's text for the error number `error` ("No such file or
/// directory").
std::string ErrorText(int error);

/// Installs the Ctrl-C handler: SIGINT only sets a flag (and passes a signal
/// sent to this process alone on to the running program), so that a running
/// child is waited for and the run can end in order. Calls are not restarted:
/// every blocking wait wakes on SIGINT.
void InstallInterruptHandler();

/// True once SIGINT has arrived.
bool Interrupted();

/// True once SIGINT has arrived twice: a wait that cannot end otherwise
/// (a write to a pipe nobody reads) then gives up.
bool InterruptedTwice();

/// Forgets the interrupts that arrived, so that a test can raise another.
void ClearInterrupt();
