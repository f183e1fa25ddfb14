// What a run of ours may use below its folders on POSIX: only what the user it runs as owns and
// no one else can write, reached as itself. The cases with another user's entries need root
// (tests/ownership.h) and are skipped otherwise; the racer runs as that other user.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/fs/fs.h"
#include "platform/fs/fs_folder.h"
#include "platform/process/piped_child.h"
#include "tests/ownership.h"
#include "tests/temp_dir.h"

namespace platform {
namespace {

using testing_support::ScopedTempDir;
using testing_support::WriteTestFile;
namespace sfs = std::filesystem;

constexpr uid_t kOtherUid = 65534;
constexpr gid_t kOtherGid = 65534;

bool IsRoot() { return ::geteuid() == 0; }

bool GiveAway(const std::string& path) { return testing_support::GiveToAnotherUser(path); }

bool SetGroup(const std::string& path, gid_t group) {
  return ::lchown(path.c_str(), static_cast<uid_t>(-1), group) == 0;
}

std::string Content(const std::string& path) { return ReadFileText(path).value_or("<none>"); }

struct stat StatOf(const std::string& path) {
  struct stat st {};
  (void)::lstat(path.c_str(), &st);
  return st;
}

// Folders that are not the user's own are refused however they are reached, with a line that
// says why; the user's own are used, also group-writable ones of a group that is the user alone.
TEST(OwnFolders, AnotherUsersFolderOrOneOthersCanWriteIsRefused) {
  if (!IsRoot()) GTEST_SKIP() << "only root can give an entry to another user";
  ScopedTempDir dir;
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> make;  // Turns the folder at the path into the case.
    const char* refusal;                           // Empty: used.
  };
  const Case cases[] = {
      {"the user's own", [](const std::string&) { return true; }, ""},
      {"another user's", GiveAway, " is a folder of another user: refused"},
      {"writable by others", [](const std::string& p) { return ::chmod(p.c_str(), 0777) == 0; },
       " is a folder that other users can write: refused"},
      {"writable by a group of others",
       [](const std::string& p) { return SetGroup(p, kOtherGid) && ::chmod(p.c_str(), 0770) == 0; },
       " is a folder that other users can write: refused"},
      {"sticky and writable by others",
       [](const std::string& p) { return ::chmod(p.c_str(), 01777) == 0; },
       " is a folder that other users can write: refused"},
  };
  auto root = Folder::Open(dir.path());
  ASSERT_TRUE(root.has_value()) << root.error().text;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("f-") + std::to_string(&c - cases);
    const std::string path = dir.Join(name);
    ASSERT_TRUE(MakeDirs(path, 0700).has_value());
    ASSERT_TRUE(c.make(path));
    std::vector<std::pair<const char*, Expected<Folder>>> opened;
    opened.emplace_back("Open", Folder::Open(path));
    opened.emplace_back("OpenOwn", Folder::OpenOwn(path));
    opened.emplace_back("Child", root->Child(name));
    opened.emplace_back("MakeChild", root->MakeChild(name, 0700));
    for (auto& [how, folder] : opened) {
      if (*c.refusal == '\0') {
        EXPECT_TRUE(folder.has_value()) << how << ": " << folder.error().text;
      } else {
        ASSERT_FALSE(folder.has_value()) << how;
        EXPECT_EQ(folder.error().text, path + c.refusal) << how;
      }
    }
    // Reached through a link of the user's own, the folder it leads to is judged alike.
    const std::string link = dir.Join("link-" + name);
    sfs::create_directory_symlink(path, link);
    auto through = Folder::OpenOwn(link);
    if (*c.refusal == '\0') {
      EXPECT_TRUE(through.has_value()) << through.error().text;
    } else {
      EXPECT_FALSE(through.has_value());
    }
    // The held folders from the root down: the first that is not ours ends the hold.
    auto hold = HoldFolders(dir.path(), {name});
    EXPECT_EQ(hold.has_value(), *c.refusal == '\0');
  }
}

