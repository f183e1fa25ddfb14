#include "client/env/env.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/process/watch.h"
#include "platform/sys/user.h"
#include "tests/scoped_env.h"
#include "tests/unit_child.h"

namespace env {
namespace {

// NewEnv makes the cache folders in the home folder. The unit test binary runs with a home of
// its own on POSIX; on Windows the home is the account's profile, which is the run's own only
// in a Wine prefix, so the test keeps to Wine there and removes the folders that it made.
std::optional<std::string> WhyNotThisHome(const std::string& home) {
  if (platform::PathSeparator() == '\\') {
    if (!platform::RunningUnderWine())
      return "the profile folder is the account's own outside Wine";
    return std::nullopt;
  }
  // Without HOME, the home folder is the one the password database records for the account.
  std::string account;
  {
    testing_support::ScopedEnv no_home("HOME", std::nullopt);
    account = platform::HomeFolder().value_or("");
  }
  if (!account.empty() && platform::JoinPath({account}) == platform::JoinPath({home}))
    return "HOME is the account's real home folder " + home;
  return std::nullopt;
}

TEST(NewEnv, ResolvesRowsAndDefaults) {
  struct Case {
    const char* name;
    const char* version;
    const char* host;
    const char* extension;
    const char* folder;
    const char* env;
    const char* resolved_version;
  };
  const Case cases[] = {
      {"", "", "com.kelvra.corvadesk.dev", "bfokcjpamenhgldiobmfpcaejkhgnlid", ".corvadesk-dev",
       "dev", "dev"},
      {"prod", "1.0.0", "com.kelvra.corvadesk", "pjhcnaoblgemdkfipbachnolgjedmkfa", ".corvadesk",
       "prod", "1.0.0"},
      {"test", "", "com.kelvra.corvadesk.test", "_", ".corvadesk-test", "test", "dev"},
      {"preprod", "2", "com.kelvra.corvadesk.preprod", "omibgdlfkcpnhjaemdbkfogicplhjean",
       ".corvadesk-preprod", "preprod", "2"},
  };
  auto home = platform::HomeFolder();
  ASSERT_TRUE(home.has_value());
  if (auto why = WhyNotThisHome(*home)) GTEST_SKIP() << "not run: " << *why;
  std::vector<std::string> made;
  for (const Case& c : cases) {
    std::string folder = platform::JoinPath({*home, c.folder});
    auto before = platform::Stat(folder);
    ASSERT_TRUE(before.has_value()) << before.error().text;
    if (before->kind == platform::FileKind::kMissing) made.push_back(folder);
  }
  for (const Case& c : cases) {
    Env e = NewEnv(c.name, c.version);
    EXPECT_EQ(e.NativeHostId, c.host);
    EXPECT_EQ(e.AllowedExtensionId, c.extension);
    EXPECT_EQ(e.cacheFolderName, c.folder);
    EXPECT_EQ(e.CacheFolderPath, platform::JoinPath({*home, c.folder}));
    EXPECT_EQ(e.Env, c.env);
    EXPECT_EQ(e.Version, c.resolved_version);
    EXPECT_EQ(platform::Stat(e.CacheFolderPath)->kind, platform::FileKind::kDirectory);
    // A second call finds the folder and returns the same record.
    Env again = NewEnv(c.name, c.version);
    EXPECT_EQ(Format(again), Format(e));
  }
  for (const std::string& folder : made) EXPECT_TRUE(platform::RemovePath(folder).has_value());
}

TEST(NewEnv, TableHasTheSixEnvironmentsWithCaseSensitiveNames) {
  EXPECT_EQ(Table().size(), 6u);
  EXPECT_EQ(Table().count("Prod"), 0u);
  EXPECT_EQ(Table().count("prod"), 1u);
}

// A child of the unit test binary that resolves the environment named by its argument.
const unit_child::Register kNewEnvChild("new-env", [](int, char** argv) -> int {
  NewEnv(argv[3], "1.0.0");
  return 0;
});

TEST(NewEnv, AnUnknownNameStopsAtOnceWithItsMessage) {
  for (const char* name : {"Prod", "qa"}) {
    std::string err;
    auto end = platform::RunWatchedCopy({"--child", "new-env", name}, "CORVADESK_UNIT_CHILD", "1",
                                        [&](std::string_view piece) { err += piece; });
    ASSERT_TRUE(end.has_value()) << end.error().text;
    EXPECT_EQ(end->status, 2) << name;
    EXPECT_EQ(err, std::string("Env ") + name + " is not a recognized\n");
  }
}

TEST(Format, PrintsTheRecordAsBracedFieldValues) {
  Env e;
  static_cast<EnvConfig&>(e) =
      newConfig("com.kelvra.corvadesk", "pjhcnaoblgemdkfipbachnolgjedmkfa", ".corvadesk");
  e.CacheFolderPath = "C:\\Users\\u\\.corvadesk";
  e.Env = "prod";
  e.Version = "1.0.0";
  EXPECT_EQ(Format(e),
            "{{com.kelvra.corvadesk pjhcnaoblgemdkfipbachnolgjedmkfa .corvadesk} "
            "C:\\Users\\u\\.corvadesk prod 1.0.0}");
}

}  // namespace
}  // namespace env
