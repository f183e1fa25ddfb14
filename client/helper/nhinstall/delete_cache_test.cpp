// Cache deletion against links and read-only entries: what it removes goes as it is, a link as a
// link, and nothing outside the cache folder is touched.
#include <gtest/gtest.h>

#include <filesystem>

#include "client/helper/nhinstall/client_install.h"
#include "platform/fs/fs.h"
#include "tests/log_capture.h"
#include "tests/ownership.h"
#include "tests/temp_dir.h"

namespace nhinstall {
namespace {

using testing_support::ScopedTempDir;
using testing_support::WriteTestFile;
namespace sfs = std::filesystem;

bool IsWindows() { return platform::PathSeparator() == '\\'; }

std::string Content(const std::string& path) {
  return platform::ReadFileText(path).value_or("<none>");
}

platform::FileKind KindOf(const std::string& path) {
  return platform::LinkStat(path).value_or(platform::FileInfo{}).kind;
}

TEST(DeleteCache, RemovesReadOnlyEntries) {
  ScopedTempDir dir;
  const std::string cache = dir.Join(".corvadesk");
  for (const char* file : {"binary/1.0.0/corvadesk-0123456789.exe", "12345/x", "logs/old.log"}) {
    const std::string path = platform::JoinPath({cache, file});
    ASSERT_TRUE(WriteTestFile(path, "x"));
    ASSERT_TRUE(platform::SetMode(path, 0444).has_value());
  }
  ASSERT_TRUE(platform::SetMode(platform::JoinPath({cache, "12345"}), 0500).has_value());
  nativeHostDefinition{}.deleteCache(cache);
  EXPECT_EQ(KindOf(cache), platform::FileKind::kMissing);
}

TEST(DeleteCache, RemovesLinkedEntriesAsLinks) {
  if (IsWindows()) GTEST_SKIP() << "Wine cannot make links";
  ScopedTempDir dir;
  const std::string cache = dir.Join(".corvadesk");
  ASSERT_TRUE(WriteTestFile(dir.Join("precious/binary/kept"), "kept"));
  ASSERT_TRUE(WriteTestFile(dir.Join("precious.txt"), "text"));
  ASSERT_TRUE(platform::MakeDirs(platform::JoinPath({cache, "binary"}), 0700).has_value());
  sfs::create_directory_symlink(dir.Join("precious"), platform::JoinPath({cache, "binary2"}));
  sfs::create_directory_symlink(dir.Join("precious"), platform::JoinPath({cache, "backup1"}));
  sfs::create_directory_symlink(dir.Join("precious"), platform::JoinPath({cache, "binary", "in"}));
  sfs::create_symlink(dir.Join("precious.txt"), platform::JoinPath({cache, "logs"}));
  nativeHostDefinition{}.deleteCache(cache);
  EXPECT_EQ(KindOf(cache), platform::FileKind::kMissing);
  EXPECT_EQ(Content(dir.Join("precious/binary/kept")), "kept");
  EXPECT_EQ(Content(dir.Join("precious.txt")), "text");
}

// A cache folder that its user moved elsewhere and linked is emptied where it lies, and the
// folder and the link stay for the next run; a link that another user made is refused.
TEST(DeleteCache, FollowsOnlyALinkOfTheUsersOwn) {
  if (IsWindows()) GTEST_SKIP() << "Wine cannot make links";
  ScopedTempDir dir;
  ASSERT_TRUE(WriteTestFile(dir.Join("moved/binary/1.0.0/client"), "x"));
  ASSERT_TRUE(WriteTestFile(dir.Join("moved/2017"), "x"));
  ASSERT_TRUE(WriteTestFile(dir.Join("moved/settings"), "kept"));
  const std::string own = dir.Join(".corvadesk");
  sfs::create_directory_symlink(dir.Join("moved"), own);
  {
    testing_support::LogCapture log;
    std::string failure;
    nativeHostDefinition{}.deleteCache(own, &failure);
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(KindOf(dir.Join("moved/binary")), platform::FileKind::kMissing);
    EXPECT_EQ(KindOf(dir.Join("moved/2017")), platform::FileKind::kMissing);
    EXPECT_EQ(Content(dir.Join("moved/settings")), "kept");
    EXPECT_EQ(KindOf(own), platform::FileKind::kLink);
  }

  ASSERT_TRUE(WriteTestFile(dir.Join("elsewhere/binary/kept"), "kept"));
  ASSERT_TRUE(WriteTestFile(dir.Join("elsewhere/2017"), "kept"));
  const std::string cache = dir.Join("theirs/.corvadesk");
  ASSERT_TRUE(platform::MakeDirs(dir.Join("theirs"), 0700).has_value());
  sfs::create_directory_symlink(dir.Join("elsewhere"), cache);
  if (!testing_support::GiveToAnotherUser(cache))
    GTEST_SKIP() << "only root can give an entry to another user";
  testing_support::LogCapture log;
  std::string failure;
  nativeHostDefinition{}.deleteCache(cache, &failure);
  // The installer names it in its "Delete cache failed: " line and ends with a failure status.
  EXPECT_EQ(failure, cache + " is a link that another user made: refused");
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{"level=error msg=\"Cannot delete cache\" error=\"" + cache +
                                      " is a link that another user made: refused\" "}));
  EXPECT_EQ(KindOf(cache), platform::FileKind::kLink);
  EXPECT_EQ(Content(dir.Join("elsewhere/binary/kept")), "kept");
  EXPECT_EQ(Content(dir.Join("elsewhere/2017")), "kept");
}

}  // namespace
}  // namespace nhinstall
