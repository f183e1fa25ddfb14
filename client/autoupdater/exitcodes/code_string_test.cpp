#include <gtest/gtest.h>

#include "client/autoupdater/exitcodes/codes.h"

namespace exitcodes {
namespace {

TEST(CodeString, NamesEveryCodeAndNumbersTheRest) {
  const std::pair<int, const char*> cases[] = {
      {0, "Ok"},
      {1, "CannotReadInitialVersionCommand"},
      {9, "MissingBinaryHash"},
      {12, "CannotStartCommand"},
      {13, "NativeProtocolError"},
      {14, "Code(14)"},
      {99, "Code(99)"},
      {-1, "Code(-1)"},
  };
  for (const auto& [value, name] : cases) EXPECT_EQ(String(static_cast<Code>(value)), name);
}

}  // namespace
}  // namespace exitcodes
