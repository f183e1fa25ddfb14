// The cached client binary of a browser launch, from outside: what starts is always the file
// that was verified, even with an attacker renaming other files over it; downloads left by
// killed runs go away; a version that Windows would take as a device costs no request; and the
// local hash taken while the HEAD is in flight changes nothing a launch shows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "tests/ownership.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/host.h"
#include "tests/support/loopback.h"
#include "tests/support/network.h"
#include "tests/support/other_user.h"
#include "tests/support/robustness.h"
#include "tests/support/storage_server.h"
#include "tests/support/test_ca.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// What changes the cache while launches run, for a bounded time or until stopped, and the
// figure of what it did.
class Racer {
 public:
  // A program that ends once `stop_file` appears and prints its figure. Under Wine a Windows one,
  // so that its renames meet Windows' sharing rules as an attacker's would.
  Racer(Subprocess program, std::string stop_file)
      : program_(std::move(program)), stop_file_(std::move(stop_file)) {}
  // A thread of this suite that repeats `turn` until stopped, the time is up or `turn` returns
  // false; `turn` adds what it did to the count, whose figure is `counted`.
  Racer(std::string counted, std::chrono::milliseconds time, std::function<bool(long&)> turn)
      : counted_(std::move(counted)), thread_([this, time, turn = std::move(turn)] {
          const auto deadline = std::chrono::steady_clock::now() + time;
          while (!stop_ && std::chrono::steady_clock::now() < deadline && turn(count_)) {
          }
        }) {}
  Racer(const Racer&) = delete;
  Racer& operator=(const Racer&) = delete;
  ~Racer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // Stops it, and returns its figure.
  std::string Stop() {
    if (!program_) {
      stop_ = true;
      thread_.join();
      return counted_ + "=" + std::to_string(count_);
    }
    WriteFile(stop_file_, "");
    auto result = program_->Wait(seconds(90));
    EXPECT_FALSE(result.timed_out) << result.err;
    EXPECT_EQ(result.status, 0) << result.err;
    if (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
    return result.out;
  }

 private:
  std::optional<Subprocess> program_;
  std::string stop_file_;
  std::string counted_;
  long count_ = 0;  // The thread's alone until it is joined.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One of the suite's Windows tools (tests/wine_tools) under Wine, in the suite's prefix.
Subprocess StartWineTool(const std::string& tool, std::vector<std::string> args) {
  args.insert(args.begin(), {WineLoader(), Host().tools_dir + "/" + tool});
  return Subprocess::Start({std::move(args),
                            {{"WINEPREFIX", Host().wine_prefix},
                             {"WINEDEBUG", "-all"},
                             {"WINEDLLOVERRIDES", "mscoree,mshtml="}}});
}

class CachedBinary : public CacheFolderTest {
 protected:
  HostRun Run() const { return {BrowserLaunchArgs(), route_->Env()}; }
  Subprocess::Result Launch(const std::string& version) {
    return RunHost(home_, Run(), VersionMessage(version));
  }

  // Launches of `version` one after the other, counted by Outcome: the verified client answered,
  // the launch was refused, or another program started (a failure of the test).
  std::array<int, 3> LaunchAll(const std::string& version, int launches);
  // LaunchAll while `racer` runs; then stops it, prints the figures of both, and checks that no
  // launch started another program.
  std::array<int, 3> LaunchAllAgainst(const std::string& version, int launches, Racer& racer);

  // The sample client, published and already in the cache, executable as a download leaves it.
  void PublishAndCache(const std::string& version) {
    storage_->PublishFile(version, Host().sample_client);
    fs::create_directories(VersionFolder(version));
    fs::copy_file(Host().sample_client, BinaryPath(version));
    fs::permissions(BinaryPath(version), fs::perms::owner_all, fs::perm_options::replace);
  }
};

// How one launch under the racer ended.
enum class Outcome { kVerifiedClient, kRefused, kOtherProgram };

std::array<int, 3> CachedBinary::LaunchAll(const std::string& v, int launches) {
  std::array<int, 3> counts = {0, 0, 0};
  const std::string reply = R"({"version":")" + v + "\"}";
  for (int i = 0; i < launches; ++i) {
    Subprocess host = StartHost(home_, Run());
    host.Write(VersionMessage(v));
    std::optional<std::string> frame = ReadFrame(host, seconds(60));
    host.CloseStdin();
    auto result = host.Wait(seconds(60));
    EXPECT_FALSE(result.timed_out)
        << "launch " << i << ", first frame " << frame.value_or("(none)") << ": " << result.err;
    if (result.timed_out) break;
    if (frame == reply) {
      ++counts[static_cast<int>(Outcome::kVerifiedClient)];
    } else if (frame && frame->find("bootstrapError") != std::string::npos) {
      EXPECT_NE(result.status, 0) << *frame;
      ++counts[static_cast<int>(Outcome::kRefused)];
    } else {
      ADD_FAILURE() << "launch " << i << " started another program: status " << result.status
                    << ", first frame " << frame.value_or("(none)");
      ++counts[static_cast<int>(Outcome::kOtherProgram)];
    }
  }
  return counts;
}

std::array<int, 3> CachedBinary::LaunchAllAgainst(const std::string& v, int launches,
                                                  Racer& racer) {
  std::array<int, 3> counts = LaunchAll(v, launches);
  const std::string raced = racer.Stop();
  std::printf("[ figures  ] %d launches: %d verified client, %d refused, %d other program; %s\n",
              launches, counts[0], counts[1], counts[2], raced.c_str());
  EXPECT_EQ(counts[static_cast<int>(Outcome::kOtherProgram)], 0);
  return counts;
}

TEST_F(CachedBinary, AFileRenamedOverTheVerifiedOneNeverRuns) {
  RecordFault("another program renamed over the verified binary in a tight loop while launches run",
              "the client that starts is always the verified one (or the launch fails with its "
              "code); never the other program");
  const std::string v = "11.0.0";
  PublishAndCache(v);
  // The other program says nothing and ends at once: a launch that starts it ends with status
  // 0 and no frame, where the client answers the version message.
  const std::string staging = home_.CacheFolder() + "/binary";
  const std::string genuine = staging + "/genuine";
  const std::string impostor = staging + "/impostor";
  const std::string stop_file = staging + "/stop";
  fs::copy_file(Host().sample_client, genuine);
  fs::copy_file(Host().wine ? Host().tools_dir + "/impostor.exe" : "/bin/true", impostor);
  fs::permissions(impostor, fs::perms::owner_all, fs::perm_options::replace);

  constexpr int kLaunches = 16;
  const auto race_time = Host().wine ? seconds(60) : seconds(30);
  std::optional<Racer> racer;
  if (Host().wine) {
    racer.emplace(
        StartWineTool("swap_racer.exe",
                      {WinePath(BinaryPath(v)), WinePath(genuine), WinePath(impostor),
                       WinePath(stop_file), std::to_string(milliseconds(race_time).count())}),
        stop_file);
  } else {
    const std::string link = staging + "/racer";
    racer.emplace("replaced", race_time, [&, link, turn = 0u](long& replaced) mutable {
      ::unlink(link.c_str());
      if (::link(turn++ % 2 ? impostor.c_str() : genuine.c_str(), link.c_str()) != 0) return false;
      if (::rename(link.c_str(), BinaryPath(v).c_str()) == 0) ++replaced;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      return true;
    });
  }

  std::array<int, 3> counts = LaunchAllAgainst(v, kLaunches, *racer);
  EXPECT_GT(counts[static_cast<int>(Outcome::kVerifiedClient)], 0);
}

TEST_F(CachedBinary, AFolderSwappedAfterTheHashNeverStartsItsOtherProgram) {
  RecordFault(
      "another program renamed the version folder (or the binary folder above it) away "
      "and put a folder holding another program at its path, again and again while "
      "launches run",
      "the client that starts is always the verified one (or the launch fails with its "
      "code); never the other program");
  const std::string v = "11.4.0";
  PublishAndCache(v);
  const std::string staging = home_.CacheFolder() + "/staging";
  const std::string impostor = staging + "/impostor";
  const std::string stop_file = staging + "/stop";
  fs::create_directories(staging);
  fs::copy_file(Host().wine ? Host().tools_dir + "/impostor.exe" : "/bin/true", impostor);
  fs::permissions(impostor, fs::perms::owner_all, fs::perm_options::replace);
  const std::string name = fs::path(BinaryPath(v)).filename().string();

  struct Case {
    std::string folder;    // The folder swapped.
    std::string relative;  // The binary's path below it, with the platform's separator.
  };
  const char separator = Host().wine ? '\\' : '/';
  const Case cases[] = {
      {VersionFolder(v), name},
      {home_.CacheFolder() + "/binary", v + separator + name},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    // Linux starts from the held descriptor, where a folder on the path cannot matter: fewer
    // launches there.
    const int kLaunches = Host().wine ? 16 : 8;
    const auto race_time = seconds(60);
    fs::remove(stop_file);
    std::optional<Racer> racer;
    if (Host().wine) {
      racer.emplace(
          StartWineTool("folder_racer.exe",
                        {WinePath(c.folder), c.relative, WinePath(impostor), WinePath(stop_file),
                         std::to_string(milliseconds(race_time).count())}),
          stop_file);
    } else {
      const std::string away = c.folder + ".away";
      const fs::path file = fs::path(c.folder) / c.relative;
      racer.emplace("swapped", race_time, [&c, &impostor, away, file](long& swapped) {
        if (::rename(c.folder.c_str(), away.c_str()) == 0) {
          ++swapped;
          std::error_code ec;
          fs::create_directories(file.parent_path(), ec);
          fs::copy_file(impostor, file, ec);
          std::this_thread::sleep_for(milliseconds(5));
          fs::remove_all(c.folder, ec);
          ::rename(away.c_str(), c.folder.c_str());
        }
        // The folder stays in place most of the time, so that some launches get through
        // whole: a run that meets the swap refuses, and the test needs both kinds.
        std::this_thread::sleep_for(milliseconds(25));
        return true;
      });
    }

    std::array<int, 3> counts = LaunchAllAgainst(v, kLaunches, *racer);
    EXPECT_GT(counts[static_cast<int>(Outcome::kVerifiedClient)], 0);
  }
}

TEST_F(CachedBinary, AnotherUsersUnixRenamesOverTheBinaryNeverRun) {
  RecordFault(
      "another Unix user renames another program over the verified binary in a tight loop, from "
      "the Unix side (which Windows' sharing rules do not bind under Wine), in a version folder "
      "open to all for writing",
      "the client that starts is always the verified one, or the launch is refused with its "
      "code; never the other program. Under Wine every launch refuses the folder that others "
      "may change, on standard error, before anything starts");
  const std::string v = "11.6.0";
  PublishAndCache(v);
  const std::string staging = home_.CacheFolder() + "/staging";
  const std::string impostor = staging + "/impostor";
  const std::string stop_file = staging + "/stop";
  fs::create_directories(staging);
  fs::copy_file(Host().wine ? Host().tools_dir + "/impostor.exe" : "/bin/true", impostor);
  fs::permissions(impostor, fs::perms::all);
  // The racer needs the version folder's write permission for its renames, and the folders on
  // the way to reach it.
  fs::permissions(VersionFolder(v), fs::perms::all);
  fs::permissions(staging, fs::perms::all);
  if (!testing_support::GiveToAnotherUser(staging))
    GTEST_SKIP() << "only root can run a racer as another user";
  // The folders above may be the suite's own, closed to others: the racer passes through.
  for (fs::path up = fs::path(VersionFolder(v)).parent_path(); up != up.parent_path();
       up = up.parent_path())
    fs::permissions(up, fs::perms::others_exec, fs::perm_options::add);
  // A Unix process of another user: copies of the other program renamed over the binary, for a
  // bounded time or until the stop file appears.
  const std::string script = "end=$(($(date +%s) + 60)); n=0; while [ ! -e '" + stop_file +
                             "' ] && [ $(date +%s) -lt $end ]; do cp '" + impostor + "' '" +
                             staging + "/racer' 2>/dev/null && mv -f '" + staging + "/racer' '" +
                             BinaryPath(v) + "' 2>/dev/null && n=$((n + 1)); done; echo renamed=$n";
  Racer racer(Subprocess::Start({{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                  "sh", "-c", script},
                                 {}}),
              stop_file);
  constexpr int kLaunches = 8;
  std::array<int, 3> counts = LaunchAllAgainst(v, kLaunches, racer);
  if (Host().wine) {
    EXPECT_EQ(counts[static_cast<int>(Outcome::kRefused)], kLaunches);
    auto result = Launch(v);
    const std::string all = result.err + "\n" + result.out;
    bool logged = false;
    for (const auto& line : ReadLines(home_.LogFile()))
      logged = logged ||
               line.find(" is a folder that other users may change: refused") != std::string::npos;
    EXPECT_TRUE(logged) << all;
  }
}

TEST_F(CachedBinary, AVersionFolderSwappedForALinkDuringTheDownloadNeverReceivesIt) {
  // Under Wine the swap would be a Unix rename, which Windows' sharing rules do not bind; a
  // Windows program is refused the rename of a held folder (see the folder-swap test above).
  if (Host().wine) GTEST_SKIP() << "a Unix rename passes by the hold that binds Windows programs";
  RecordFault(
      "the version folder renamed away and replaced by a link to another folder of the user's "
      "while the download runs (after a first try that stalled and failed)",
      "the download is written, placed and started in the folder that was held; nothing lands "
      "in the link's folder");
  const std::string v = "11.5.0";
  storage_->PublishFile(v, Host().sample_client);
  FakeStorage::GetReply stalled;
  stalled.body = FakeStorage::Body::kStall;
  stalled.stall_for = milliseconds(1500);
  storage_->SetGets(v, {stalled, {}});
  const std::string folder = VersionFolder(v);
  const std::string away = folder + ".away";
  const std::string elsewhere = home_.CacheFolder() + "/elsewhere";
  fs::create_directories(elsewhere);

  Subprocess host = StartHost(home_, Run());
  host.Write(VersionMessage(v));
  // Once the first try's temporary file shows, the folder is swapped: the run is then between
  // the first try and the second one, or still in the first.
  bool swapped = false;
  for (int i = 0; i < 6000 && !swapped; ++i) {
    std::error_code ec;
    if (fs::is_directory(folder, ec) && !fs::is_empty(folder, ec)) {
      fs::rename(folder, away);
      fs::create_directory_symlink(elsewhere, folder);
      swapped = true;
    } else {
      std::this_thread::sleep_for(milliseconds(10));
    }
  }
  ASSERT_TRUE(swapped) << "the download never started";
  std::optional<std::string> frame = ReadFrame(host, seconds(60));
  host.CloseStdin();
  auto result = host.Wait(seconds(60));
  ASSERT_FALSE(result.timed_out) << result.err;
  EXPECT_EQ(frame.value_or("(none)"), R"({"version":")" + v + "\"}") << result.err;
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(storage_->Count("GET", v), 2);
  EXPECT_TRUE(fs::is_empty(elsewhere)) << fs::directory_iterator(elsewhere)->path();
  EXPECT_TRUE(fs::exists(fs::path(away) / fs::path(BinaryPath(v)).filename()));
}

