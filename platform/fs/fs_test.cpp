#include "platform/fs/fs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "tests/ownership.h"
#include "tests/temp_dir.h"

namespace platform {
namespace {

namespace sfs = std::filesystem;
using testing_support::ScopedTempDir;
using testing_support::WriteTestFile;

bool IsWindows() { return PathSeparator() == '\\'; }

std::string Content(const std::string& path) { return ReadFileText(path).value_or("<none>"); }

FileKind KindOf(const std::string& path) { return LinkStat(path).value_or(FileInfo{}).kind; }

// Things outside the tree that a removal must never touch, with the checks that they are intact.
class Outside {
 public:
  explicit Outside(const ScopedTempDir& dir) : root_(dir.Join("outside")) {
    EXPECT_TRUE(WriteTestFile(Join("kept"), "kept"));
    EXPECT_TRUE(WriteTestFile(Join("sub/deep"), "deep"));
    EXPECT_TRUE(SetMode(Join("kept"), 0444).has_value());
  }
  std::string Join(std::string_view name) const { return JoinPath({root_, name}); }
  void ExpectIntact() const {
    EXPECT_EQ(Content(Join("kept")), "kept");
    EXPECT_EQ(Content(Join("sub/deep")), "deep");
    // Not made writable either: the removal changes only what it removes.
    auto perms = sfs::status(Join("kept")).permissions();
    EXPECT_EQ(perms & sfs::perms::owner_write, sfs::perms::none);
  }

 private:
  std::string root_;
};

TEST(RemoveAll, RemovesLinksAsLinksAtEveryDepth) {
  if (IsWindows()) GTEST_SKIP() << "Wine cannot make links (the Windows kind test covers them)";
  ScopedTempDir dir;
  Outside outside(dir);
  const std::string tree = dir.Join("tree");
  ASSERT_TRUE(MakeDirs(tree + "/x/y/z", 0700).has_value());
  ASSERT_TRUE(WriteTestFile(tree + "/x/y/read-only", "r"));
  ASSERT_TRUE(SetMode(tree + "/x/y/read-only", 0444).has_value());
  sfs::create_directory_symlink(outside.Join(""), tree + "/to-outside");
  sfs::create_directory_symlink(outside.Join("sub"), tree + "/x/y/to-sub");
  sfs::create_symlink(outside.Join("kept"), tree + "/x/y/z/to-kept");
  sfs::create_symlink(dir.Join("nowhere"), tree + "/x/dangling");
  sfs::create_directory_symlink("../..", tree + "/x/up");  // The temporary folder itself.
  // Folders that their owner may not write or even read still go.
  ASSERT_TRUE(SetMode(tree + "/x/y", 0500).has_value());
  ASSERT_TRUE(SetMode(tree + "/x", 0000).has_value());

  EXPECT_TRUE(RemoveAll(tree).has_value());
  EXPECT_EQ(KindOf(tree), FileKind::kMissing);
  outside.ExpectIntact();
  EXPECT_EQ(KindOf(dir.Join("outside")), FileKind::kDirectory);
}

// Folders of the tree are swapped for links to the outside while the removal runs, as an attacker
// racing it would: whatever it has checked, it never works through a link.
TEST(RemoveAll, FoldersSwappedForLinksDuringTheWalkAreNeverEntered) {
  if (IsWindows()) GTEST_SKIP() << "Wine cannot make links (the Windows kind test covers them)";
  ScopedTempDir dir;
  Outside outside(dir);
  const std::string tree = dir.Join("tree");
  constexpr int kFolders = 300;
  for (int i = 0; i < kFolders; ++i) {
    const std::string folder = tree + "/d" + std::to_string(i);
    for (const char* file : {"/a", "/b", "/c/d"}) ASSERT_TRUE(WriteTestFile(folder + file, "x"));
  }
  ASSERT_TRUE(MakeDirs(dir.Join("moved"), 0700).has_value());
  std::thread swapper([&] {
    for (int i = kFolders - 1; i >= 0; --i) {
      const std::string folder = tree + "/d" + std::to_string(i);
      std::error_code ec;
      sfs::rename(folder, dir.Join("moved/d" + std::to_string(i)), ec);
      if (!ec) sfs::create_directory_symlink(outside.Join(""), folder, ec);
    }
  });
  (void)RemoveAll(tree);
  swapper.join();
  outside.ExpectIntact();
  // What the swaps left behind is only links, which a second removal takes as links.
  EXPECT_TRUE(RemoveAll(tree).has_value());
  outside.ExpectIntact();
}

TEST(RemoveAll, APathThatIsALinkGoesAsALink) {
  if (IsWindows()) GTEST_SKIP() << "Wine cannot make links (the Windows kind test covers them)";
  ScopedTempDir dir;
  Outside outside(dir);
  for (auto remove : {&RemoveAll, &RemovePath}) {
    for (const std::string& target : {outside.Join(""), outside.Join("kept")}) {
      const std::string link = dir.Join("link");
      sfs::create_symlink(target, link);
      EXPECT_TRUE(remove(link).has_value()) << target;
      EXPECT_EQ(KindOf(link), FileKind::kMissing);
      outside.ExpectIntact();
    }
  }
}

TEST(RemoveAll, AMissingPathIsDoneForTheTreeAndAnErrorForOneEntry) {
  ScopedTempDir dir;
  EXPECT_TRUE(RemoveAll(dir.Join("missing")).has_value());
  EXPECT_TRUE(RemoveAll(JoinPath({dir.path(), "no-folder", "missing"})).has_value());
  auto removed = RemovePath(dir.Join("missing"));
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().text.rfind("remove " + dir.Join("missing") + ": ", 0), 0u)
      << removed.error().text;
}

// Under Wine this is the read-only attribute, which DeleteFileW alone refuses.
TEST(RemovePath, ClearsReadOnlyAndRemovesOnlyEmptyFolders) {
  ScopedTempDir dir;
  ASSERT_TRUE(WriteTestFile(dir.Join("ro"), "x"));
  ASSERT_TRUE(SetMode(dir.Join("ro"), 0444).has_value());
  EXPECT_TRUE(RemovePath(dir.Join("ro")).has_value());
  EXPECT_EQ(KindOf(dir.Join("ro")), FileKind::kMissing);

  ASSERT_TRUE(WriteTestFile(dir.Join("full/file"), "x"));
  ASSERT_TRUE(SetMode(dir.Join("full/file"), 0444).has_value());
  EXPECT_FALSE(RemovePath(dir.Join("full")).has_value());
  EXPECT_EQ(Content(dir.Join("full/file")), "x");
  EXPECT_TRUE(RemoveAll(dir.Join("full")).has_value());
  EXPECT_EQ(KindOf(dir.Join("full")), FileKind::kMissing);
}

TEST(LinkStat, TellsALinkFromWhatItPointsTo) {
  if (IsWindows()) GTEST_SKIP() << "Wine cannot make links (the Windows kind test covers them)";
  ScopedTempDir dir;
  ASSERT_TRUE(MakeDirs(dir.Join("folder"), 0700).has_value());
  sfs::create_directory_symlink(dir.Join("folder"), dir.Join("link"));
  EXPECT_EQ(LinkStat(dir.Join("link"))->kind, FileKind::kLink);
  EXPECT_EQ(Stat(dir.Join("link"))->kind, FileKind::kDirectory);
  auto entries = ListDir(dir.path());
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[1].name, "link");
  EXPECT_EQ((*entries)[1].kind, FileKind::kLink);
}

