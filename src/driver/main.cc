#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/clock.h"
#include "platform/locale.h"
#include "platform/output_stream.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace {

/// Listings to a pipe or file are written in large blocks; a terminal keeps
/// its line buffering. The buffer is handed back before it is freed.
class StdoutBuffer {
 public:
  StdoutBuffer() {
    if (StandardOutputIsTerminal()) return;
    buffer_ = std::make_unique<char[]>(kSize);
    std::setvbuf(stdout, buffer_.get(), _IOFBF, kSize);
  }
  ~StdoutBuffer() {
    if (!buffer_) return;
    std::fflush(stdout);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  }
  StdoutBuffer(const StdoutBuffer&) = delete;
  StdoutBuffer& operator=(const StdoutBuffer&) = delete;

 private:
  static constexpr std::size_t kSize = 1 << 16;
  std::unique_ptr<char[]> buffer_;
};

}  // namespace

int main(int argc, char** argv) {
  MakeStandardOutputResumeWrites();
  StdoutBuffer stdoutBuffer;
  bool utf8Names = InitLocale();
  InitTimeZone();
  InstallInterruptHandler();
  RealParserSystem parserSystem(utf8Names);
  RealCommandRunner runner;
  TerminalPrompt prompt;
  Cmdall cmdall(Services{parserSystem, runner, prompt});
  int status;
  try {
    status = cmdall.Run(std::vector<std::string>(argv, argv + argc));
  } catch (const FatalError& error) {
    status = cmdall.EndWithError(error);
  } catch (const InterruptedRun&) {
    status = cmdall.EndInterrupted();
  }
  std::fflush(stdout);
  // An interrupt at any moment before the end, the last flush included.
  if (Interrupted()) status = kInterruptedStatus;
  return status;
}