TEST_F(CachedBinary, AScriptClientWhoseDigestMatchesStarts) {
  if (Host().wine) GTEST_SKIP() << "a #! script is a program on POSIX only";
  RecordFault(
      "a client binary that is a #!/bin/sh script, cached or downloaded, its digest matching",
      "the script starts from the held file and answers; status 0");
  // The script answers with one frame of 16 bytes and ends.
  const std::string script = home_.path() + "/client.sh";
  WriteFile(script,
            "#!/bin/sh\n"
            "printf '\\020\\000\\000\\000{\"script\":\"ran\"}'\n");
  fs::permissions(script, fs::perms::owner_all, fs::perm_options::replace);
  for (bool cached : {true, false}) {
    SCOPED_TRACE(cached ? "cached" : "downloaded");
    const std::string v = cached ? "12.0.0" : "12.0.1";
    storage_->PublishFile(v, script);
    if (cached) {
      fs::create_directories(VersionFolder(v));
      fs::copy_file(script, BinaryPath(v));
      fs::permissions(BinaryPath(v), fs::perms::owner_all, fs::perm_options::replace);
    }
    Subprocess host = StartHost(home_, Run());
    host.Write(VersionMessage(v));
    std::optional<std::string> frame = ReadFrame(host, seconds(60));
    host.CloseStdin();
    auto result = host.Wait(seconds(60));
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(frame.value_or("(none)"), R"({"script":"ran"})") << result.err;
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err.find("Could not start command"), std::string::npos) << result.err;
  }
}

