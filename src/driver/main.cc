/*
 * Sets up the process, wires the services into one Cmdall and returns the result of RunToEnd as
 * the exit status.
 */
#include <memory>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/clock.h"
#include "platform/locale.h"
#include "platform/output_stream.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  HoldClosedStandardStreams();
  // Both buffers are declared first so that they are destroyed last, after the objects built on
  // them.
  std::unique_ptr<OutputBuffer> out = OutputBuffer::StandardOutput();
  std::unique_ptr<OutputBuffer> err = OutputBuffer::StandardError();
  StandardStreams streams{*out, *err};
  bool utf8Names = InitLocale();
  InitTimeZone();
  InstallInterruptHandler();
  RealParserSystem parserSystem(*out, utf8Names);
  RealCommandRunner runner;
  TerminalPrompt prompt;
  Cmdall cmdall(Services{parserSystem, runner, prompt, streams});
  return RunToEnd(cmdall, std::vector<std::string>(argv, argv + argc), *out);
}
