/*
 * Prepares the environment and signal attributes a child starts with, and turns its wait status
 * into one number.
 */
#include "platform/child_process.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

std::vector<char*> ChildEnvironment(const std::vector<std::string>& entries) {
  std::vector<char*> environment;
  for (char** entry = environ; entry && *entry; ++entry) environment.push_back(*entry);
  for (const std::string& setting : entries) {
    // The length includes the '=', so "PATH=/bin" compares five characters and leaves "PATHEXT="
    // alone.
    std::size_t nameLength = setting.find('=') + 1;
    char* text = const_cast<char*>(setting.c_str());
    bool replaced = false;
    // Settings added earlier are searched too, so the later of two with one name wins.
    for (char*& entry : environment) {
      if (std::strncmp(entry, text, nameLength) == 0) {
        entry = text;
        replaced = true;
        break;
      }
    }
    if (!replaced) environment.push_back(text);
  }
  environment.push_back(nullptr);
  return environment;
}

DefaultSignalAttributes::DefaultSignalAttributes(const ThreadSignalMask* mask) {
  posix_spawnattr_init(&attributes_);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes_, &defaults);
  // Each attribute counts only when its flag is set; without the mask flag the child inherits the
  // calling thread's mask.
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (mask) {
    posix_spawnattr_setsigmask(&attributes_, &mask->mask);
    flags |= POSIX_SPAWN_SETSIGMASK;
  }
  posix_spawnattr_setflags(&attributes_, flags);
}

DefaultSignalAttributes::~DefaultSignalAttributes() { posix_spawnattr_destroy(&attributes_); }

int WaitForChild(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    // An interrupted wait is repeated, since the child is not reaped yet.
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}
