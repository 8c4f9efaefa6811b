#include <cstdio>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/locale.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  InitLocale();
  InstallInterruptHandler();
  std::vector<std::string> words(argv, argv + argc);
  int status = RunCmdall(std::move(words));
  std::fflush(stdout);
  return status;
}
