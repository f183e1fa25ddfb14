#include "client/helper/nhinstall/flags.h"

#include <gtest/gtest.h>

namespace nhinstall {
namespace {

TEST(FlagSet, UsageWithoutAProgramName) {
  std::string output;
  FlagSet flags("", [&](std::string_view text) { output += text; });
  flags.Bool("beta", "second");
  flags.Bool("alpha", "first");
  EXPECT_FALSE(flags.Parse({"-gamma"}));
  EXPECT_EQ(output,
            "flag provided but not defined: -gamma\nUsage:\n  -alpha\n    \tfirst\n  -beta\n    "
            "\tsecond\n");
  EXPECT_EQ(flags.NFlag(), 0u);
}

}  // namespace
}  // namespace nhinstall
