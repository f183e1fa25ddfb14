// The cached client binary of a browser launch, from outside: what starts is always the file
// that was verified, even with an attacker renaming other files over it; downloads left by
// killed runs go away; a version that Windows would take as a device costs no request; and the
// local hash taken while the HEAD is in flight changes nothing a launch shows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "tests/support/connect_proxy.h"
#include "tests/support/host.h"
#include "tests/support/loopback.h"
#include "tests/support/network.h"
#include "tests/support/robustness.h"
#include "tests/support/storage_server.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

class CachedBinary : public LoopbackStorageTest {
 protected:
  static void SetUpTestSuite() { LoopbackStorageTest::SetUpTestSuite(); }

  HostRun Run() const { return {BrowserLaunchArgs(), route_->Env()}; }
  Subprocess::Result Launch(const std::string& version) {
    return RunHost(home_, Run(), VersionMessage(version));
  }

  std::string VersionFolder(const std::string& version) const {
    return home_.CacheFolder() + "/binary/" + version;
  }
  std::string BinaryPath(const std::string& version) const {
    return VersionFolder(version) + "/corvadesk-" + storage_->DigestOf(version).substr(0, 10) +
           ".exe";
  }
  std::vector<std::string> FolderEntries(const std::string& version) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(VersionFolder(version), ec))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The sample client, published and already in the cache, executable as a download leaves it.
  void PublishAndCache(const std::string& version) {
    storage_->PublishFile(version, Host().sample_client);
    fs::create_directories(VersionFolder(version));
    fs::copy_file(Host().sample_client, BinaryPath(version));
    fs::permissions(BinaryPath(version), fs::perms::owner_all, fs::perm_options::replace);
  }
  // Log lines from `from` on that hold this level and message.
  int CountLog(const std::string& level, const std::string& message, size_t from = 0) const {
    auto lines = ReadLines(home_.LogFile());
    int n = 0;
    for (size_t i = from; i < lines.size(); ++i)
      if (lines[i].find(" level=" + level + " msg=\"" + message) != std::string::npos) ++n;
    return n;
  }
  static void ExpectFailure(const Subprocess::Result& result, int status, const char* name) {
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, status) << result.err;
    auto frames = Frames(result.out);
    ASSERT_EQ(frames.size(), 1u) << result.out;
    EXPECT_EQ(frames[0], FinalMessage(name));
  }

  TestHome home_;
};

// How one launch under the racer ended.
enum class Outcome { kVerifiedClient, kRefused, kOtherProgram };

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
  // On Linux the racer is a thread of this suite; under Wine a Windows program, so that the
  // renames meet Windows' sharing rules as an attacker's would.
  std::atomic<bool> stop{false};
  std::atomic<long> replaced{0};
  std::thread linux_racer;
  std::optional<Subprocess> wine_racer;
  if (Host().wine) {
    wine_racer.emplace(Subprocess::Start(
        {{"wine", Host().tools_dir + "/swap_racer.exe", WinePath(BinaryPath(v)),
          WinePath(genuine), WinePath(impostor), WinePath(stop_file),
          std::to_string(milliseconds(race_time).count())},
         {{"WINEPREFIX", Host().wine_prefix},
          {"WINEDEBUG", "-all"},
          {"WINEDLLOVERRIDES", "mscoree,mshtml="}}}));
  } else {
    linux_racer = std::thread([&] {
      const std::string link = staging + "/racer";
      auto deadline = std::chrono::steady_clock::now() + race_time;
      for (unsigned turn = 0; !stop && std::chrono::steady_clock::now() < deadline; ++turn) {
        ::unlink(link.c_str());
        if (::link(turn % 2 ? impostor.c_str() : genuine.c_str(), link.c_str()) != 0) break;
        if (::rename(link.c_str(), BinaryPath(v).c_str()) == 0) ++replaced;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
  }

  int counts[3] = {0, 0, 0};
  const std::string reply = R"({"version":")" + v + "\"}";
  for (int i = 0; i < kLaunches; ++i) {
    Subprocess host = StartHost(home_, Run());
    host.Write(VersionMessage(v));
    std::optional<std::string> frame = ReadFrame(host, seconds(60));
    host.CloseStdin();
    auto result = host.Wait(seconds(60));
    ASSERT_FALSE(result.timed_out);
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
  stop = true;
  if (linux_racer.joinable()) linux_racer.join();
  std::string racer_report;
  if (wine_racer) {
    WriteFile(stop_file, "");
    auto racer = wine_racer->Wait(seconds(30));
    EXPECT_EQ(racer.status, 0) << racer.err;
    racer_report = racer.out;
    if (!racer_report.empty() && racer_report.back() == '\n') racer_report.pop_back();
  }
  std::printf("[ figures  ] %d launches: %d verified client, %d refused, %d other program; %s\n",
              kLaunches, counts[0], counts[1], counts[2],
              Host().wine ? racer_report.c_str()
                          : ("replaced=" + std::to_string(replaced.load())).c_str());
  EXPECT_EQ(counts[static_cast<int>(Outcome::kOtherProgram)], 0);
  EXPECT_GT(counts[static_cast<int>(Outcome::kVerifiedClient)], 0);
}

}  // namespace
}  // namespace e2e
