#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "client/env/env.h"
#include "platform/fs/fs.h"
#include "tests/immutable.h"
#include "tests/log_capture.h"
#include "tests/ownership.h"
#include "tests/temp_dir.h"

namespace env {
namespace {

using testing_support::LogCapture;
using testing_support::ScopedTempDir;

// Ages on either side of the clean-up's limit of 30 calendar days, reckoned here without the
// local calendar: a calendar day is 23 to 25 hours long, so half a day on either side of 30
// times 24 hours is old or recent in any time zone, and a limit a day off in either direction
// turns one of them.
constexpr auto kJustOld = std::chrono::days(30) + std::chrono::hours(12);
constexpr auto kJustRecent = std::chrono::days(30) - std::chrono::hours(12);
constexpr auto kYesterday = std::chrono::days(1);
constexpr auto kLongAgo = std::chrono::days(40);

// A cache folder in a temporary folder, with helpers to lay out and age its content.
class CacheFolder {
 public:
  explicit CacheFolder(const std::string& name = ".corvadesk-test", std::string base = "")
      : dir_(std::move(base)) {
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
  // Sets the modification time to `age` before now, counted in plain seconds. Call it after the
  // content is made: making an entry changes its folder's time.
  void Age(std::string_view relative, std::chrono::system_clock::duration age) {
    const auto when = std::chrono::system_clock::now() - age;
    ASSERT_TRUE(platform::SetModTime(Path(relative), when).has_value()) << relative;
  }
  void Date(std::string_view relative, platform::FileTime time) {
    ASSERT_TRUE(platform::SetModTime(Path(relative), time).has_value()) << relative;
  }
  bool Exists(std::string_view relative) const {
    return platform::LinkStat(Path(relative))->kind != platform::FileKind::kMissing;
  }
  // A path beside the cache folder, outside it.
  std::string Outside(std::string_view relative) const { return dir_.Join(relative); }

 private:
  ScopedTempDir dir_;
  Env env_;
};

// The protected-folder pattern, case by case, and against the regular expression it stands for
// (std::regex is fine on paths this short).
TEST(IsProtectedPath, MatchesAsThePatternDoes) {
  const std::regex pattern(R"(.*\.corvadesk.*[\\/](binary|logs).*)");
  const struct {
    std::string path;
    bool is_protected;
  } cases[] = {
      {"/home/u/.corvadesk/binary", true},
      {"/home/u/.corvadesk/logs", true},
      {"C:\\Users\\u\\.corvadesk\\logs", true},
      {"/home/u/.corvadesk/binary2", true},
      {"/home/u/.corvadesk/logs-2017", true},
      {"/home/u/.corvadesk-dev/x/binary/y", true},
      {"/home/u/.corvadesk/binary/old-inside", true},
      {"/home/u/.corvadeskbinary", false},
      {"/home/u/.corvadesk/old-logs", false},
      {"/home/u/.corvadesk/Binary", false},
      {"/home/u/.corvadesk/LOGS", false},
      {"/binary/.corvadesk/x", false},
      {"/logs/u/.corvadesk", false},
      {"/home/u/corvadesk/logs", false},
      {"/home/u/.corvadesk/", false},
      {".corvadesk/logs", true},
      {".corvadesk//binary", true},
      {"x.corvadesk.corvadesk/logs", true},
      // Line ends stop the pattern's ".*", on either side.
      {"/home/u/.corvadesk\n/logs", false},
      {"/home/u/.corvadesk\r/binary", false},
      {"/a/.corvadesk\n/b/.corvadesk/logs", true},
      {"/a/.corvadesk/x\n/logs/.corvadesk", false},
      {"\n\r/.corvadesk/binary\n", true},
      {std::string("/.corvadesk\0/logs", 17), true},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsProtectedPath(c.path), c.is_protected) << c.path;
    EXPECT_EQ(std::regex_search(c.path, pattern), c.is_protected) << c.path;
  }
}

// The path of a hostile or merely deep tree can be long: the match takes linear time and no
// more stack for a longer path.
TEST(IsProtectedPath, LongPathsNeitherExhaustTheStackNorTakeQuadraticTime) {
  std::string near_miss = "/.corvadesk";
  for (int i = 0; i < 100000; ++i) near_miss += "/bin";
  EXPECT_FALSE(IsProtectedPath(near_miss));
  EXPECT_TRUE(IsProtectedPath(near_miss + "/logs"));
  std::string many_names(500000, 'x');
  for (size_t i = 0; i < many_names.size(); i += 11) many_names.replace(i, 10, ".corvadesk");
  EXPECT_FALSE(IsProtectedPath(many_names));
  EXPECT_TRUE(IsProtectedPath(many_names + "\\binary"));
}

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
    cache.Age(folder, kJustOld);
  cache.Age("aged/inner/yesterday.txt", kYesterday);
  cache.Age("recent/old-file.txt", kJustOld);
  cache.Age("recent/keep", kYesterday);
  cache.Age("recent/fresh", kJustRecent);
  for (const char* folder :
       {"binary", "logs", "logs-2017", "binary2", "old-logs", "aged", "old.txt"})
    cache.Age(folder, kJustOld);
  cache.Age("recent", kYesterday);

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
  plain.Age("old/older", kLongAgo);
  plain.Age("old", kLongAgo);
  plain.env().Clean();
  EXPECT_TRUE(plain.Exists("old/older"));
}

using testing_support::Immutable;

TEST(Clean, WarnsAboutAFolderThatCannotBeRemovedAndGoesOn) {
  CacheFolder cache;
  const bool windows = platform::PathSeparator() == '\\';
  std::optional<platform::UniqueHandle> held;
  std::optional<Immutable> immutable;
  cache.Folder("locked");
  cache.File("locked/inside.txt");
  cache.File("locked/other.txt");
  cache.Folder("next-old");
  cache.Age("locked", kJustOld);
  cache.Age("next-old", kJustOld);
  if (windows) {
    // Windows does not remove a file that is open without delete sharing, nor its folder.
    auto open = platform::OpenFile(cache.Path("locked/inside.txt"), platform::OpenMode::kAppend);
    ASSERT_TRUE(open.has_value());
    held = std::move(*open);
  } else {
    immutable.emplace(cache.Path("locked"));
    if (!immutable->ok())
      GTEST_SKIP() << "chattr +i is not possible on the file system of " << cache.Path("")
                   << ": no folder can be made unremovable for every user";
  }

  LogCapture log;
  cache.env().Clean();
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("level=warning msg=\"cleanDir: couldn't remove " +
                                   cache.Path("locked") + "\" error="))
      << lines[0];
  EXPECT_TRUE(cache.Exists("locked/inside.txt"));
  EXPECT_FALSE(cache.Exists("next-old"));
}

