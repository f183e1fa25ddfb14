#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/process/watch.h"
#include "tests/unit_child.h"

namespace platform {
namespace {

// Interrupts its watcher, as Ctrl+C at a terminal interrupts the whole process group, and tells
// with its status whether its own interrupts still have their default action.
const unit_child::Register kInterruptChild("watch-interrupt", [](int, char**) {
  ::kill(::getppid(), SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  struct sigaction current {};
  ::sigaction(SIGINT, nullptr, &current);
  return current.sa_handler == SIG_DFL ? 5 : 6;
});

TEST(WatchPosix, WatcherIgnoresInterruptsWhileItWaitsAndTheCopyDoesNot) {
  // A shell starts background jobs with interrupts ignored; the test needs the default action,
  // which the copy then inherits.
  struct sigaction default_action {};
  struct sigaction outside {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(SIGINT, &default_action, &outside);
  auto end = RunWatchedCopy({"--child", "watch-interrupt"}, "CORVADESK_WATCH_TEST", "1",
                            [](std::string_view) {});
  ASSERT_TRUE(end.has_value()) << end.error().text;
  EXPECT_EQ(end->status, 5);
  struct sigaction after {};
  ::sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, SIG_DFL);  // Restored once the copy has ended.
  ::sigaction(SIGINT, &outside, nullptr);
}

}  // namespace
}  // namespace platform
