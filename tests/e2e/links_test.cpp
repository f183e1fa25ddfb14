// Links and read-only entries in and around the cache folder, as a local attacker (or a careless
// user) would lay them: the program's removals never follow a link, and its folders are used only
// when they are real folders. Wine shows a Unix link inside its drive as an ordinary folder and
// cannot make reparse points, so the link cases run on the Linux build; the read-only ones and the
// open log file run on both.
#include <gtest/gtest.h>

#include <filesystem>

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

TEST_F(Links, CacheFolderThatIsALink) {
  RecordFault("~/.corvadesk a symbolic link to another folder, then -deleteCache",
              "the run refuses it on standard error with status 1; the target is left whole and "
              "nothing is created in it");
  if (Host().wine) GTEST_SKIP() << kNoLinksUnderWine;
  Precious precious(home_);
  fs::create_directory_symlink(precious.path(), home_.CacheFolder());
  auto result = Run({"-deleteCache"});
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Cannot create log file in " + home_.CacheFolder() + "/logs: " +
                            home_.CacheFolder() + " is a link, not a folder: refused\n");
  precious.ExpectIntact();
  EXPECT_FALSE(fs::exists(precious.path() + "/logs"));
}

TEST_F(Links, CacheEntriesThatAreLinks) {
  RecordFault(
      "-deleteCache with binary2, backup1 and binary/1.0.0/in symbolic links to a folder "
      "outside the cache",
      "the links are removed as links, \"Delete cache successful\"; the folder outside is "
      "left whole");
  if (Host().wine) GTEST_SKIP() << kNoLinksUnderWine;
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
  for (const char* gone : {"binary2", "backup1", "binary", "logs-2017"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(cache + "/" + gone))) << gone;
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

}  // namespace
}  // namespace e2e