TEST(MakeRealFolders, CreatesRealFoldersAndRefusesLinksBeforeWritingThrough) {
  ScopedTempDir dir;
  const std::string root = dir.Join("root");
  ASSERT_TRUE(MakeRealFolders(root, {"a", "b"}, 0700).has_value());
  EXPECT_EQ(KindOf(JoinPath({root, "a", "b"})), FileKind::kDirectory);
  ASSERT_TRUE(MakeRealFolders(root, {"a", "b"}, 0700).has_value());  // Existing: fine.

  ASSERT_TRUE(WriteTestFile(JoinPath({root, "file"}), "x"));
  auto onto_file = MakeRealFolders(root, {"file", "b"}, 0700);
  ASSERT_FALSE(onto_file.has_value());
  EXPECT_EQ(onto_file.error().text, JoinPath({root, "file"}) + " is not a folder");

  if (IsWindows()) return;  // Wine cannot make links.
  ASSERT_TRUE(MakeDirs(dir.Join("elsewhere"), 0700).has_value());
  sfs::create_directory_symlink(dir.Join("elsewhere"), JoinPath({root, "linked"}));
  // Below the root, no link is ever followed.
  auto below = MakeRealFolders(root, {"linked", "logs"}, 0700);
  ASSERT_FALSE(below.has_value());
  EXPECT_EQ(below.error().text, JoinPath({root, "linked"}) + " is a link, not a folder: refused");
  EXPECT_TRUE(ListDir(dir.Join("elsewhere"))->empty());

  // The root may be a link of the user's own to a folder of the user's own (a cache folder the
  // user moved), and the folders are then made in that folder.
  sfs::create_directory_symlink(dir.Join("elsewhere"), dir.Join("own-root"));
  ASSERT_TRUE(MakeRealFolders(dir.Join("own-root"), {"logs"}, 0700).has_value());
  EXPECT_EQ(KindOf(dir.Join("elsewhere/logs")), FileKind::kDirectory);
  EXPECT_FALSE(RequireRealFolder(dir.Join("own-root")).has_value());
  EXPECT_TRUE(RequireRealFolder(root).has_value());

  // Any other link at the root is refused before anything is made through it.
  ASSERT_TRUE(MakeDirs(dir.Join("theirs"), 0700).has_value());
  sfs::create_directory_symlink(dir.Join("elsewhere"), dir.Join("their-link"));
  sfs::create_directory_symlink(dir.Join("theirs"), dir.Join("to-theirs"));
  if (!testing_support::GiveToAnotherUser(dir.Join("their-link")) ||
      !testing_support::GiveToAnotherUser(dir.Join("theirs")))
    GTEST_SKIP() << "only root can give an entry to another user";
  const struct {
    std::string root;
    std::string refusal;
  } refused[] = {
      {dir.Join("their-link"), " is a link that another user made: refused"},
      {dir.Join("to-theirs"), " is a link to a folder of another user: refused"},
  };
  for (const auto& c : refused) {
    auto made = MakeRealFolders(c.root, {"binary"}, 0700);
    ASSERT_FALSE(made.has_value()) << c.root;
    EXPECT_EQ(made.error().text, c.root + c.refusal);
  }
  EXPECT_EQ(KindOf(dir.Join("elsewhere/binary")), FileKind::kMissing);
  EXPECT_TRUE(ListDir(dir.Join("theirs"))->empty());
}