// Files that a run reads, starts or writes: another user's file, or one others can write, is
// refused for reading and starting, and replaced by a file of ours for writing, whose old content
// stays as it was.
TEST(OwnFiles, AnotherUsersFileIsRefusedForReadingAndReplacedForWriting) {
  if (!IsRoot()) GTEST_SKIP() << "only root can give an entry to another user";
  ScopedTempDir dir;
  auto folder = Folder::Open(dir.path());
  ASSERT_TRUE(folder.has_value());
  const struct {
    const char* name;
    std::function<bool(const std::string&)> make;
    const char* refusal;
  } cases[] = {
      {"another user's", GiveAway, " is a file of another user: refused"},
      {"writable by others", [](const std::string& p) { return ::chmod(p.c_str(), 0606) == 0; },
       " is a file that other users can write: refused"},
      {"writable by a group of others",
       [](const std::string& p) { return SetGroup(p, kOtherGid) && ::chmod(p.c_str(), 0660) == 0; },
       " is a file that other users can write: refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Join("file");
    const std::string kept = dir.Join("kept");
    (void)RemovePath(path);
    (void)RemovePath(kept);
    ASSERT_TRUE(WriteTestFile(path, "theirs"));
    ASSERT_TRUE(c.make(path));
    auto read = folder->OpenFile("file", OpenMode::kRead);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().text, path + c.refusal);
    auto program = OpenProgramFile(*folder, "file");
    ASSERT_FALSE(program.has_value());
    EXPECT_EQ(program.error().text, path + c.refusal);
    // A second name keeps the old file to look at once it is replaced.
    ASSERT_EQ(::link(path.c_str(), kept.c_str()), 0);
    for (OpenMode mode : {OpenMode::kAppend, OpenMode::kWriteTruncate}) {
      auto written = folder->OpenFile("file", mode);
      ASSERT_TRUE(written.has_value()) << written.error().text;
      ASSERT_TRUE(WriteAll(written->Get(), "ours").has_value());
    }
    EXPECT_EQ(Content(path), "ours");
    EXPECT_EQ(StatOf(path).st_uid, ::geteuid());
    EXPECT_EQ(StatOf(path).st_mode & 022, 0u);
    EXPECT_EQ(Content(kept), "theirs");
  }
}

// What is to be started is a regular file of one name, opened without waiting: a pipe there is
// refused at once, never waited on; so are a folder and a second name of a file.
TEST(OpenProgramFile, OnlyARegularFileOfOneNameIsStartedAndNothingBlocks) {
  ScopedTempDir dir;
  auto folder = Folder::Open(dir.path());
  ASSERT_TRUE(folder.has_value());
  ASSERT_TRUE(WriteTestFile(dir.Join("program"), "#!/bin/sh\n"));
  ASSERT_TRUE(MakeDirs(dir.Join("folder"), 0700).has_value());
  ASSERT_EQ(::mkfifo(dir.Join("pipe").c_str(), 0600), 0);
  ASSERT_TRUE(WriteTestFile(dir.Join("twice"), "#!/bin/sh\n"));
  ASSERT_EQ(::link(dir.Join("twice").c_str(), dir.Join("second").c_str()), 0);
  EXPECT_TRUE(OpenProgramFile(*folder, "program").has_value());
  EXPECT_TRUE(OpenProgramFile(dir.Join("program")).has_value());
  const struct {
    const char* name;
    const char* refusal;
  } refused[] = {
      {"pipe", " is not a plain file: refused"},
      {"folder", " is not a plain file: refused"},
      {"twice", " is a file with more than one name: refused"},
  };
  for (const auto& c : refused) {
    // On a thread, so that an open that waits for a writer shows as a failure, not a hang.
    std::atomic<bool> done = false;
    Expected<UniqueHandle> held = Fail("not opened");
    Expected<UniqueHandle> by_path = Fail("not opened");
    std::thread opener([&] {
      held = OpenProgramFile(*folder, c.name);
      by_path = OpenProgramFile(dir.Join(c.name));
      done = true;
    });
    for (int i = 0; i < 500 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) {
      // Let the waiting open go, so that the test can end.
      int writer = ::open(dir.Join("pipe").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      opener.join();
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << c.name << ": the open waited";
      continue;
    }
    opener.join();
    ASSERT_FALSE(held.has_value()) << c.name;
    EXPECT_EQ(held.error().text, dir.Join(c.name) + c.refusal);
    ASSERT_FALSE(by_path.has_value()) << c.name;
    EXPECT_EQ(by_path.error().text, dir.Join(c.name) + c.refusal);
  }
}

// Runs `race` as the other user in a child process until `stop` is set in this one (or for at
// most 20 s); returns its exit status.
class OtherUserRacer {
 public:
  explicit OtherUserRacer(std::function<void()> race) {
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherGid, kOtherGid, kOtherGid) != 0 ||
          ::setresuid(kOtherUid, kOtherUid, kOtherUid) != 0)
        ::_exit(3);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (std::chrono::steady_clock::now() < until && ::getppid() != 1) race();
      ::_exit(0);
    }
  }
  ~OtherUserRacer() { Stop(); }
  int Stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// A root run's own link in a folder that another user can write, which that user keeps