TEST_F(CachedBinary, AVersionThatWindowsTakesForADeviceCostsNoRequest) {
  RecordFault("an expected version that Windows takes for a device (nul, CON.txt, Com1 .x, ...)",
              "BinaryNotAvailable before any folder or request");
  const int requests = storage_->Count("HEAD") + storage_->Count("GET");
  for (const char* version : {"nul", "CON.txt", "Com1 .x", "lpt9", "aux.1.0.0", "PRN"}) {
    SCOPED_TRACE(version);
    storage_->Publish(version, "would be a client");
    ExpectFailure(Launch(version), 5, "BinaryNotAvailable");
    EXPECT_EQ(
        CountLog("error", std::string("Expected version cannot name a folder: ") + version + "\""),
        1);
  }
  EXPECT_EQ(storage_->Count("HEAD") + storage_->Count("GET"), requests);
  EXPECT_FALSE(fs::exists(home_.CacheFolder() + "/binary"));
}

TEST_F(CachedBinary, AVersionThatMakesThePathTooLongForWindowsCostsNoRequest) {
  RecordFault(
      "an expected version that makes a download's path (cache folder, binary, version, "
      "binary name and a UUID) one character longer than Windows' 259",
      "BinaryNotAvailable before any folder or request; one character shorter, the launch asks "
      "for it");
  // As the program names its cache folder: under Wine, C:\\users\\<name>\\.corvadesk.
  const std::string cache =
      Host().wine
          ? "C:\\users\\" + home_.path().substr(home_.path().rfind('/') + 1) + "\\.corvadesk"
          : home_.CacheFolder();
  // "\\binary\\" + version + "\\corvadesk-0123456789.exe" + a UUID of 36.
  const size_t fixed = cache.size() + 8 + 1 + 24 + 36;
  ASSERT_LT(fixed, 259u - 1);
  const struct {
    size_t length;  // Of the whole path.
    bool refused;
  } cases[] = {{260, true}, {259, false}};
  for (const auto& c : cases) {
    const std::string version = "1." + std::string(c.length - fixed - 2, '0');
    SCOPED_TRACE(c.length);
    const int heads = storage_->Count("HEAD");
    storage_->Publish(version, "would be a client");
    auto result = Launch(version);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(CountLog("error",
                       "Expected version makes the binary's path longer than 259 "
                       "characters: " +
                           version + "\""),
              c.refused ? 1 : 0);
    if (c.refused) {
      ExpectFailure(result, 5, "BinaryNotAvailable");
      EXPECT_EQ(storage_->Count("HEAD"), heads);
      EXPECT_FALSE(fs::exists(VersionFolder(version)));
    } else {
      EXPECT_GT(storage_->Count("HEAD"), heads) << result.err;
    }
  }
}

