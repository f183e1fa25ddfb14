#include "platform/crash/stack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {
namespace {

std::vector<StackFrame> captured;

// Three calls deep, each in a frame of its own (no inlining, no tail calls).
[[gnu::noinline]] void Innermost() {
  captured = CaptureStack();
  asm volatile("" ::: "memory");
}
[[gnu::noinline]] void Middle() {
  Innermost();
  asm volatile("" ::: "memory");
}
[[gnu::noinline]] void Outer() {
  Middle();
  asm volatile("" ::: "memory");
}

std::uintptr_t Start(void (*function)()) { return reinterpret_cast<std::uintptr_t>(function); }

TEST(Stack, WalksTheCallersInOrderStartingWithTheCaller) {
  Outer();
  ASSERT_GE(captured.size(), 4u);
  EXPECT_EQ(captured[0].function, Start(&Innermost));
  EXPECT_EQ(captured[1].function, Start(&Middle));
  EXPECT_EQ(captured[2].function, Start(&Outer));
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(captured[i].in_project) << i;
    EXPECT_FALSE(captured[i].file.empty()) << i;  // The module.
    EXPECT_FALSE(captured[i].method.empty()) << i;
  }
  // The walk goes on beyond the test, through the test runner, to the program's entry.
  EXPECT_GT(captured.size(), 6u);
}

TEST(Stack, DemanglesSymbolsAndTypes) {
  EXPECT_EQ(Demangle("_ZN8platform12CaptureStackEv"), "platform::CaptureStack()");
  EXPECT_EQ(Demangle("main"), "main");
  EXPECT_EQ(DemangleType("St13runtime_error"), "std::runtime_error");
  EXPECT_EQ(DemangleType("i"), "int");
}

}  // namespace
}  // namespace platform