// exchanging with a link of theirs to a folder only root may use: the link that is followed is
// the link whose owner was checked, so the run reaches its own folder or refuses, and never the
// other one.
TEST(OpenOwn, FollowsTheLinkWhoseOwnerItCheckedWhileAnotherUserExchangesIt) {
  if (!IsRoot()) GTEST_SKIP() << "the racer runs as another user, which only root can start";
  ScopedTempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  ASSERT_TRUE(MakeDirs(dir.Join("ours"), 0700).has_value());
  ASSERT_TRUE(WriteTestFile(dir.Join("precious/kept"), "kept"));
  ASSERT_EQ(::chmod(dir.Join("precious").c_str(), 0700), 0);
  ASSERT_TRUE(MakeDirs(dir.Join("arena"), 0755).has_value());
  ASSERT_TRUE(GiveAway(dir.Join("arena")));
  const std::string cache = dir.Join("arena/cache");
  sfs::create_directory_symlink(dir.Join("ours"), cache);
  sfs::create_directory_symlink(dir.Join("precious"), dir.Join("arena/theirs"));
  ASSERT_TRUE(GiveAway(dir.Join("arena/theirs")));
  const struct stat ours = StatOf(dir.Join("ours"));
  const struct stat precious = StatOf(dir.Join("precious"));

  const std::string theirs = dir.Join("arena/theirs");
  const std::string aside = dir.Join("arena/aside");
  OtherUserRacer racer([&] {
    // Root's link aside, theirs in its place; then back.
    (void)::rename(cache.c_str(), aside.c_str());
    (void)::rename(theirs.c_str(), cache.c_str());
    (void)::rename(cache.c_str(), theirs.c_str());
    (void)::rename(aside.c_str(), cache.c_str());
  });
  ASSERT_TRUE(racer.Started());
  int reached_ours = 0, refused = 0, reached_precious = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < until) {
    auto folder = Folder::OpenOwn(cache);
    if (!folder) {
      ++refused;
      continue;
    }
    struct stat st;
    ASSERT_EQ(::fstat(static_cast<int>(folder->Handle()), &st), 0);
    if (st.st_ino == precious.st_ino && st.st_dev == precious.st_dev) ++reached_precious;
    if (st.st_ino == ours.st_ino && st.st_dev == ours.st_dev) ++reached_ours;
  }
  const int status = racer.Stop();
  EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
  EXPECT_EQ(reached_precious, 0) << "ours " << reached_ours << ", refused " << refused;
  EXPECT_GT(reached_ours, 0);
  EXPECT_GT(refused, 0) << "the racer never exchanged the link in time";
  EXPECT_EQ(Content(dir.Join("precious/kept")), "kept");
}

// A link of the user's own whose target leads through another link on the way: that one is
// followed only when it is the user's own or the system's, never another user's.
TEST(OpenOwn, ALinkOnTheWayToTheTargetIsJudgedToo) {
  if (!IsRoot()) GTEST_SKIP() << "only root can give an entry to another user";
  ScopedTempDir dir;
  ASSERT_TRUE(MakeDirs(dir.Join("real/cache"), 0700).has_value());
  sfs::create_directory_symlink(dir.Join("real"), dir.Join("their-hop"));
  ASSERT_TRUE(GiveAway(dir.Join("their-hop")));
  sfs::create_directory_symlink(dir.Join("real"), dir.Join("own-hop"));
  sfs::create_directory_symlink(dir.Join("own-hop/cache"), dir.Join("via-own"));
  sfs::create_directory_symlink(dir.Join("their-hop/cache"), dir.Join("via-theirs"));
  sfs::create_directory_symlink("own-hop/cache", dir.Join("relative"));
  EXPECT_TRUE(Folder::OpenOwn(dir.Join("via-own")).has_value());
  EXPECT_TRUE(Folder::OpenOwn(dir.Join("relative")).has_value());
  auto refused = Folder::OpenOwn(dir.Join("via-theirs"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text,
            dir.Join("via-theirs") + " leads through a link that another user made: refused");
  sfs::create_directory_symlink(dir.Join("loop-b"), dir.Join("loop-a"));
  sfs::create_directory_symlink(dir.Join("loop-a"), dir.Join("loop-b"));
  auto loop = Folder::OpenOwn(dir.Join("loop-a"));
  ASSERT_FALSE(loop.has_value());
  EXPECT_EQ(loop.error().text, dir.Join("loop-a") + " leads through too many links");
}

// No descriptor left: the folder's trouble is told as the system's, not as a missing folder.
TEST(MakeChild, KeepsTheSystemsErrorWhenNoDescriptorIsLeft) {
  ScopedTempDir dir;
  auto folder = Folder::Open(dir.path());
  ASSERT_TRUE(folder.has_value());
  ASSERT_TRUE(MakeDirs(dir.Join("there"), 0700).has_value());
  struct rlimit limit;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  // The soft limit at the lowest descriptor free now: no open succeeds until it is raised again.
  int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  struct rlimit none = limit;
  none.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  auto made = folder->MakeChild("logs", 0700);
  auto child = folder->Child("there");
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().SystemCode(), EMFILE) << made.error().text;
  EXPECT_EQ(made.error().text.find("does not exist"), std::string::npos) << made.error().text;
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error().SystemCode(), EMFILE) << child.error().text;
}

}  // namespace
}  // namespace platform
