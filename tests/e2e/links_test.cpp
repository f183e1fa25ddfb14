// Links and read-only entries in and around the cache folder, as a local attacker (or a careless
// user) would lay them: the program's removals never follow a link, its folders below the cache
// folder are used only when they are real folders, and the cache folder itself is followed only
// as the user's own link to the user's own folder. Wine cannot make reparse points, but its
// listings show a Unix link inside its drive as one, so most link cases run on both builds; the
// races, whose racer swaps folders while the run works in them, run on the Linux build (a Unix
// rename under Wine passes by every sharing rule of Windows).
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "tests/ownership.h"
#include "tests/support/loopback.h"
#include "tests/support/robustness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNoLinksUnderWine =
    "Wine shows a Unix link as an ordinary folder and cannot make reparse points";

// A folder outside the cache folder with content that must survive every run, checked at the end.
class Precious {
 public:
  explicit Precious(const TestHome& home) : root_(home.path() + "/precious") {
    for (const auto& [name, content] : files_) WriteFile(root_ + "/" + name, content);
  }
  const std::string& path() const { return root_; }
  void ExpectIntact() const {
    for (const auto& [name, content] : files_)
      EXPECT_EQ(ReadFile(root_ + "/" + name), content) << name;
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root_))
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names.size(), files_.size()) << "something was written into " << root_;
  }

 private:
  std::string root_;
  const std::vector<std::pair<std::string, std::string>> files_ = {{"a.log", "a"},
                                                                   {"b.log", "b"},
                                                                   {"binary/kept.exe", "MZ"},
                                                                   {"2017/notes", "n"},
                                                                   {"deep/er/file", "f"}};
};

// Ages a file or folder by whole days (the program's log clean-up keeps newer ones).
void Age(const std::string& path, int days) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * days));
}

class Links : public LoopbackStorageTest {
 protected:
  Subprocess::Result Run(const std::vector<std::string>& args, const std::string& input = "") {
    return RunHost(home_, {args, route_->Env()}, input);
  }
  TestHome home_;
};

TEST_F(Links, LogsFolderThatIsALink) {
  RecordFault("the logs folder a symbolic link to a folder of twelve old files",
              "the run refuses it on standard error with status 1; nothing in the target is "
              "deleted or written");
  if (Host().wine) GTEST_SKIP() << kNoLinksUnderWine;
  Precious precious(home_);
  for (int i = 0; i < 12; ++i) {
    WriteFile(precious.path() + "/old" + std::to_string(i), "old");
    Age(precious.path() + "/old" + std::to_string(i), 30);
  }
  fs::create_directories(home_.CacheFolder());
  fs::create_directory_symlink(precious.path(), home_.CacheFolder() + "/logs");
  auto result = Run({"-allUsers"});
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 1);
  const std::string logs = home_.CacheFolder() + "/logs";
  EXPECT_EQ(result.err, "Cannot create log file in " + logs + ": " + logs +
                            " is a link, not a folder: refused\n");
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(ReadFile(precious.path() + "/old" + std::to_string(i)), "old");
  EXPECT_FALSE(fs::exists(precious.path() + "/bootstrap.log"));
}

// The cache folder as the run names it in its lines.
std::string ProgramCacheFolder(const TestHome& home) {
  if (!Host().wine) return home.CacheFolder();
  return "C:\\users\\" + home.path().substr(home.path().rfind('/') + 1) + "\\.corvadesk";
}

