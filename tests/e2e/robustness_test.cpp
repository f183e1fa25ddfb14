// Faults on the road of a launch: a full disk, a read-only or occupied cache, a run killed in the
// middle of a download, many launches at once, servers with certificates that must be refused.
// Each test records the fault it makes and what it checks, for docs/robustness.md.
#include "tests/support/robustness.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "client/helper/bugsnag/crashwatch.h"
#include "tests/immutable.h"
#include "tests/support/https_server.h"
#include "tests/support/loopback.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string kVersionResponsePrefix = R"({"version":")";

// The sample client, so that a launch that gets past the update also starts it; `padding`
// bytes appended (an executable runs the same with data after its end).
std::string ClientBytes(size_t padding = 0) {
  std::string bytes = ReadFile(Host().sample_client);
  bytes.append(padding, '\0');
  return bytes;
}

class Robustness : public LoopbackStorageTest {
 protected:
  Subprocess::Result Launch(const std::string& version) {
    return RunHost(home_, {BrowserLaunchArgs(), route_->Env()}, VersionMessage(version));
  }
  std::string VersionFolder(const std::string& version) const {
    return home_.CacheFolder() + "/binary/" + version;
  }
  std::string BinaryPath(const std::string& version) const {
    return VersionFolder(version) + "/corvadesk-" + storage_->DigestOf(version).substr(0, 10) +
           ".exe";
  }
  // Names in the version folder other than the binary itself: temporary files.
  std::vector<std::string> Leftovers(const std::string& version) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(VersionFolder(version), ec)) {
      if (entry.path().string() != BinaryPath(version))
        names.push_back(entry.path().filename().string());
    }
    return names;
  }
  static void ExpectCode(const Subprocess::Result& result, int status, const std::string& name) {
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, status) << result.err;
    auto frames = Frames(result.out);
    ASSERT_EQ(frames.size(), 1u) << result.out;
    EXPECT_EQ(frames[0], FinalMessage(name));
  }
  // The run got past the update and the client binary answered the version message.
  static void ExpectClientAnswered(const Subprocess::Result& result) {
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0) << result.err;
    for (const auto& frame : Frames(result.out))
      EXPECT_EQ(frame.rfind(kVersionResponsePrefix, 0), 0u) << frame;
  }

  TestHome home_;
};

using testing_support::Immutable;

