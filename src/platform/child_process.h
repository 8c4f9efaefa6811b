#pragma once
/// What the platform's program starts share: the spawn attributes and the
/// wait for the child's end.

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

/// The signal mask a child starts with, when the thread that starts it
/// holds signals back that the child must take.
struct ThreadSignalMask {
  sigset_t mask;
};

/// Spawn attributes that give the child the default SIGINT and SIGPIPE
/// actions, whatever this process does with them, and `mask` as its signal
/// mask when given (else the starting thread's); released at the end of
/// their scope.
class DefaultSignalAttributes {
 public:
  explicit DefaultSignalAttributes(const ThreadSignalMask* mask = nullptr);
  ~DefaultSignalAttributes();
  DefaultSignalAttributes(const DefaultSignalAttributes&) = delete;
  DefaultSignalAttributes& operator=(const DefaultSignalAttributes&) = delete;
  /// The attributes, for posix_spawn.
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

/// The environment a child starts with: this process's, with each of
/// `entries` ("NAME=value", in order) replacing the variable of its name or
/// added at the end. Points into the process environment and `entries`,
/// which must outlive it; ends with a null entry.
std::vector<char*> ChildEnvironment(const std::vector<std::string>& entries);

/// Waits for `child` to end. Gives its exit code, 128 + the signal number when
/// a signal killed it, or -1 when the wait failed.
int WaitForChild(pid_t child);