TEST_F(Links, CacheFolderThatIsAnotherUsersLink) {
  RecordFault(
      "~/.corvadesk a symbolic link that another user made, or one to another user's folder, "
      "then -deleteCache",
      "the run refuses it on standard error with status 1; the target is left whole and "
      "nothing is created in it");
  Precious precious(home_);
  const struct {
    const char* name;
    bool give_link;  // The link is the other user's, else the folder it leads to.
    const char* refusal;
  } cases[] = {
      {"their link", true, " is a link that another user made: refused"},
      {"their folder", false, " is a link to a folder of another user: refused"},
  };
  for (const auto& c : cases) {
    // Wine opens a Unix link as its target whatever it is asked, so it tells only the target's
    // owner.
    if (Host().wine && c.give_link) continue;
    std::error_code ec;
    fs::remove(home_.CacheFolder(), ec);
    fs::create_directory_symlink(precious.path(), home_.CacheFolder());
    if (!testing_support::GiveToAnotherUser(c.give_link ? home_.CacheFolder() : precious.path()))
      GTEST_SKIP() << "only root can give an entry to another user";
    auto result = Run({"-deleteCache"});
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 1) << c.name;
    const std::string cache = ProgramCacheFolder(home_);
    EXPECT_EQ(result.err, "Cannot create log file in " + cache + (Host().wine ? "\\" : "/") +
                              "logs: " + cache + c.refusal + "\n")
        << c.name;
    EXPECT_FALSE(fs::exists(precious.path() + "/logs")) << c.name;
  }
  precious.ExpectIntact();
}

// A user who moved the cache folder to another disk and linked it: launches and -deleteCache go
// on as before, in the folder the link leads to, and the link stays.
TEST_F(Links, CacheFolderTheUserMovedAndLinked) {
  RecordFault("~/.corvadesk the user's own link to a folder of the user's own",
              "a launch downloads, starts and relays the client there; -deleteCache empties it "
              "with \"Delete cache successful\" and keeps the link and the folder");
  const std::string moved = home_.path() + "/other-disk/corvadesk";
  fs::create_directories(moved);
  fs::create_directory_symlink(moved, home_.CacheFolder());
  const std::string v = "9.8.0";
  storage_->Publish(v, ReadFile(Host().sample_client));
  Subprocess host = StartHost(home_, {BrowserLaunchArgs(), route_->Env()});
  ASSERT_TRUE(host.Write(VersionMessage(v)));
  // The client's answer: the run got through the download, the hash and the start.
  auto answer = ReadFrame(host);
  host.CloseStdin();
  auto launch = host.Wait(std::chrono::seconds(60));
  ASSERT_TRUE(answer.has_value()) << launch.err;
  EXPECT_EQ(answer->rfind(R"({"version":")", 0), 0u) << *answer;
  EXPECT_EQ(launch.status, 0) << launch.err;
  EXPECT_TRUE(fs::is_directory(moved + "/binary/" + v));
  EXPECT_FALSE(ReadLines(moved + "/logs/bootstrap.log").empty());

  auto deleted = Run({"-deleteCache"});
  ASSERT_FALSE(deleted.timed_out);
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.err, "Delete cache successful\n");
  EXPECT_FALSE(fs::exists(moved + "/binary"));
  EXPECT_TRUE(fs::is_symlink(home_.CacheFolder()));
  EXPECT_TRUE(fs::is_directory(moved));
}

TEST_F(Links, CacheEntriesThatAreLinks) {
  RecordFault(
      "-deleteCache with binary2, backup1 and binary/1.0.0/in symbolic links to a folder "
      "outside the cache",
      "the links are removed as links, \"Delete cache successful\"; the folder outside is "
      "left whole");
  Precious precious(home_);
  const std::string cache = home_.CacheFolder();
  fs::create_directories(cache + "/binary/1.0.0");
  fs::create_directory_symlink(precious.path(), cache + "/binary2");
  fs::create_directory_symlink(precious.path(), cache + "/backup1");
  fs::create_directory_symlink(precious.path(), cache + "/binary/1.0.0/in");
  fs::create_symlink(precious.path() + "/a.log", cache + "/logs-2017");
  auto result = Run({"-deleteCache"});
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "Delete cache successful\n");
  // Wine lets a program rename over a Unix link's own name but do nothing else to it, and refuses
  // even that for a link to a folder: there those stay, and so does the folder that holds one.
  std::vector<const char*> gone = {"logs-2017"};
  if (!Host().wine) gone.insert(gone.end(), {"binary2", "backup1", "binary"});
  for (const char* name : gone)
    EXPECT_FALSE(fs::exists(fs::symlink_status(cache + "/" + name))) << name;
  precious.ExpectIntact();
}

