#include "client/helper/filenames/filenames.h"

#include <gtest/gtest.h>

namespace filenames {
namespace {

TEST(CheckFilename, MakesNamesSafe) {
  const std::pair<std::string, std::string> cases[] = {
      {"Q1/Q2 report", "Q1_Q2 report"},
      {"a::b?c", "a_b_c"},
      {"a/:b", "a_b"},
      {"x\"*/:<>?\\|y", "x_y"},
      {"report. . .", "report_"},
      {"..", "_"},
      {"...", "_"},
      {" ", "_"},
      {"", ""},
      {"a. b.c", "a. b.c"},
      {"end.", "end_"},
      {"a:.", "a__"},
      {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
      {"Icon.png", "_Icon.png"},
      {"Auxiliary.doc", "_Auxiliary.doc"},
      {"Second version", "_Second version"},
      {"nul", "_nul"},
      {"LPT1.txt", "_LPT1.txt"},
      {"lpt9", "_lpt9"},
      {"COM10.txt", "_COM10.txt"},
      {"con prn aux", "_con prn aux"},
      {"Computer.txt", "Computer.txt"},
      {"COM0", "COM0"},
      {"LPT", "LPT"},
      {"_Icon.png", "__Icon.png"},
      {"Con:tract.", "_Con_tract_"},
      // Control characters and NUL are forbidden characters too; DEL is not.
      {std::string("metadata.json\0x", 15), "metadata.json_x"},
      {std::string("\0", 1), "_"},
      {"a\x01"
       "b",
       "a_b"},
      {"tab\there", "tab_here"},
      {"line\r\nbreak", "line_break"},
      {std::string("mix\x1f:\0/\x7f", 8), "mix_\x7f"},
      {"end\x1f", "end_"},
      {"a\x7f"
       "b",
       "a\x7f"
       "b"},
      {"\x20 ok", "\x20 ok"},
      {"dots.\n", "dots._"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(CheckFilename(name), expected) << name;
}

// The patterns must not recurse or backtrack per character: names come from the cloud.
TEST(CheckFilename, HandlesLongRunsInLinearTime) {
  const size_t n = 200000;
  EXPECT_EQ(CheckFilename(std::string(n, ':') + "x"), "_x");
  EXPECT_EQ(CheckFilename("x" + std::string(n, '.')), "x_");
  std::string inner = "a" + std::string(n, '.') + "b";
  EXPECT_EQ(CheckFilename(inner), inner);
  std::string letters(n, 'C');
  EXPECT_EQ(CheckFilename(letters), letters);
}

}  // namespace
}  // namespace filenames
