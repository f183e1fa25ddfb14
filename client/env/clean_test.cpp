#include <gtest/gtest.h>

#include <chrono>

#include "client/env/env.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "tests/log_capture.h"
#include "tests/temp_dir.h"

namespace env {
namespace {

using testing_support::LogCapture;
using testing_support::ScopedTempDir;

// A cache folder in a temporary folder, with helpers to lay out and age its content.
class CacheFolder {
 public:
  explicit CacheFolder(const std::string& name = ".corvadesk-test") {
    env_.CacheFolderPath = dir_.Join(name);
    (void)platform::MakeDirs(env_.CacheFolderPath, 0700);
  }
  const Env& env() const { return env_; }
  std::string Path(std::string_view relative) const {
    return platform::JoinPath({env_.CacheFolderPath, relative});
  }

  void Folder(std::string_view relative) {
    ASSERT_TRUE(platform::MakeDirs(Path(relative), 0700).has_value());
  }
  void File(std::string_view relative) {
    ASSERT_TRUE(testing_support::WriteTestFile(Path(relative), "x"));
  }
  // Sets the modification time to `days` calendar days ago. Call it after the content is made:
  // making an entry changes its folder's time.
  void Age(std::string_view relative, int days) {
    auto when = platform::SubtractLocalDays(std::chrono::system_clock::now(), days);
    ASSERT_TRUE(platform::SetModTime(Path(relative), when).has_value()) << relative;
  }
  bool Exists(std::string_view relative) const {
    return platform::Stat(Path(relative))->kind != platform::FileKind::kMissing;
  }

 private:
  ScopedTempDir dir_;
  Env env_;
};

TEST(Clean, RemovesOldFoldersTwoLevelsDeepAndSparesBinariesAndLogs) {
  CacheFolder cache;
  for (const char* folder : {"binary/old-inside", "logs/old-inside", "logs-2017", "binary2",
                             "old-logs/sub", "aged/inner", "recent/old-child", "recent/fresh",
                             "recent/binary", "recent/logs-x", "recent/keep/old-third-level"})
    cache.Folder(folder);
  cache.File("aged/inner/yesterday.txt");
  cache.File("old.txt");
  cache.File("recent/old-file.txt");
  for (const char* folder :
       {"binary/old-inside", "logs/old-inside", "recent/old-child", "recent/binary",
        "recent/logs-x", "recent/keep/old-third-level", "old-logs/sub", "aged/inner"})
    cache.Age(folder, 31);
  cache.Age("aged/inner/yesterday.txt", 1);
  cache.Age("recent/old-file.txt", 31);
  cache.Age("recent/keep", 1);
  cache.Age("recent/fresh", 29);
  for (const char* folder :
       {"binary", "logs", "logs-2017", "binary2", "old-logs", "aged", "old.txt"})
    cache.Age(folder, 31);
  cache.Age("recent", 1);

  LogCapture log;
  cache.env().Clean();

  for (const char* kept :
       {"binary/old-inside", "logs/old-inside", "logs-2017", "binary2", "old.txt", "recent/fresh",
        "recent/binary", "recent/logs-x", "recent/old-file.txt", "recent/keep/old-third-level"})
    EXPECT_TRUE(cache.Exists(kept)) << kept;
  // A folder goes by its own time, whatever the age of what it holds.
  for (const char* removed : {"old-logs", "aged", "recent/old-child"})
    EXPECT_FALSE(cache.Exists(removed)) << removed;
  EXPECT_TRUE(log.Lines().empty());
}

TEST(Clean, StaysOutOfFoldersThatAreNotCacheFolders) {
  CacheFolder plain("plain-folder");
  plain.Folder("old/older");
  plain.Age("old/older", 40);
  plain.Age("old", 40);
  plain.env().Clean();
  EXPECT_TRUE(plain.Exists("old/older"));
}

TEST(Clean, WarnsAboutAFolderThatCannotBeRemovedAndGoesOn) {
  CacheFolder cache;
  const bool windows = platform::PathSeparator() == '\\';
  std::optional<platform::UniqueHandle> held;
  std::string stuck;
  if (windows) {
    // Windows does not remove a file that is open without delete sharing, nor its folder.
    cache.Folder("locked");
    cache.File("locked/open.txt");
    cache.File("locked/other.txt");
    auto open = platform::OpenFile(cache.Path("locked/open.txt"), platform::OpenMode::kAppend);
    ASSERT_TRUE(open.has_value());
    held = std::move(*open);
    cache.Folder("next-old");
    cache.Age("locked", 31);
    cache.Age("next-old", 31);
    stuck = cache.Path("locked");
  } else {
    // A folder cannot be removed from a folder that its owner may not write; the clean-up makes
    // only the folders it removes writable, not their parent.
    cache.Folder("locked/old");
    cache.Folder("next/old");
    cache.Age("locked/old", 31);
    cache.Age("next/old", 31);
    ASSERT_TRUE(platform::SetMode(cache.Path("locked"), 0500).has_value());
    if (testing_support::WriteTestFile(cache.Path("locked/probe"), "x")) {
      (void)platform::SetMode(cache.Path("locked"), 0700);
      GTEST_SKIP()
          << "permission bits do not stop this user (root): no folder can be made unremovable";
    }
    stuck = cache.Path("locked/old");
  }

  LogCapture log;
  cache.env().Clean();
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(
      lines[0].starts_with("level=warning msg=\"cleanDir: couldn't remove " + stuck + "\" error="))
      << lines[0];
  EXPECT_TRUE(cache.Exists(windows ? "locked/open.txt" : "locked/old"));
  EXPECT_FALSE(cache.Exists(windows ? "next-old" : "next/old"));

  held.reset();
  if (!windows) (void)platform::SetMode(cache.Path("locked"), 0700);
}

}  // namespace
}  // namespace env