TEST_F(Links, BinaryFolderThatIsALink) {
  RecordFault("the binary folder a symbolic link to another folder, then a browser launch",
              "CannotOpenBinaryForWriting before any request, the refusal in the log and on "
              "standard error; nothing is written through the link");
  if (Host().wine) GTEST_SKIP() << kNoLinksUnderWine;
  Precious precious(home_);
  const std::string cache = home_.CacheFolder();
  fs::create_directories(cache);
  fs::create_directory_symlink(precious.path(), cache + "/binary");
  const std::string v = "9.7.0";
  storage_->Publish(v, ReadFile(Host().sample_client));
  auto result = Run(BrowserLaunchArgs(), VersionMessage(v));
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 8) << result.err;
  auto frames = Frames(result.out);
  ASSERT_EQ(frames.size(), 1u) << result.out;
  EXPECT_EQ(frames[0], FinalMessage("CannotOpenBinaryForWriting"));
  const std::string refusal = "Cannot create folder " + cache + "/binary/" + v + ": " + cache +
                              "/binary is a link, not a folder: refused";
  EXPECT_NE(result.err.find(refusal + "\n"), std::string::npos) << result.err;
  bool logged = false;
  for (const auto& line : ReadLines(home_.LogFile()))
    logged =
        logged || line.find("level=error msg=\"Cannot create folder " + cache + "/binary/" + v +
                            "\" error=\"" + cache + "/binary is a link") != std::string::npos;
  EXPECT_TRUE(logged);
  EXPECT_EQ(storage_->Count("HEAD", v), 0);
  precious.ExpectIntact();
  EXPECT_FALSE(fs::exists(precious.path() + "/" + v));
}

TEST_F(Links, DeleteCacheRemovesReadOnlyEntries) {
  RecordFault(
      "-deleteCache with read-only files (the read-only attribute under Wine) in binary "
      "and a folder with a digit",
      "they are removed, \"Delete cache successful\"; a file that matches no pattern stays");
  const std::string cache = home_.CacheFolder();
  const std::vector<std::string> files = {cache + "/binary/1.0.0/corvadesk-0123456789.exe",
                                          cache + "/2017-backup/x", cache + "/binary/old"};
  for (const std::string& file : files) {
    WriteFile(file, "x");
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  WriteFile(cache + "/settings", "keep");
  auto result = Run({"-deleteCache"});
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "Delete cache successful\n");
  EXPECT_FALSE(fs::exists(cache + "/binary"));
  EXPECT_FALSE(fs::exists(cache + "/2017-backup"));
  EXPECT_EQ(ReadFile(cache + "/settings"), "keep");
}

TEST_F(Links, AnOldOpenLogFileIsKept) {
  RecordFault("bootstrap.log last written eight days ago behind ten newer log files",
              "the open log file is not deleted and holds the run's lines; no \"Deleting old log "
              "file bootstrap.log\" line");
  const std::string logs = home_.CacheFolder() + "/logs";
  for (int i = 0; i < 10; ++i) WriteFile(logs + "/new" + std::to_string(i) + ".log", "new");
  WriteFile(home_.LogFile(), "earlier line\n");
  Age(home_.LogFile(), 8);
  WriteFile(logs + "/older.log", "old");
  Age(logs + "/older.log", 9);
  auto result = Run({"-allUsers"});
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 0) << result.err;
  auto lines = ReadLines(home_.LogFile());
  ASSERT_FALSE(lines.empty()) << "the log file is gone";
  EXPECT_EQ(lines[0], "earlier line");
  bool deleted_older = false;
  bool initialized = false;
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("Deleting old log file bootstrap.log"), std::string::npos) << line;
    deleted_older =
        deleted_older || line.find("msg=\"Deleting old log file older.log\"") != std::string::npos;
    initialized = initialized || line.find("msg=\"Initiliazed env ") != std::string::npos;
  }
  EXPECT_TRUE(deleted_older);
  EXPECT_TRUE(initialized);
  EXPECT_FALSE(fs::exists(logs + "/older.log"));
}