// Links in the cache folder and in its folders, to old folders outside: none is followed, the
// folders outside keep all they hold, and a link is never taken for a folder to remove.
TEST(Clean, NeverFollowsALink) {
  if (platform::PathSeparator() == '\\') GTEST_SKIP() << "Wine cannot make links";
  CacheFolder cache;
  ASSERT_TRUE(testing_support::WriteTestFile(cache.Outside("outside/old/kept"), "kept"));
  ASSERT_TRUE(testing_support::WriteTestFile(cache.Outside("outside/file"), "file"));
  cache.Folder("aged");
  cache.Folder("recent");
  std::filesystem::create_directory_symlink(cache.Outside("outside/old"), cache.Path("old-link"));
  std::filesystem::create_directory_symlink(cache.Outside("outside/old"),
                                            cache.Path("aged/to-old"));
  std::filesystem::create_symlink(cache.Outside("outside/file"), cache.Path("aged/to-file"));
  std::filesystem::create_directory_symlink(cache.Outside("outside"), cache.Path("recent/up"));
  const auto old = std::chrono::system_clock::now() - kJustOld;
  ASSERT_TRUE(platform::SetModTime(cache.Outside("outside/old"), old).has_value());
  ASSERT_TRUE(platform::SetModTime(cache.Outside("outside"), old).has_value());
  cache.Age("aged", kJustOld);

  LogCapture log;
  cache.env().Clean();
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_FALSE(cache.Exists("aged"));
  EXPECT_TRUE(cache.Exists("old-link"));
  EXPECT_TRUE(cache.Exists("recent/up"));
  EXPECT_EQ(platform::ReadFileText(cache.Outside("outside/old/kept")).value_or(""), "kept");
  EXPECT_EQ(platform::ReadFileText(cache.Outside("outside/file")).value_or(""), "file");
}

// A cache folder that its user moved elsewhere and linked is cleaned where it lies; a link that
// another user made, or one to another user's folder, is refused and nothing is removed there.
TEST(Clean, FollowsOnlyALinkOfTheUsersOwn) {
  if (platform::PathSeparator() == '\\') GTEST_SKIP() << "Wine cannot make links";
  CacheFolder target(".corvadesk-target");
  auto lay_out = [&] {
    target.Folder("old/inner");
    target.Age("old/inner", kLongAgo);
    target.Age("old", kLongAgo);
  };
  lay_out();
  Env linked = target.env();
  linked.CacheFolderPath = target.Outside(".corvadesk-test");
  std::filesystem::create_directory_symlink(target.env().CacheFolderPath, linked.CacheFolderPath);
  {
    LogCapture log;
    linked.Clean();
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_FALSE(target.Exists("old"));
  }

  lay_out();
  Env theirs = target.env();
  theirs.CacheFolderPath = target.Outside(".corvadesk-theirs");
  std::filesystem::create_directory_symlink(target.env().CacheFolderPath, theirs.CacheFolderPath);
  if (!testing_support::GiveToAnotherUser(theirs.CacheFolderPath))
    GTEST_SKIP() << "only root can give an entry to another user";
  LogCapture log;
  theirs.Clean();
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{"level=error msg=\"Clean: cache folder refused\" error=\"" +
                                      theirs.CacheFolderPath +
                                      " is a link that another user made: refused\" "}));
  EXPECT_TRUE(target.Exists("old/inner"));
}

// Times outside 1677 to 2262 once wrapped: a folder dated 2300 looked centuries old and was
// removed, one dated 1600 looked new. Windows file times start in 1601.
TEST(Clean, JudgesFoldersDatedFarFromNowByTheirRealDate) {
  auto base = testing_support::AnyTimeBase();
  if (!base) GTEST_SKIP() << "no file system here keeps file times outside 1901 to 2446";
  CacheFolder cache(".corvadesk-test", *base);
  const bool windows = platform::PathSeparator() == '\\';
  for (const char* folder : {"ancient/inner", "future/inner", "far-future", "recent"})
    cache.Folder(folder);
  cache.Date("ancient", windows ? platform::FileTime{-11644473600LL + 86400, 0}  // 1601-01-02
                                : platform::FileTime{-11676096000LL, 0});        // 1600-01-01
  cache.Date("future", {10413792000LL, 0});                                      // 2300-01-01.
  cache.Date("far-future", {253402300800LL, 0});                                 // 10000-01-01.
  cache.Age("recent", kYesterday);

  LogCapture log;
  cache.env().Clean();
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_FALSE(cache.Exists("ancient"));
  for (const char* kept : {"future/inner", "far-future", "recent"})
    EXPECT_TRUE(cache.Exists(kept)) << kept;
}

}  // namespace
}  // namespace env
