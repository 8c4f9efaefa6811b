#include "platform/pipe.h"

#include <signal.h>
#include <stdio.h>

std::FILE* OpenPipeTo(const std::string& command) {
  // A pager that quits early must end the help quietly, not kill us.
  signal(SIGPIPE, SIG_IGN);
  return popen(command.c_str(), "w");
}

void ClosePipe(std::FILE* pipe) { pclose(pipe); }
