#include "client/helper/nhinstall/client_install.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bootstrap/config.h"
#include "platform/fs/fs.h"
#include "platform/process/environ.h"
#include "platform/process/process.h"
#include "platform/sys/crypto.h"
#include "platform/sys/user.h"
#include "tests/immutable.h"
#include "tests/log_recorder.h"
#include "tests/scoped_env.h"
#include "tests/temp_dir.h"

namespace nhinstall {
namespace {

using testing_support::ScopedEnv;
using testing_support::ScopedTempDir;
using testing_support::WriteTestFile;
namespace registry = platform::registry;

TEST(NativeHostDefinition, ManifestForAWindowsPath) {
  nativeHostDefinition d{"com.kelvra.corvadesk", "pjhcnaoblgemdkfipbachnolgjedmkfa", "", false};
  EXPECT_EQ(d.getManifestContent(
                "C:\\Users\\u\\AppData\\Roaming\\Kelvra\\com.kelvra.corvadesk\\corvadesk-host.exe"),
            "{\n"
            "  \"name\": \"com.kelvra.corvadesk\",\n"
            "  \"description\": \"Chrome native client\",\n"
            "  \"path\": \"C:\\\\Users\\\\u\\\\AppData\\\\Roaming\\\\Kelvra\\\\com.kelvra.corvadesk"
            "\\\\corvadesk-host.exe\",\n"
            "  \"type\": \"stdio\",\n"
            "  \"allowed_origins\": [\"chrome-extension://pjhcnaoblgemdkfipbachnolgjedmkfa/\"]\n"
            "}");
}

TEST(NativeHostDefinition, ManifestStaysValidJsonForAnyValue) {
  nativeHostDefinition d{"host\"name\\x", "ext\"\n", "", false};
  const std::string path = "C:\\Users\\O\"Brien\\\x01\ttab\\h\xc3\xa9te.exe";
  auto manifest = nlohmann::json::parse(d.getManifestContent(path));
  EXPECT_EQ(manifest["name"], d.NativeHostId);
  EXPECT_EQ(manifest["path"], path);
  EXPECT_EQ(manifest["allowed_origins"][0], "chrome-extension://ext\"\n/");
}

TEST(NativeHostDefinition, PathsFollowTheScopeAndTheSystemFolders) {
  ScopedTempDir dir;
  // Only the POSIX stand-in of the folders reads these; Windows asks the system.
  ScopedEnv appdata("APPDATA", dir.Join("Roaming"));
  ScopedEnv programfiles("PROGRAMFILES", dir.Join("Program Files"));
  nativeHostDefinition user{"com.kelvra.corvadesk", "x", "", false};
  nativeHostDefinition all{"com.kelvra.corvadesk", "x", "", true};
  const std::string exe = platform::BaseName(platform::ExecutablePath().value_or(""));
  const std::string roaming = platform::RoamingDataFolder().value();
  const std::string program_files = platform::ProgramFilesFolder().value();

  EXPECT_EQ(user.getInstallDir(), platform::JoinPath({roaming, "Kelvra"}));
  EXPECT_EQ(user.getBinaryDir(), platform::JoinPath({roaming, "Kelvra", "com.kelvra.corvadesk"}));
  EXPECT_EQ(user.getBinaryPath(),
            platform::JoinPath({roaming, "Kelvra", "com.kelvra.corvadesk", exe}));
  EXPECT_EQ(user.getManifestPath(),
            platform::JoinPath({roaming, "Kelvra", "com.kelvra.corvadesk.json"}));
  EXPECT_EQ(all.getInstallDir(), platform::JoinPath({program_files, "Kelvra"}));
  EXPECT_EQ(user.registryRoot(), registry::Root::kCurrentUser);
  EXPECT_EQ(all.registryRoot(), registry::Root::kLocalMachine);
  EXPECT_EQ(user.getKeyPath(),
            "SOFTWARE\\Google\\Chrome\\NativeMessagingHosts\\com.kelvra.corvadesk");
  EXPECT_EQ(user.getExtensionKeyPath(), "Software\\Google\\Chrome\\Extensions\\x");

  nativeHostDefinition elsewhere{"com.kelvra.corvadesk", "x", dir.Join("here/./there//"), false};
  EXPECT_EQ(elsewhere.getManifestPath(),
            platform::JoinPath({dir.path(), "here", "there", "com.kelvra.corvadesk.json"}));
}

// An install folder the system cannot tell is an error of every path built on it, never a
// relative folder (possible only with the POSIX stand-in: Windows always knows its folders).
TEST(NativeHostDefinition, NoFolderIsAnErrorNotARelativePath) {
  if (platform::PathSeparator() == '\\') GTEST_SKIP() << "the system always tells its folders";
  ScopedEnv appdata("APPDATA", std::nullopt);
  ScopedEnv programfiles("PROGRAMFILES", "Program Files");
  for (bool all_users : {false, true}) {
    nativeHostDefinition d{"com.kelvra.corvadesk", "x", "", all_users};
    for (const auto& path :
         {d.getInstallDir(), d.getBinaryDir(), d.getBinaryPath(), d.getManifestPath()}) {
      ASSERT_FALSE(path.has_value()) << *path;
      EXPECT_EQ(path.error().text, all_users ? "cannot tell the program files folder: "
                                               "PROGRAMFILES is not an absolute path: Program Files"
                                             : "cannot tell the roaming application data folder: "
                                               "APPDATA is not set");
    }
  }
}

// Registry steps against the registry of this build: a host and extension name of the test's
// own, removed at the end. On Linux the stand-in's store lives in a temporary folder.
class RegistrySteps : public testing::Test {
 protected:
  void SetUp() override {
    const std::string id = platform::NewUuid().value_or("x");
    user_ = {"com.kelvra.corvadesk.unittest-" + id, "unittest" + id, "", false};
    all_ = user_;
    all_.AllUsers = true;
  }
  void TearDown() override {
    for (const auto* d : {&user_, &all_}) {
      (void)registry::DeleteKey(d->registryRoot(), d->getKeyPath());
      (void)registry::DeleteKey(d->registryRoot(), d->getExtensionKeyPath());
    }
  }
  std::optional<std::string> Value(const nativeHostDefinition& d, const std::string& path,
                                   const std::string& name) {
    auto key = registry::Key::OpenForQuery(d.registryRoot(), path);
    if (!key) return std::nullopt;
    return key->GetString(name).value_or(std::nullopt);
  }

