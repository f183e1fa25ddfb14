#include "platform/sys/user.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "platform/fs/fs.h"
#include "platform/process/environ.h"
#include "tests/ownership.h"
#include "tests/scoped_env.h"
#include "tests/temp_dir.h"

namespace platform {
namespace {

const bool kWindows = PathSeparator() == '\\';

using testing_support::ScopedEnv;

bool Absolute(const std::string& path) {
  if (!kWindows) return path.starts_with('/');
  return (path.size() >= 3 && path[1] == ':' && path[2] == '\\') || path.starts_with("\\\\");
}

struct Folder {
  const char* variable;
  std::function<Expected<std::string>()> lookup;
};

class KnownFolder : public testing::TestWithParam<Folder> {};

// Under Wine the variables hold what the system gives this (32-bit) process, so the lookup and
// the variable agree before anyone changes the variable.
TEST_P(KnownFolder, WindowsGivesTheSystemFolderWhateverTheVariableSays) {
  if (!kWindows) GTEST_SKIP() << "the POSIX stand-in reads the variable";
  const Folder& folder = GetParam();
  auto system = folder.lookup();
  ASSERT_TRUE(system.has_value()) << system.error().text;
  EXPECT_TRUE(Absolute(*system)) << *system;
  EXPECT_EQ(GetEnv(folder.variable), *system);
  for (std::optional<std::string> value :
       {std::optional<std::string>("Z:\\tmp\\planted"), std::optional<std::string>("Kelvra"),
        std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv changed(folder.variable, value);
    auto found = folder.lookup();
    ASSERT_TRUE(found.has_value()) << found.error().text;
    EXPECT_EQ(*found, *system) << value.value_or("(unset)");
  }
}

TEST_P(KnownFolder, PosixTakesOnlyAnAbsoluteVariable) {
  if (kWindows) GTEST_SKIP() << "Windows asks the system";
  const Folder& folder = GetParam();
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> folder;  // Nothing: an error.
    const char* reason;                 // The end of the error's text.
  };
  const Case cases[] = {
      {"/srv/somewhere", "/srv/somewhere", ""},
      {"relative/Kelvra", std::nullopt, " is not an absolute path: relative/Kelvra"},
      {"", std::nullopt, " is not set"},
      {std::nullopt, std::nullopt, " is not set"},
  };
  for (const Case& c : cases) {
    ScopedEnv changed(folder.variable, c.value);
    auto found = folder.lookup();
    const std::string label = c.value.value_or("(unset)");
    if (c.folder) {
      EXPECT_EQ(found, *c.folder) << label;
      continue;
    }
    ASSERT_FALSE(found.has_value()) << label << " gave " << *found;
    EXPECT_TRUE(found.error().text.starts_with("cannot tell the ")) << found.error().text;
    EXPECT_TRUE(found.error().text.ends_with(std::string(folder.variable) + c.reason))
        << found.error().text;
  }
}

INSTANTIATE_TEST_SUITE_P(User, KnownFolder,
                         testing::Values(Folder{"PROGRAMFILES", ProgramFilesFolder},
                                         Folder{"APPDATA", RoamingDataFolder}),
                         [](const testing::TestParamInfo<Folder>& info) {
                           return std::string(info.param.variable);
                         });

// HOME counts only when the user the program runs as owns it: a run as root that kept its
// caller's HOME takes the user's record instead, and so does a HOME that is no folder.
TEST(HomeFolder, PosixTakesHomeOnlyWhenItIsTheUsersOwnFolder) {
  if (kWindows) GTEST_SKIP() << "Windows asks the system for the profile folder";
  testing_support::ScopedTempDir dir;
  ASSERT_TRUE(MakeDirs(dir.Join("mine"), 0700).has_value());
  ASSERT_TRUE(MakeDirs(dir.Join("theirs"), 0700).has_value());
  ASSERT_TRUE(testing_support::WriteTestFile(dir.Join("file"), "x"));
  std::optional<std::string> record;
  {
    ScopedEnv unset("HOME", std::nullopt);
    auto found = HomeFolder();
    ASSERT_TRUE(found.has_value()) << found.error().text;
    record = *found;
  }
  const bool given = testing_support::GiveToAnotherUser(dir.Join("theirs"));
  const struct {
    std::string home;
    std::optional<std::string> found;  // Nothing: the user's record.
  } cases[] = {
      {dir.Join("mine"), dir.Join("mine")},
      {dir.Join("file"), std::nullopt},
      {dir.Join("missing"), std::nullopt},
      {dir.Join("theirs"), given ? std::nullopt : std::optional<std::string>(dir.Join("theirs"))},
  };
  for (const auto& c : cases) {
    ScopedEnv home("HOME", c.home);
    auto found = HomeFolder();
    ASSERT_TRUE(found.has_value()) << c.home;
    EXPECT_EQ(*found, c.found.value_or(*record)) << c.home;
  }
}

}  // namespace
}  // namespace platform