TEST_F(Links, CacheFoldersThatAreLinksToFolders) {
  RecordFault("-deleteCache with binary and backup1 symbolic links to a folder outside the cache",
              "both links are removed as links, \"Delete cache successful\"; the folder they "
              "lead to keeps all it holds");
  Precious precious(home_);
  for (const char* name : {"binary", "backup1"}) {
    fs::create_directories(home_.CacheFolder());
    std::error_code ec;
    fs::remove(home_.CacheFolder() + "/" + name, ec);
    fs::create_directory_symlink(precious.path(), home_.CacheFolder() + "/" + name);
    auto result = Run({"-deleteCache"});
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0) << name << ": " << result.err;
    EXPECT_EQ(result.err, "Delete cache successful\n") << name;
    // Wine cannot remove a Unix link to a folder as itself: there it stays, and only what it
    // leads to is checked.
    if (!Host().wine)
      EXPECT_FALSE(fs::exists(fs::symlink_status(home_.CacheFolder() + "/" + name))) << name;
    precious.ExpectIntact();
  }
}

TEST_F(Links, LogFileThatIsALink) {
  RecordFault("logs/bootstrap.log a symbolic link to a file that only root may read",
              "the link is replaced by a log file of the run's own; the file it led to gets no "
              "line and keeps its permission bits");
  Precious precious(home_);
  const std::string victim = precious.path() + "/a.log";
  fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(home_.CacheFolder() + "/logs");
  fs::create_symlink(victim, home_.LogFile());
  auto result = Run({"-allUsers"});
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(fs::symlink_status(home_.LogFile()).type(), fs::file_type::regular);
  bool initialized = false;
  for (const auto& line : ReadLines(home_.LogFile()))
    initialized = initialized || line.find("msg=\"Initiliazed env ") != std::string::npos;
  EXPECT_TRUE(initialized);
  EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  precious.ExpectIntact();
}

// Swaps a folder for a link to another folder the moment the run has removed the first of its
// entries, as an attacker's process would while a privileged run works: the folder goes aside
// under another name, the link takes its place. Stops by itself after a minute.
class SwapWhenGone {
 public:
  SwapWhenGone(std::string watched, std::string folder, std::string aside, std::string target)
      : thread_([=, this] {
          const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
          while (std::chrono::steady_clock::now() < end) {
            std::error_code ec;
            if (!fs::exists(fs::symlink_status(watched, ec))) {
              fs::rename(folder, aside, ec);
              if (!ec) fs::create_directory_symlink(target, folder, ec);
              swapped_ = !ec;
              return;
            }
            std::this_thread::yield();
          }
        }) {}
  ~SwapWhenGone() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  bool swapped() const { return swapped_; }

 private:
  bool swapped_ = false;
  std::thread thread_;
};

TEST_F(Links, CacheFolderSwappedForALinkDuringDeleteCache) {
  RecordFault(
      "-deleteCache over 2,000 digit folders, the cache folder swapped for a link to another "
      "folder as soon as the first is gone",
      "the removal goes on in the folder it began in; the folder behind the link keeps all it "
      "holds, \"Delete cache successful\"");
  if (Host().wine) GTEST_SKIP() << "a Unix rename under Wine passes by the sharing that holds it";
  Precious precious(home_);
  const std::string cache = home_.CacheFolder();
  for (int i = 0; i < 2000; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "%04d", i);
    WriteFile(cache + "/" + name + "/file", "x");
  }
  const std::string aside = home_.path() + "/aside";
  SwapWhenGone racer(cache + "/0000", cache, aside, precious.path());
  auto result = Run({"-deleteCache"});
  racer.Join();
  ASSERT_FALSE(result.timed_out);
  ASSERT_TRUE(racer.swapped());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "Delete cache successful\n");
  precious.ExpectIntact();
  // Everything went from the folder the run held, the last folders after the swap.
  EXPECT_FALSE(fs::exists(aside + "/1999"));
  EXPECT_FALSE(fs::exists(aside + "/logs"));
}

