#include <gtest/gtest.h>

#include <cstdint>

extern "C" std::uintptr_t __stack_chk_guard;

namespace {

// The guard is seeded before the tests run: not the value it starts with, and with the zero
// byte at the bottom that stops string copies.
TEST(StackGuard, IsSeededBeforeMainWithALowZeroByte) {
  EXPECT_NE(__stack_chk_guard, 0x2b992ddfu);
  EXPECT_NE(__stack_chk_guard, 0u);
  EXPECT_EQ(__stack_chk_guard & 0xff, 0u);
}

}  // namespace