  ScopedTempDir store_;
  ScopedEnv store_env_{"CORVADESK_REGISTRY_DIR", store_.path()};
  nativeHostDefinition user_;
  nativeHostDefinition all_;
};

TEST_F(RegistrySteps, HostKeyCreatedUnchangedUpdatedDeleted) {
  const std::string key = user_.getKeyPath();
  EXPECT_EQ(user_.install("C:\\m.json"), "Created registry key " + key + " with value C:\\m.json");
  EXPECT_EQ(Value(user_, key, ""), "C:\\m.json");
  EXPECT_EQ(user_.install("C:\\m.json"),
            "Unchanged registry key " + key + " with value C:\\m.json");
  {
    auto k = registry::Key::CreateOrOpen(user_.registryRoot(), key, nullptr);
    ASSERT_TRUE(k.has_value());
    ASSERT_TRUE(k->SetString("", "C:\\changed by hand.json").has_value());
  }
  EXPECT_EQ(user_.install("C:\\m.json"), "Updated registry key " + key + " to value C:\\m.json");
  EXPECT_EQ(Value(user_, key, ""), "C:\\m.json");
  {
    auto k = registry::Key::CreateOrOpen(user_.registryRoot(), key, nullptr);
    ASSERT_TRUE(k.has_value());
    ASSERT_TRUE(k->SetDword("", 7).has_value());  // A default value that is not a string.
  }
  EXPECT_EQ(user_.install("C:\\m.json"), "Updated registry key " + key + " to value C:\\m.json");

  // The all-users key is a registration of its own.
  EXPECT_EQ(all_.uninstall(), "Cannot delete key " + key);
  EXPECT_EQ(user_.uninstall(), "Deleted key " + key);
  EXPECT_EQ(user_.uninstall(), "Cannot delete key " + key);
  EXPECT_FALSE(Value(user_, key, "").has_value());
}

TEST_F(RegistrySteps, ExtensionKeyNewOnceThenRewritten) {
  const std::string key = user_.getExtensionKeyPath();
  EXPECT_FALSE(user_.launchExtensionUninstall());
  EXPECT_TRUE(user_.launchExtensionInstall());
  EXPECT_EQ(Value(user_, key, "update_url"), config::kExtensionUpdateUrl);
  {
    auto k = registry::Key::CreateOrOpen(user_.registryRoot(), key, nullptr);
    ASSERT_TRUE(k.has_value());
    ASSERT_TRUE(k->SetString("update_url", "https://elsewhere.example/").has_value());
  }
  EXPECT_FALSE(user_.launchExtensionInstall());
  EXPECT_EQ(Value(user_, key, "update_url"), config::kExtensionUpdateUrl);

  EXPECT_TRUE(all_.launchExtensionInstall());
  EXPECT_TRUE(all_.launchExtensionUninstall());
  EXPECT_EQ(Value(user_, key, "update_url"), config::kExtensionUpdateUrl);
  EXPECT_TRUE(user_.launchExtensionUninstall());
  EXPECT_FALSE(user_.launchExtensionUninstall());
}

// A folder that cannot be made (a file stands where a parent should be, which binds root
// too): the folder is named with its error, and nothing points at the missing binary.
TEST_F(RegistrySteps, NothingIsRegisteredForABinaryThatIsNotInPlace) {
  ScopedTempDir dir;
  ASSERT_TRUE(WriteTestFile(dir.Join("blocker"), "x"));
  user_.InstallDir = platform::JoinPath({dir.path(), "blocker", "Kelvra"});
  const std::string binary_dir = user_.getBinaryDir().value();
  const std::string binary = user_.getBinaryPath().value();

  testing_support::LogRecorder log;
  auto result = user_.launchClientInstall();
  EXPECT_EQ(result.binaryStatus, iohelper::kFailed);
  EXPECT_EQ(result.manifestStatus, "skipped");
  ASSERT_EQ(result.failures.size(), 2u);
  const std::string made = "cannot create folder " + binary_dir + ": mkdir ";
  EXPECT_TRUE(result.failures[0].starts_with(made)) << result.failures[0];
  EXPECT_EQ(result.failures[1],
            "cannot install the binary to " + binary + ", so nothing was registered");
  EXPECT_EQ(log.Messages().back(),
            "Install status: binaryStatus: failed, manifestStatus: "
            "skipped, installResult: Skipped registry key " +
                user_.getKeyPath() + ": no binary at " + binary);
  EXPECT_FALSE(registry::Key::OpenForQuery(user_.registryRoot(), user_.getKeyPath()).has_value());
  EXPECT_EQ(platform::Stat(user_.getManifestPath().value())->kind, platform::FileKind::kMissing);
}

// The new copy cannot be written (a folder that cannot be removed, not even by root, holds its
// temporary name) while an older copy is in place: the older one stays registered, and the run
// still tells of the failure. A folder there that can be removed is removed (below).
TEST_F(RegistrySteps, AFailedReplacementKeepsTheOlderCopyRegistered) {
  ScopedTempDir dir;
  user_.InstallDir = dir.Join("Kelvra");
  const std::string binary = user_.getBinaryPath().value();
  ASSERT_TRUE(WriteTestFile(binary, "an older build"));
  ASSERT_TRUE(WriteTestFile(platform::JoinPath({binary + ".new", "inner"}), "x"));
  testing_support::Immutable stuck(binary + ".new");
  if (!stuck.ok()) GTEST_SKIP() << "the file system cannot make a folder immutable";

  auto result = user_.launchClientInstall();
  EXPECT_EQ(result.binaryStatus, iohelper::kFailed);
  EXPECT_EQ(result.manifestStatus, iohelper::kCreated);
  EXPECT_EQ(result.failures, Failures{"cannot replace the binary at " + binary +
                                      ", the older one stays registered"});
  const std::string manifest = user_.getManifestPath().value();
  EXPECT_EQ(result.installResult,
            "Created registry key " + user_.getKeyPath() + " with value " + manifest);
  EXPECT_EQ(Value(user_, user_.getKeyPath(), ""), manifest);
  EXPECT_EQ(platform::ReadFileText(binary).value_or(""), "an older build");
}

// Undoing what is not there is no failure; a key that stays (it has a sub-key) is one.
TEST_F(RegistrySteps, UninstallFailsOnlyForWhatStays) {
  ScopedTempDir dir;
  user_.InstallDir = dir.Join("Kelvra");
  EXPECT_EQ(user_.launchClientUninstall(), Failures{});
  std::string failure;
  EXPECT_FALSE(user_.launchExtensionUninstall(&failure));
  EXPECT_EQ(failure, "");

  for (const std::string& key : {user_.getKeyPath(), user_.getExtensionKeyPath()})
    ASSERT_TRUE(registry::Key::CreateOrOpen(user_.registryRoot(), key + "\\sub", nullptr));
  auto failures = user_.launchClientUninstall();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_TRUE(failures[0].starts_with("Cannot delete key " + user_.getKeyPath() + ": "))
      << failures[0];
  EXPECT_FALSE(user_.launchExtensionUninstall(&failure));
  EXPECT_TRUE(failure.starts_with("Cannot delete key " + user_.getExtensionKeyPath() + ": "))
      << failure;
  for (const std::string& key : {user_.getKeyPath(), user_.getExtensionKeyPath()})
    ASSERT_TRUE(registry::DeleteKey(user_.registryRoot(), key + "\\sub"));
}

TEST(DeleteCache, RemovesWhatMatchesAndThenTheFolder) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;  // Folders end with '/'.
    std::vector<std::string> left;
    bool folder_left;
  };
  const Case cases[] = {
      {"all ours", {"binary/", "logs/", "12345/"}, {}, false},
      {"with settings", {"binary/", "logs/", "12345/", "settings"}, {"settings"}, true},
      {"words and digits anywhere",
       {"mybinaryfile", "catalogs/", "tmp7", "2017-backup/", "Logs/", "Binary"},
       {"Binary", "Logs"},
       true},
      {"empty", {}, {}, false},
  };
  for (const Case& c : cases) {
    ScopedTempDir dir;
    const std::string cache = dir.Join(".corvadesk");
    ASSERT_TRUE(platform::MakeDirs(cache, 0700).has_value());
    for (const std::string& entry : c.entries) {
      if (entry.back() == '/') {
        ASSERT_TRUE(WriteTestFile(platform::JoinPath({cache, entry, "inner"}), "x"));
      } else {
        ASSERT_TRUE(WriteTestFile(platform::JoinPath({cache, entry}), "x"));
      }
    }
    nativeHostDefinition{}.deleteCache(cache);
    std::vector<std::string> left;
    for (const auto& e : platform::ListDir(cache).value_or(std::vector<platform::DirEntry>{}))
      left.push_back(e.name);
    EXPECT_EQ(left, c.left) << c.name;
    EXPECT_EQ(platform::Stat(cache)->kind != platform::FileKind::kMissing, c.folder_left) << c.name;
  }
}