TEST_F(Links, LogsFolderSwappedForALinkDuringOldLogRemoval) {
  RecordFault(
      "2,000 old log files, the logs folder swapped for a link to a folder holding files of "
      "the same names as soon as the first is deleted",
      "the deletion goes on in the folder it began in; the files behind the link stay");
  if (Host().wine) GTEST_SKIP() << "a Unix rename under Wine passes by the sharing that holds it";
  Precious precious(home_);
  const std::string logs = home_.CacheFolder() + "/logs";
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 9);
  for (int i = 0; i < 2000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "old%04d", i);
    WriteFile(logs + "/" + name, "old");
    fs::last_write_time(logs + "/" + name, old);
  }
  for (int i = 0; i < 10; ++i) WriteFile(logs + "/new" + std::to_string(i), "new");
  for (const char* name : {"old1500", "old1999", "id_rsa"})
    WriteFile(precious.path() + "/" + name, "victim");
  const std::string aside = home_.path() + "/aside-logs";
  SwapWhenGone racer(logs + "/old0000", logs, aside, precious.path());
  auto result = Run({"-allUsers"});
  racer.Join();
  ASSERT_FALSE(result.timed_out);
  ASSERT_TRUE(racer.swapped());
  EXPECT_EQ(result.status, 0) << result.err;
  for (const char* name : {"old1500", "old1999", "id_rsa"})
    EXPECT_EQ(ReadFile(precious.path() + "/" + name), "victim") << name;
  EXPECT_FALSE(fs::exists(aside + "/old1999"));
  EXPECT_TRUE(fs::exists(aside + "/new9"));
}

// A file system of its own, small enough to fill: mounted over the cache folder for the test,
// as the user's own folder (a tmpfs is writable by everyone unless its mode says otherwise).
class SmallDisk {
 public:
  SmallDisk(const std::string& at, const std::string& size) : at_(at) {
    fs::create_directories(at_);
    mounted_ = std::system(
                   ("mount -t tmpfs -o size=" + size + ",mode=0700 tmpfs '" + at_ + "' 2>/dev/null")
                       .c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) (void)std::system(("umount '" + at_ + "'").c_str());
  }
  bool mounted() const { return mounted_; }

 private:
  std::string at_;
  bool mounted_ = false;
};

TEST_F(Links, AFullDiskNeverJoinsTwoEntriesOnOneLine) {
  RecordFault(
      "the log's disk full with a few bytes left in the log file's last block, freed by the "
      "deletion of an old log file",
      "the entry that did not fit stays a half line; the next entry starts a line of its own");
  SmallDisk disk(home_.CacheFolder(), "256k");
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  const std::string logs = home_.CacheFolder() + "/logs";
  fs::create_directories(logs);
  for (int i = 0; i < 10; ++i) WriteFile(logs + "/new" + std::to_string(i), "");
  // Complete lines up to 40 bytes before the end of the file's one block: the run's first entry
  // fits only in part.
  const std::string earlier_line = "time=\"2017-06-01T14:03:07Z\" level=info msg=earlier \n";
  std::string earlier;
  while (earlier.size() + 2 * earlier_line.size() < 4096 - 40) earlier += earlier_line;
  const size_t padding = 4096 - 40 - earlier.size() - earlier_line.size();
  earlier +=
      "time=\"2017-06-01T14:03:07Z\" level=info msg=earlier" + std::string(padding, 'r') + " \n";
  ASSERT_EQ(earlier.size(), 4096u - 40);
  WriteFile(home_.LogFile(), earlier);
  // The rest of the disk, in the old files whose deletion frees it again.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 9);
  for (const char* name : {"old-a", "old-b"}) {
    std::FILE* filler = std::fopen((logs + "/" + name).c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    static const char block[4096] = {};
    while (std::fwrite(block, 1, sizeof block, filler) == sizeof block) {
    }
    std::fclose(filler);
    fs::last_write_time(logs + "/" + name, old);
  }
  auto result = Run({"-allUsers"});
  ASSERT_FALSE(result.timed_out);
  auto lines = ReadLines(home_.LogFile());
  ASSERT_GT(lines.size(), earlier.size() / earlier_line.size() + 1) << result.err;
  bool cut = false;
  bool after = false;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.rfind("time=\"", 0), 0u) << line;
    // Never two entries on one line.
    EXPECT_EQ(line.find("time=\"", 1), std::string::npos) << line;
    cut = cut || !line.ends_with(" ");
    after = after || line.find("msg=\"Deleting old log file old-b\"") != std::string::npos;
  }
  EXPECT_TRUE(cut) << "no entry was cut short: the disk did not fill";
  EXPECT_TRUE(after) << result.err;
}

}  // namespace
}  // namespace e2e
