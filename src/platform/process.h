#pragma once
/// Starting programs and waiting for them.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

/// Finds the program `name` as execvp would: a name with '/' as is, otherwise
/// along PATH (split at ':'; an empty entry or "." is the current directory,
/// which is never searched otherwise). Empty when no executable is found.
std::string FindProgram(const std::string& name);

/// FindProgramFrom with the search path `searchPath` (nothing: no PATH) for a
/// program that starts in `directory`: a relative name or PATH entry is
/// taken from there. The name given back is as the child will use it after
/// it entered `directory`.
std::string FindProgramFrom(const std::string& name, const std::optional<std::string>& searchPath,
                            const std::string& directory);

/// FindProgramFrom that also tells, when nothing is found, why (an errno
/// value, as execvp reports it): EACCES when a candidate was found that
/// cannot be executed, else ENOENT (or the error of a name with '/').
std::string FindProgramFrom(const std::string& name, const std::optional<std::string>& searchPath,
                            const std::string& directory, int& error);

/// The number of processors this process can run on; at least 1.
int ProcessorCount();

/// How many more files this process may open now: its descriptor limit less
/// the descriptors open. The largest size for no limit.
std::size_t FreeDescriptors();

/// The descriptor limit of this process; the largest size for none.
std::size_t DescriptorLimit();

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

/// The file RunProgram(args, program) would start: `program` when it is an
/// executable, else `args[0]` looked up along PATH. Empty when there is none,
/// and then `error` tells why (an errno value); else `error` is 0.
std::string FindStartedProgram(const std::vector<std::string>& args, const std::string& program, int& error);

/// As RunProgram, with the file to start already found (empty: not found).
ProgramOutcome RunProgramAt(const std::string& program, const std::vector<std::string>& args);

/// A program started by StartProgramAt: its process id, or why it could not
/// be started.
struct StartedProgram {
  int pid = -1;
  int startError = 0;  ///< an errno value; 0 when it started
};

/// Starts `program` (a path as FindProgramFrom gives it) with the argument
/// vector `args`, this process's environment with `environment`
/// ("NAME=value", in order) set over it, in `directory` (entered by the
/// child as it starts; empty: this process's own; the open `directoryFd`
/// instead when that is not -1), with this process's standard streams. Not
/// waited for: WaitForProgram. A SIGINT that reaches this process alone is
/// passed on to it.
StartedProgram StartProgramAt(const std::string& program, const std::vector<std::string>& args,
                              const std::vector<std::string>& environment, const std::string& directory,
                              int directoryFd = -1);

/// Sends SIGINT to a program that StartProgramAt started.
void InterruptProgram(int pid);

/// Sends SIGTERM to a program that StartProgramAt started.
void TerminateProgram(int pid);

/// Waits for a program that StartProgramAt started: its exit code, 128 +
/// the signal number when a signal killed it, or -1 when the wait failed.
int WaitForProgram(int pid);

/// While it lives, a write to a pipe nobody reads fails with EPIPE instead
/// of ending the process, so that the children can be ended first.
class BrokenPipeHeld {
 public:
  BrokenPipeHeld();
  ~BrokenPipeHeld();
  BrokenPipeHeld(const BrokenPipeHeld&) = delete;
  BrokenPipeHeld& operator=(const BrokenPipeHeld&) = delete;

  /// Whether it holds SIGPIPE back: not when SIGPIPE was ignored already.
  bool Holding() const { return restore_; }

 private:
  bool restore_ = false;
};

/// Ends the process by SIGPIPE, as a write to a pipe nobody reads does.
[[noreturn]] void DieOfBrokenPipe();

/// The system's text for the error number `error` ("No such file or
/// directory").
std::string ErrorText(int error);

/// Notes `pid` as a running child for as long as it runs: a SIGINT sent to
/// this process alone is passed on to every child noted (up to a fixed
/// number of them; a child beyond that is interrupted by its owner). An
/// interrupt that already arrived is passed on at once.
void NoteRunningChild(int pid);

/// Forgets the child `pid` (it ended, or is about to be waited for).
void ForgetRunningChild(int pid);

/// Installs the Ctrl-C handler: SIGINT only sets a flag (and passes a signal
/// sent to this process alone on to the running programs), so that a running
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
