#include <gtest/gtest.h>

#include "platform/fs/fs.h"

namespace platform {
namespace {

// Writes '/' in expectations as the platform's separator.
std::string Native(std::string path) {
  for (char& c : path) {
    if (c == '/') c = PathSeparator();
  }
  return path;
}

TEST(CleanPath, RemovesDotsAndDoubledSeparators) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},          {"a//b", "a/b"},  {"a/./b/", "a/b"},
      {"a/../b", "b"},    {"../a", "../a"}, {"/../a", "/a"},
      {"a/b/../..", "."}, {"/", "/"},       {"a/b/../../..", ".."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CleanPath(in), Native(out)) << in;
}

TEST(JoinPath, SkipsEmptyPartsAndCleans) {
  EXPECT_EQ(JoinPath({"home", ".corvadesk"}), Native("home/.corvadesk"));
  EXPECT_EQ(JoinPath({"", "id"}), "id");
  EXPECT_EQ(JoinPath({"", ""}), "");
  EXPECT_EQ(JoinPath({"cache/", "/x/", "metadata.json"}), Native("cache/x/metadata.json"));
  EXPECT_EQ(JoinPath({"{{.Env.CacheFolderPath}}", "logs", "bootstrap.log"}),
            Native("{{.Env.CacheFolderPath}}/logs/bootstrap.log"));
}

TEST(DirNameBaseName, SplitTheLastElement) {
  EXPECT_EQ(DirName(Native("a/b/c.log")), Native("a/b"));
  EXPECT_EQ(BaseName(Native("a/b/c.log")), "c.log");
  EXPECT_EQ(DirName("c.log"), ".");
}

}  // namespace
}  // namespace platform