TEST_F(Robustness, FullDiskWhileDownloading) {
  RecordFault("disk full in the middle of the download (1 MiB home folder, 6 MiB binary)",
              "CannotWriteBinary after five tries, final message, nothing at the binary path, no "
              "temporary file left");
  if (Host().wine) GTEST_SKIP() << "The Wine prefix's disk cannot be made small.";
  if (mount("tmpfs", home_.path().c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0)
    GTEST_SKIP() << "cannot mount a small file system here";
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{home_.path()};
  const std::string v = "9.1.0";
  storage_->Publish(v, ClientBytes(6 << 20));
  auto result = Launch(v);
  ExpectCode(result, 11, "CannotWriteBinary");
  EXPECT_FALSE(fs::exists(BinaryPath(v)));
  EXPECT_EQ(Leftovers(v), std::vector<std::string>{});
  EXPECT_EQ(storage_->Count("GET", v), 5);
}

TEST_F(Robustness, FileSizeLimitBelowTheClientsSize) {
  RecordFault("a file-size limit (RLIMIT_FSIZE, 1 MiB) below the client's size (6 MiB)",
              "a write error, not SIGXFSZ: CannotWriteBinary after five tries, final message, no "
              "temporary file left");
  if (Host().wine) GTEST_SKIP() << "the limit's signal is the Linux build's to handle";
  const std::string v = "9.1.1";
  storage_->Publish(v, ClientBytes(6 << 20));
  Subprocess::Options command = HostCommand(home_, {BrowserLaunchArgs(), route_->Env()});
  command.argv.insert(command.argv.begin(), {"prlimit", "--fsize=1048576", "--"});
  auto result = RunCommand(command, VersionMessage(v));
  ExpectCode(result, 11, "CannotWriteBinary");
  EXPECT_NE(result.err.find("Cannot write " + VersionFolder(v)), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(BinaryPath(v)));
  EXPECT_EQ(Leftovers(v), std::vector<std::string>{});
  EXPECT_EQ(storage_->Count("GET", v), 5);
}

TEST_F(Robustness, ShortMemoryWhileTheCachedBinaryIsHashed) {
  RecordFault("short memory (RLIMIT_AS, 30 MiB) while the cached binary (6 MiB) is hashed",
              "the early look ends, not the process: a status of its own and the final message, "
              "no SIGABRT");
  if (Host().wine) GTEST_SKIP() << "the limit is the Linux build's";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than any such limit";
#endif
  const std::string v = "9.1.2";
  storage_->Publish(v, ClientBytes(6 << 20));
  ExpectClientAnswered(Launch(v));
  Subprocess::Options command = HostCommand(home_, {BrowserLaunchArgs(), route_->Env()});
  command.argv.insert(command.argv.begin(), {"prlimit", "--as=" + std::to_string(30 << 20), "--"});
  auto result = RunCommand(command, VersionMessage(v));
  // What short memory stops next (the request's library, the request) is the run's to say: any
  // of its codes, with its final message.
  ASSERT_FALSE(result.timed_out);
  EXPECT_GT(result.status, 0) << result.err;
  EXPECT_LT(result.status, 128) << result.err;
  auto frames = Frames(result.out);
  ASSERT_EQ(frames.size(), 1u) << result.out << result.err;
  EXPECT_EQ(frames[0].rfind(R"({"bootstrapError":")", 0), 0u) << frames[0];
  EXPECT_EQ(ReadFile(BinaryPath(v)), ClientBytes(6 << 20));
}

TEST_F(Robustness, ReadOnlyCacheFolder) {
  RecordFault("cache folder that cannot be written (immutable)",
              "CannotOpenBinaryForWriting before any request, final message");
  // A first run makes the cache and log folders (and stops at the handshake); then the cache
  // folder is locked.
  ASSERT_EQ(RunHost(home_, {BrowserLaunchArgs()}, Frame("{}")).status, 2);
  Immutable lock(home_.CacheFolder());
  if (!lock.ok()) GTEST_SKIP() << "chattr is not available here";
  const std::string v = "9.2.0";
  storage_->Publish(v, ClientBytes());
  auto result = Launch(v);
  ExpectCode(result, 8, "CannotOpenBinaryForWriting");
  EXPECT_EQ(storage_->Count("HEAD", v), 0);
}

TEST_F(Robustness, BinaryPathOccupiedByAFolder) {
  RecordFault("a folder where the client binary should be",
              "BinaryHashDoesNotMatch, the folder left as it was, nothing started, no temporary "
              "file left");
  const std::string v = "9.3.0";
  storage_->Publish(v, ClientBytes());
  fs::create_directories(BinaryPath(v) + "/inside");
  auto result = Launch(v);
  ExpectCode(result, 10, "BinaryHashDoesNotMatch");
  EXPECT_TRUE(fs::is_directory(BinaryPath(v) + "/inside"));
  EXPECT_EQ(Leftovers(v), std::vector<std::string>{});
}

TEST_F(Robustness, KilledInTheMiddleOfADownload) {
  RecordFault("the program killed in the middle of a download",
              "the binary path never holds a partial file; the next launch downloads, verifies and "
              "starts the client");
  const std::string v = "9.4.0";
  storage_->Publish(v, ClientBytes(8 << 20));
  storage_->SetRate(v, 1 << 20);
  HostRun run{BrowserLaunchArgs(), route_->Env()};
  // Unwatched, as a watched copy runs: the process that downloads is then the one killed.
  run.env[bugsnag::kWatchMarker] = "robustness test";
  Subprocess host = StartHost(home_, run);
  host.Write(VersionMessage(v));
  // Wait until the temporary file has some of the body, then kill the program.
  auto deadline = std::chrono::steady_clock::now() + seconds(60);
  bool partial = false;
  while (!partial && std::chrono::steady_clock::now() < deadline) {
    for (const auto& name : Leftovers(v)) {
      std::error_code ec;
      if (fs::file_size(VersionFolder(v) + "/" + name, ec) > 0 && !ec) partial = true;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  ASSERT_TRUE(partial) << "no download in progress was seen";
  host.Kill();
  host.Wait(seconds(30));
  EXPECT_FALSE(fs::exists(BinaryPath(v)));

  storage_->SetRate(v, 0);
  auto next = Launch(v);
  ExpectClientAnswered(next);
  EXPECT_EQ(ReadFile(BinaryPath(v)), ClientBytes(8 << 20));
}

TEST_F(Robustness, SixteenLaunchesAtOnceForOneVersion) {
  RecordFault("16 launches at once for one version, against a slow server",
              "every launch starts the verified client; no temporary file left");
  const std::string v = "9.5.0";
  storage_->Publish(v, ClientBytes(2 << 20));
  storage_->SetRate(v, 8 << 20);
  constexpr int kLaunches = 16;
  std::vector<Subprocess::Result> results(kLaunches);
  std::vector<std::unique_ptr<TestHome>> unused;
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < kLaunches; ++i) threads.emplace_back([&, i] { results[i] = Launch(v); });
    for (auto& t : threads) t.join();
  }
  for (const auto& result : results) ExpectClientAnswered(result);
  EXPECT_EQ(ReadFile(BinaryPath(v)), ClientBytes(2 << 20));
  EXPECT_EQ(Leftovers(v), std::vector<std::string>{});
}

// A storage endpoint whose certificate must be refused, reached under the real host name.
struct CertCase {
  const char* name;
  const char* fault;
  ServerCert (*make)();
};

class RefusedCertificate : public testing::TestWithParam<CertCase> {};

TEST_P(RefusedCertificate, EndsWithoutADownload) {
  RecordFault(GetParam().fault, "CannotDownloadBinary after the HEAD, no request served");
  static const std::vector<std::string> names = ServedHostNames();
  ServerCert cert = GetParam().make();
  HttpsServer::Options options;
  options.cert = &cert;
  FakeStorage storage(options);
  ConnectProxy proxy(storage.port());
  ProxyRoute route(proxy);
  TestHome home;
  storage.Publish("9.6.0", ClientBytes());
  auto result = RunHost(home, {BrowserLaunchArgs(), route.Env()}, VersionMessage("9.6.0"));
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 6) << result.err;
  EXPECT_EQ(Frames(result.out), std::vector<std::string>{FinalMessage("CannotDownloadBinary")});
  EXPECT_EQ(storage.Count("HEAD") + storage.Count("GET"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Robustness, RefusedCertificate,
    testing::Values(CertCase{"Expired", "server certificate of the trusted CA, expired yesterday",
                             [] {
                               return SuiteCa().Issue(ServedHostNames(),
                                                      TestCa::Validity::kExpired);
                             }},
                    CertCase{"SelfSigned", "server certificate from a CA that nobody trusts",
                             [] { return TestCa::Create("stranger")->Issue(ServedHostNames()); }},
                    CertCase{"OtherHost", "server certificate of the trusted CA for another host",
                             [] { return SuiteCa().Issue({"other.example"}); }}),
    [](const testing::TestParamInfo<CertCase>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