// Under Wine a Unix FIFO opens without blocking, but no Windows call removes or renames it: a run
// that meets one at a name of its own ends with its code rather than waiting on it. The Linux
// build's FIFO cases have tests of their own.
TEST_F(CachedBinary, AUnixFifoAtANameOfTheRunUnderWine) {
  RecordFault("under Wine: a Unix FIFO at the binary's name, or at the log file's",
              "the run never blocks on it: the binary's is refused as no plain file, the download "
              "cannot be placed over it, and the launch ends with its code; the log's ends the "
              "run with status 2 and \"Cannot create log file\"; the FIFO stays (Wine can neither "
              "remove nor rename it)");
  if (!Host().wine) GTEST_SKIP() << "the Linux build's FIFO cases are tested on their own";
  // A path as the program names it: inside the profile, C:\\users\\<name>\\...
  auto shown = [this](const std::string& path) {
    std::string out = "C:\\users\\" + home_.path().substr(home_.path().rfind('/') + 1) +
                      path.substr(home_.path().size());
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
  };
  const std::string v = "11.7.0";
  storage_->PublishFile(v, Host().sample_client);
  fs::create_directories(VersionFolder(v));
  ASSERT_EQ(::mkfifo(BinaryPath(v).c_str(), 0600), 0);
  auto launch = Launch(v);
  ASSERT_FALSE(launch.timed_out);
  EXPECT_NE(launch.status, 0);
  auto frames = Frames(launch.out);
  ASSERT_EQ(frames.size(), 1u) << launch.out;
  EXPECT_NE(frames[0].find("bootstrapError"), std::string::npos) << frames[0];
  bool refused = false;
  for (const auto& line : ReadLines(home_.LogFile()))
    refused = refused || line.find("error=\"" + shown(BinaryPath(v)) +
                                   " is not a plain file: refused\"") != std::string::npos;
  EXPECT_TRUE(refused) << ReadFile(home_.LogFile());
  EXPECT_TRUE(fs::is_fifo(BinaryPath(v)));

  fs::remove(home_.LogFile());
  ASSERT_EQ(::mkfifo(home_.LogFile().c_str(), 0600), 0);
  auto logged = Launch(v);
  ASSERT_FALSE(logged.timed_out);
  EXPECT_EQ(logged.status, 2);
  EXPECT_EQ(logged.err, "Cannot create log file " + shown(home_.LogFile()) + "\n");
  EXPECT_TRUE(fs::is_fifo(home_.LogFile()));
}