TEST(DeleteCache, OnlyInAFolderNamedLikeTheCache) {
  ScopedTempDir dir;
  const std::string other = dir.Join("corvadesk");  // No leading dot.
  ASSERT_TRUE(WriteTestFile(platform::JoinPath({other, "binary", "x"}), "x"));
  nativeHostDefinition{}.deleteCache(other);
  EXPECT_EQ(platform::Stat(platform::JoinPath({other, "binary", "x"}))->kind,
            platform::FileKind::kFile);
  // A cache folder that does not exist is no trouble.
  nativeHostDefinition{}.deleteCache(dir.Join(".corvadesk"));
  EXPECT_EQ(platform::Stat(dir.Join(".corvadesk"))->kind, platform::FileKind::kMissing);
}

TEST(DeleteCache, AnOpenLogFileSurvivesWhereTheSystemRefuses) {
  ScopedTempDir dir;
  const std::string cache = dir.Join(".corvadesk");
  const std::string log = platform::JoinPath({cache, "logs", "bootstrap.log"});
  ASSERT_TRUE(WriteTestFile(log, "line\n"));
  ASSERT_TRUE(WriteTestFile(platform::JoinPath({cache, "binary", "corvadesk-1.exe"}), "MZ"));
  auto open_log = platform::OpenFile(log, platform::OpenMode::kAppend);
  ASSERT_TRUE(open_log.has_value());
  nativeHostDefinition{}.deleteCache(cache);
  EXPECT_EQ(platform::Stat(platform::JoinPath({cache, "binary"}))->kind,
            platform::FileKind::kMissing);
  if (platform::PathSeparator() == '\\') {
    // Windows keeps a file that is open without delete sharing, and so its folders.
    EXPECT_EQ(platform::Stat(log)->kind, platform::FileKind::kFile);
  } else {
    EXPECT_EQ(platform::Stat(cache)->kind, platform::FileKind::kMissing);
  }
}

}  // namespace
}  // namespace nhinstall
