#include <cstdio>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/locale.h"
#include "platform/process.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  // Listings to a pipe or file are written in large blocks; a terminal keeps
  // its line buffering. Everything is flushed before a child starts.
  static char outputBuffer[1 << 16];
  if (!StandardOutputIsTerminal()) std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
  InitLocale();
  InstallInterruptHandler();
  std::vector<std::string> words(argv, argv + argc);
  int status = RunCmdall(std::move(words));
  std::fflush(stdout);
  return status;
}