TEST_F(CachedBinary, ADownloadLeftByAKilledRunGoesOnceNoRunCanStillWriteIt) {
  RecordFault("temporary downloads left in the version folder: one a day old, one just written",
              "the next launch of the version removes the old one and keeps the recent one");
  const std::string v = "11.1.0";
  PublishAndCache(v);
  const std::string stale = BinaryPath(v) + "3b241101-e2bb-4255-8caf-4136c566a962";
  const std::string fresh = BinaryPath(v) + "8c5a7a2e-1b0e-4f5d-9a7e-2c9d4e6f8a01";
  WriteFile(stale, "half a download");
  WriteFile(fresh, "a download under way");
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(24));

  auto result = Launch(v);
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_EQ(storage_->Count("GET", v), 0);
  EXPECT_EQ(CountLog("info", "Removed an unfinished download "), 1);
  auto lines = ReadLines(home_.LogFile());
  int naming_it = 0;
  for (const auto& line : lines)
    if (line.find(fs::path(stale).filename().string()) != std::string::npos) ++naming_it;
  EXPECT_EQ(naming_it, 1);
}

TEST_F(CachedBinary, ADigestPublishedAnewUnderTheSameVersionIsDownloadedBesideTheOldFile) {
  const std::string v = "11.2.0";
  PublishAndCache(v);
  const std::string old_name = fs::path(BinaryPath(v)).filename().string();
  // The same client with other bytes at its end: another digest, and it still runs.
  storage_->Publish(v, ReadFile(Host().sample_client) + std::string(4096, 'z'));
  const std::string new_name = fs::path(BinaryPath(v)).filename().string();
  ASSERT_NE(old_name, new_name);

  Subprocess host = StartHost(home_, Run());
  host.Write(VersionMessage(v));
  EXPECT_EQ(ReadFrame(host, seconds(60)), R"({"version":")" + v + "\"}");
  host.CloseStdin();
  auto result = host.Wait(seconds(60));
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(storage_->Count("HEAD", v), 1);
  EXPECT_EQ(storage_->Count("GET", v), 1);
  EXPECT_EQ(CountLog("info", "Getting binary\""), 1);
  std::vector<std::string> both = {old_name, new_name};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(FolderEntries(v), both);
}

