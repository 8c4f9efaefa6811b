// Children started to run alongside each other, and the interrupt they get.

#include "platform/captured_child.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"

namespace {

/// Collects from `children` until every one has ended.
void WaitForAll(const std::vector<CapturedChild*>& children) {
  for (;;) {
    bool running = false;
    for (const CapturedChild* child : children) running = running || child->Running();
    if (!running) return;
    CapturedChild::Service(children);
  }
}

TEST(CapturedChildTest, AnInterruptSentToUsAloneReachesEveryRunningChild) {
  InstallInterruptHandler();
  const std::string sleep = FindProgram("sleep");
  ASSERT_FALSE(sleep.empty());
  std::vector<std::unique_ptr<CapturedChild>> owned;
  std::vector<CapturedChild*> children;
  auto start = [&] {
    owned.push_back(std::make_unique<CapturedChild>());
    ASSERT_EQ(owned.back()->Start(sleep, {"sleep", "30"}, {}, "."), 0);
    children.push_back(owned.back().get());
  };
  for (int i = 0; i < 3; ++i) start();
  // Only this process gets it: passing it on is the handler's part.
  std::raise(SIGINT);
  // One started after the interrupt gets it at once.
  start();
  WaitForAll(children);
  ClearInterrupt();
  for (const CapturedChild* child : children) EXPECT_EQ(child->Status(), 128 + SIGINT);
}

}  // namespace