TEST(IsSameFile, NamesTheOpenFileOnlyByItsOwnPath) {
  ScopedTempDir dir;
  ASSERT_TRUE(WriteTestFile(dir.Join("other"), "y"));
  auto open = OpenFile(dir.Join("open.log"), OpenMode::kAppend);
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(IsSameFile(open->Get(), dir.Join("open.log")), true);
  EXPECT_EQ(IsSameFile(open->Get(), dir.Join("other")), false);
  EXPECT_EQ(IsSameFile(open->Get(), dir.Join("missing")), false);
  if (IsWindows()) return;
  // Deleting a link to the open file would not delete the file.
  sfs::create_symlink(dir.Join("open.log"), dir.Join("link"));
  EXPECT_EQ(IsSameFile(open->Get(), dir.Join("link")), false);
}

// Times outside 1677 to 2262 (where 64-bit nanoseconds wrap) are set and read back as they are.
// Windows file times start in 1601: an earlier one is refused, and the file keeps its time.
TEST(FileTimes, FarFromNowAreKeptOrRefusedNeverWrapped) {
  auto base = testing_support::AnyTimeBase();
  if (!base) GTEST_SKIP() << "no file system here keeps file times outside 1901 to 2446";
  ScopedTempDir dir(*base);
  const std::string file = dir.Join("dated");
  ASSERT_TRUE(WriteTestFile(file, "x"));
  const FileTime kept[] = {
      {-11676096000LL, 123456700},  // 1600-01-01 (POSIX only).
      {-11644473600LL + 1, 0},      // 1601-01-01T00:00:01.
      {10413792000LL, 999999900},   // 2300-01-01.
      {253402300800LL, 0},          // 10000-01-01.
      {910692730085LL, 477580700},  // 30828-09-14, the last Windows file time.
  };
  for (const FileTime& time : kept) {
    if (IsWindows() && time.seconds < -11644473600LL) continue;
    ASSERT_TRUE(SetModTime(file, time).has_value()) << time.seconds;
    EXPECT_EQ(Stat(file)->modified, time) << time.seconds;
    auto open = OpenFile(file, OpenMode::kRead);
    ASSERT_TRUE(open.has_value());
    EXPECT_EQ(StatHandle(open->Get())->modified, time) << time.seconds;
  }
  if (!IsWindows()) return;
  const FileTime before = Stat(file)->modified;
  for (const FileTime& time : {FileTime{-11676096000LL, 0}, FileTime{910692730086LL, 0}}) {
    auto set = SetModTime(file, time);
    ASSERT_FALSE(set.has_value()) << time.seconds;
    EXPECT_EQ(set.error().text, "chtimes " + file + ": time outside 1601 to 30828");
    EXPECT_EQ(Stat(file)->modified, before);
  }
}

TEST(FileTimes, OrderWithClockReadings) {
  const auto now = std::chrono::system_clock::now();
  const FileTime later{FileTime(now).seconds + 300LL * 365 * 86400, 0};  // Past 2262 soon enough.
  EXPECT_LT(FileTime(now), later);
  EXPECT_LT((FileTime{-11676096000LL, 0}), FileTime(now - std::chrono::hours(24)));
  EXPECT_EQ(FileTime(std::chrono::system_clock::time_point(std::chrono::nanoseconds(-1))),
            (FileTime{-1, 999999999}));
}

}  // namespace
}  // namespace platform