// A cached binary this program may not read (as another user than the suite's: see
// other_user.h).
class UnreadableCachedBinary : public AsAnotherUser<CachedBinary> {
 protected:
  Subprocess::Result LaunchUnprivileged(const std::string& version) {
    GiveToProgramUser(home_, BinaryPath(version));
    return RunCommand(AsProgramUser(HostCommand(home_, Run())), VersionMessage(version));
  }
};

TEST_F(UnreadableCachedBinary, ItsWarningComesOnlyOnceTheDigestNamesIt) {
  // Hashed while the HEAD is in flight, the file's trouble is told only where the road in order
  // would tell it: after a HEAD that succeeded, never after one that failed.
  const std::string v = "11.3.0";
  PublishAndCache(v);
  fs::permissions(BinaryPath(v), fs::perms::none);
  storage_->SetHead(v, {.status = 503});
  ExpectFailure(LaunchUnprivileged(v), 4, "TemporaryDownloadError");
  EXPECT_EQ(CountLog("warning", "Cannot open file "), 0);

  storage_->SetHead(v, {});
  size_t from = ReadLines(home_.LogFile()).size();
  auto result = LaunchUnprivileged(v);
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 0) << result.err;
  auto lines = ReadLines(home_.LogFile());
  // The warning, then at once the download that replaces the file.
  const std::string warning = "level=warning msg=\"Cannot open file " + BinaryPath(v) + "\"";
  size_t at = from;
  while (at < lines.size() && lines[at].find(warning) == std::string::npos) ++at;
  ASSERT_LT(at + 1, lines.size()) << "no warning after line " << from;
  EXPECT_NE(lines[at + 1].find("level=info msg=\"Getting binary\""), std::string::npos)
      << lines[at + 1];
  EXPECT_EQ(storage_->Count("GET", v), 1);
}

}  // namespace
}  // namespace e2e
