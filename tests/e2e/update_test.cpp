// A browser launch through the client binary update: the program asks the fake storage endpoint
// (reached under the real host name through the proxy) for the digest, downloads, verifies and
// places the binary, or ends with the code of what went wrong.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "bootstrap/config.h"
#include "client/helper/bugsnag/crashwatch.h"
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
using Clock = std::chrono::steady_clock;
using DigestHeader = FakeStorage::DigestHeader;
using Body = FakeStorage::Body;

// What the endpoint publishes: the sample client of the build under test, so that a launch
// that gets past the update can also start it.
const std::string& ClientBytes() {
  static const std::string bytes = [] {
    std::string content = Host().sample_client.empty() ? "" : ReadFile(Host().sample_client);
    return content.empty() ? std::string(512 * 1024, 'c') : content;
  }();
  return bytes;
}

// The fake endpoint and the proxy live for the whole suite, and so do the proxy settings (under
// Wine they are registry writes); each test uses versions of its own.
class Update : public CacheFolderTest {
 protected:
  Subprocess::Result Launch(const std::string& version, const EnvChanges& env = {}) {
    HostRun run{BrowserLaunchArgs(), route_->Env()};
    for (const auto& [name, value] : env) run.env[name] = value;
    return RunHost(home_, run, VersionMessage(version));
  }

  // The program's URL for a version, as it logs it.
  static std::string Url(const std::string& version) { return FakeStorage::RealUrl(version); }
};

TEST_F(Update, DownloadsVerifiesPlacesAndThenCostsOneHead) {
  const std::string v = "1.0.0";
  storage_->Publish(v, ClientBytes());
  auto first = Launch(v);
  ExpectSuccess(first);
  EXPECT_EQ(ReadFile(BinaryPath(v)), ClientBytes());
  EXPECT_EQ(FolderEntries(v), std::vector<std::string>{BinaryName(v)});
  EXPECT_EQ(storage_->Count("HEAD", v), 1);
  EXPECT_EQ(storage_->Count("GET", v), 1);
  EXPECT_GE(proxy_->Count(std::string(config::kStorageHost) + ":443"), 2);
  EXPECT_EQ(CountLog("info", "Getting binary\""), 1);
  EXPECT_EQ(CountLog("info", "Downloaded: " + Url(v) + "\""), 1);
  if (!Host().wine) {
    struct stat st {};
    ASSERT_EQ(stat(BinaryPath(v).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(VersionFolder(v).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }

  // The same version again: the file is there with the published digest.
  size_t from = LogSize();
  ExpectSuccess(Launch(v));
  EXPECT_EQ(storage_->Count("HEAD", v), 2);
  EXPECT_EQ(storage_->Count("GET", v), 1);
  EXPECT_EQ(CountLog("info", "Getting binary\"", from), 0);
}

// A version with characters that would end or split a URL path segment, or that an encoding
// of the whole path would confuse, is one percent-encoded segment of the URL: the fake decodes
// the request's path one segment at a time, so a version sent otherwise is not found.
TEST_F(Update, AVersionOfAnyCharactersIsOneEncodedSegmentOfTheUrl) {
  const std::string v = "2.0+b x%2F#\xc3\xa9;~";
  const std::string url = std::string("https://") + config::kStorageHost + "/tav-resources/" +
                          config::kEnvironment + "/2.0%2Bb%20x%252F%23%C3%A9%3B~" +
                          "/binary/windows-386/corvadesk.exe";
  storage_->Publish(v, ClientBytes());
  ExpectSuccess(Launch(v));
  EXPECT_EQ(storage_->Count("HEAD", v), 1);
  EXPECT_EQ(storage_->Count("GET", v), 1);
  EXPECT_EQ(CountLog("info", "Downloaded: " + url + "\""), 1);
  EXPECT_EQ(ReadFile(BinaryPath(v)), ClientBytes());
}

// The download is hashed as it is written, and the file placed starts without being read again
// (the program holds it from its writing to its start): over the whole launch the process reads
// much less than the download, where reading it back and hashing the placed file read it twice.
// /proc counts the bytes that the process read from files (its sockets are read with recv,
// which it does not count).
TEST_F(Update, ADownloadIsNeverReadBackBeforeItStarts) {
  const std::string v = "read-once";
  // The sample client with 64 MiB behind it still starts, as either kind of program.
  const std::string bytes = ClientBytes() + std::string(64 << 20, 'z');
  storage_->Publish(v, bytes);
  HostRun run{BrowserLaunchArgs(), route_->Env()};
  run.env[bugsnag::kWatchMarker] = "update test";  // The launch is then this very process.
  Subprocess host = StartHost(home_, run);
  ASSERT_TRUE(host.Write(VersionMessage(v)));
  // The child's answer: the launch is in the relay, past the download and the start.
  ASSERT_EQ(ReadFrame(host, std::chrono::seconds(120)), R"({"version":"read-once"})");
  const long read = ProcField(host.pid(), "io", "rchar");
  host.CloseStdin();
  EXPECT_EQ(host.Wait(std::chrono::seconds(60)).status, 0);
  EXPECT_EQ(ReadFile(BinaryPath(v)), bytes);
  ASSERT_GT(read, 0);
  EXPECT_LT(static_cast<double>(read), 0.5 * static_cast<double>(bytes.size()))
      << "bytes read by a launch that downloaded " << bytes.size();
}

// Once the version folder is held, the run works in it whatever its path names later: swapped
// for another folder while the HEAD request waits for its reply, the download is written,
// placed and started in the folder held, and the one now at the path is never touched. (Under
// Wine the folders are held by the Windows side, which the swap from the Unix side ignores.)
TEST_F(Update, TheHeldVersionFolderIsWorkedInAfterItsPathIsSwapped) {
  if (Host().wine) GTEST_SKIP() << "the Windows build holds its folders against Windows' renames";
  const std::string v = "swapped-after-hold";
  storage_->Publish(v, ClientBytes());
  const std::string held = VersionFolder(v) + "-held";
  std::atomic<bool> swapped = false;
  FakeStorage::HeadReply head;
  head.before_reply = [&] {
    std::error_code ec;
    fs::rename(VersionFolder(v), held, ec);
    swapped = !ec && fs::create_directory(VersionFolder(v), ec);
    fs::permissions(VersionFolder(v), fs::perms::owner_all, ec);
  };
  storage_->SetHead(v, head);
  ExpectSuccess(Launch(v));
  ASSERT_TRUE(swapped);
  EXPECT_EQ(ReadFile(held + "/" + BinaryName(v)), ClientBytes());
  EXPECT_EQ(FolderEntries(v), std::vector<std::string>{});
  EXPECT_EQ(storage_->Count("GET", v), 1);
}

TEST_F(Update, UpperCaseDigestMatchesTheLowerCaseFile) {
  const std::string v = "1.0.1";
  storage_->Publish(v, ClientBytes());
  storage_->SetHead(v, {.digest = DigestHeader::kUpperCase});
  WriteFile(BinaryPath(v), ClientBytes());
  // Kept as it is, and then started by the relay: executable, as a download would leave it.
  fs::permissions(BinaryPath(v), fs::perms::owner_all, fs::perm_options::add);
  ExpectSuccess(Launch(v));
  EXPECT_EQ(storage_->Count("GET", v), 0);
  EXPECT_EQ(FolderEntries(v), std::vector<std::string>{BinaryName(v)});
}

TEST_F(Update, AFileWithAnotherDigestIsReplacedByTheVerifiedDownload) {
  const std::string v = "1.0.2";
  storage_->Publish(v, ClientBytes());
  WriteFile(BinaryPath(v), "an older, broken copy");
  ExpectSuccess(Launch(v));
  EXPECT_EQ(storage_->Count("GET", v), 1);
  EXPECT_EQ(ReadFile(BinaryPath(v)), ClientBytes());
  EXPECT_EQ(FolderEntries(v), std::vector<std::string>{BinaryName(v)});
}

// What the HEAD request meets, and how the run ends: never a GET, never a file.
struct HeadCase {
  const char* name;
  FakeStorage::HeadReply reply;
  int redirects;
  int heads;  // HEAD requests that reach the server.
  int status;
  const char* code;
  std::string log;  // The error line's message, {url} standing for the request's URL.
  friend void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }
};

class UpdateHead : public Update, public testing::WithParamInterface<HeadCase> {};

TEST_P(UpdateHead, EndsWithItsCodeWithoutAGet) {
  const HeadCase& c = GetParam();
  RecordFault(std::string("storage answers the HEAD: ") + c.name,
              std::string("code ") + c.code + ", no GET, final message");
  const std::string v = std::string("2.0.0-") + c.name;
  storage_->Publish(v, ClientBytes());
  storage_->SetHead(v, c.reply);
  storage_->SetRedirects(v, c.redirects);
  auto result = Launch(v);
  ExpectFailure(result, c.status, c.code);
  EXPECT_EQ(storage_->Count("GET", v), 0);
  EXPECT_EQ(storage_->Count("HEAD", v), c.heads);  // No retry.
  EXPECT_EQ(FolderEntries(v), std::vector<std::string>{});
  std::string log = c.log;
  log.replace(log.find("{url}"), 5, Url(v));
  EXPECT_EQ(CountLog("error", log), 1) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UpdateHead,
    testing::Values(HeadCase{"NotFound",
                             {.status = 404},
                             0,
                             1,
                             5,
                             "BinaryNotAvailable",
                             "HEAD request on {url} returned 404\""},
                    HeadCase{"Unavailable",
                             {.status = 503},
                             0,
                             1,
                             4,
                             "TemporaryDownloadError",
                             "HEAD request on {url} returned 503\""},
                    HeadCase{"NoContent",
                             {.status = 204},
                             0,
                             1,
                             6,
                             "CannotDownloadBinary",
                             "HEAD request on {url} returned 204\""},
                    HeadCase{"DigestTwice",
                             {.digest = DigestHeader::kTwice},
                             0,
                             1,
                             9,
                             "MissingBinaryHash",
                             "Hash header missing on {url}\""},
                    HeadCase{"DigestMissing",
                             {.digest = DigestHeader::kMissing},
                             0,
                             1,
                             9,
                             "MissingBinaryHash",
                             "Hash header missing on {url}\""},
                    HeadCase{"DigestEmpty",
                             {.digest = DigestHeader::kEmpty},
                             0,
                             1,
                             9,
                             "MissingBinaryHash",
                             "Hash header empty on {url}\""},
                    HeadCase{"DigestTooShort",
                             {.digest = DigestHeader::kCustom, .custom_digest = "3fa9c2e1"},
                             0,
                             1,
                             9,
                             "MissingBinaryHash",
                             "Hash header cannot name a file on {url}\""},
                    HeadCase{
                        "DigestNotHex",
                        {.digest = DigestHeader::kCustom, .custom_digest = "..\\..\\..\\x.exe0000"},
                        0,
                        1,
                        9,
                        "MissingBinaryHash",
                        "Hash header cannot name a file on {url}\""},
                    HeadCase{"RedirectLoop",
                             {},
                             11,
                             11,
                             6,
                             "CannotDownloadBinary",
                             "HEAD request failed on {url}\""}),
    [](const testing::TestParamInfo<HeadCase>& info) { return info.param.name; });

TEST_F(Update, TenRedirectsAndAHeaderNameInAnyCaseAreFine) {
  const std::string v = "2.1.0";
  storage_->Publish(v, ClientBytes());
  storage_->SetHead(v, {.header_name = "x-goog-meta-hash-sha256"});
  storage_->SetRedirects(v, 10);
  ExpectSuccess(Launch(v));
  EXPECT_EQ(ReadFile(BinaryPath(v)), ClientBytes());
}

// Each URL of a request takes its own route: the storage host's goes through the proxy, and a
// redirect from there to a loopback host goes direct (the suite's proxy would refuse a tunnel
// to the server's own port), the HEAD's and the GET's alike.
TEST_F(Update, ARedirectTakesTheRouteOfTheUrlItLeadsTo) {
  const std::string v = "2.1.1";
  storage_->Publish(v, ClientBytes());
  storage_->SetRedirects(v, 1, FakeStorage::Redirect::kToLoopback);
  const std::string storage_host = std::string(config::kStorageHost) + ":443";
  const int tunnels = proxy_->Count(storage_host);
  ExpectSuccess(Launch(v));
  EXPECT_EQ(ReadFile(BinaryPath(v)), ClientBytes());
  EXPECT_EQ(storage_->Count("HEAD", v), 2);
  EXPECT_EQ(storage_->Count("GET", v), 2);
  EXPECT_EQ(proxy_->Count(storage_host) - tunnels, 2);  // The HEAD's first hop and the GET's.
}

TEST_F(Update, ServersWithoutTheRightCertificateGetNoRequest) {
  auto other_ca = TestCa::Create("untrusted CA");
  ServerCert untrusted = other_ca->Issue(ServedHostNames());
  ServerCert other_host = SuiteCa().Issue({"other.example"});
  for (const ServerCert* cert : {&untrusted, &other_host}) {
    FakeStorage impostor({.cert = cert});
    const std::string v = "2.2.0";
    impostor.Publish(v, ClientBytes());
    proxy_->Route(config::kStorageHost, impostor.port());
    auto result = Launch(v);
    proxy_->Route(config::kStorageHost, storage_->port());
    ExpectFailure(result, 6, "CannotDownloadBinary");
    EXPECT_EQ(impostor.Count("HEAD") + impostor.Count("GET"), 0);
    EXPECT_EQ(CountLog("error", "HEAD request failed on " + Url(v) + "\""),
              cert == &untrusted ? 1 : 2);
  }
}

TEST_F(Update, AGetThatAlwaysFailsIsTriedFiveTimesWithPauses) {
  RecordFault("storage answers 503 to every GET",
              "five tries with pauses, TemporaryDownloadError, binary path untouched");
  const std::string v = "3.0.0";
  storage_->Publish(v, ClientBytes());
  storage_->SetGets(v, {{.status = 503}});
  auto start = Clock::now();
  auto result = Launch(v);
  auto elapsed = Clock::now() - start;
  ExpectFailure(result, 4, "TemporaryDownloadError");
  EXPECT_EQ(storage_->Count("GET", v), 5);
  EXPECT_EQ(CountLog("error", "GET request on " + Url(v) + " returned 503\""), 5);
  EXPECT_GE(elapsed, milliseconds(5 * 500));  // A pause after every failed try, the fifth too.
  EXPECT_EQ(FolderEntries(v), std::vector<std::string>{});
}

TEST_F(Update, OnlyTheFifthTrysOutcomeIsReturned) {
  const std::string v = "3.0.1";
  storage_->Publish(v, ClientBytes());
  // The fifth try gets no response at all (its redirects never end).
  storage_->SetGets(v, {{.status = 503},
                        {.redirect_loop = true},
                        {.status = 404},
                        {.status = 503},
                        {.redirect_loop = true}});
  auto result = Launch(v);
  ExpectFailure(result, 6, "CannotDownloadBinary");
  EXPECT_EQ(CountLog("error", "GET request on " + Url(v) + " returned 503\""), 2);
  EXPECT_EQ(CountLog("error", "GET request on " + Url(v) + " returned 404\""), 1);
  EXPECT_EQ(CountLog("error", "GET request failed on " + Url(v) + "\""), 2);
  EXPECT_EQ(FolderEntries(v), std::vector<std::string>{});
}

TEST_F(Update, ADigestThatNeverMatchesLeavesTheOldFileAndNoTemporaryFile) {
  RecordFault("storage serves a body that does not match its digest",
              "five tries, BinaryHashDoesNotMatch, the old file kept, no temporary file");
  const std::string v = "3.1.0";
  storage_->Publish(v, ClientBytes());
  storage_->SetGets(v, {{.body = Body::kWrong}});
  WriteFile(BinaryPath(v), "old");
  auto result = Launch(v);
  ExpectFailure(result, 10, "BinaryHashDoesNotMatch");
  EXPECT_EQ(storage_->Count("GET", v), 5);
  EXPECT_EQ(CountLog("info", "Downloaded: " + Url(v) + "\""), 5);
  EXPECT_EQ(ReadFile(BinaryPath(v)), "old");
  EXPECT_EQ(FolderEntries(v), std::vector<std::string>{BinaryName(v)});
}

TEST_F(Update, SuccessOnTheThirdTryAfterAFailedStatusAndACutBody) {
  RecordFault("storage closes in the middle of a body, then recovers",
              "the cut body is not used; a later try is verified and placed");
  const std::string v = "3.2.0";
  storage_->Publish(v, ClientBytes());
  storage_->SetGets(v, {{.status = 500}, {.body = Body::kCutShort}, {}});
  auto start = Clock::now();
  auto result = Launch(v);
  auto elapsed = Clock::now() - start;
  ExpectSuccess(result);
  EXPECT_EQ(storage_->Count("GET", v), 3);
  EXPECT_GE(elapsed, milliseconds(2 * 500));
  EXPECT_EQ(ReadFile(BinaryPath(v)), ClientBytes());
  EXPECT_EQ(FolderEntries(v), std::vector<std::string>{BinaryName(v)});
  EXPECT_EQ(CountLog("error", "GET request on " + Url(v) + " returned 500\""), 1);
  EXPECT_EQ(CountLog("error", "Cannot write binary "), 1);
  // The cut body's temporary file, named on standard error.
  std::string binary_as_program_sees_it =
      Host().wine ? "corvadesk-" + storage_->DigestOf(v).substr(0, 10) + ".exe" : BinaryPath(v);
  size_t at = result.err.find("Cannot write ");
  ASSERT_NE(at, std::string::npos) << result.err;
  EXPECT_NE(result.err.find(binary_as_program_sees_it, at), std::string::npos) << result.err;
}

TEST_F(Update, VersionsThatAreNotOneFolderAreRefusedBeforeAnything) {
  int requests = storage_->Count("HEAD") + storage_->Count("GET");
  for (const char* version : {"..", "a/b", "a\\b", "..\\..\\x", "c:x"}) {
    SCOPED_TRACE(version);
    auto result = Launch(version);
    ExpectFailure(result, 5, "BinaryNotAvailable");
  }
  EXPECT_EQ(storage_->Count("HEAD") + storage_->Count("GET"), requests);
  EXPECT_FALSE(fs::exists(home_.CacheFolder() + "/binary"));
}

TEST_F(Update, AVersionFolderThatCannotBeMadeEndsWithCode8) {
  const std::string v = "4.0.0";
  storage_->Publish(v, ClientBytes());
  WriteFile(home_.CacheFolder() + "/binary", "a file in the way");
  auto result = Launch(v);
  ExpectFailure(result, 8, "CannotOpenBinaryForWriting");
  EXPECT_EQ(CountLog("error", "Cannot create folder "), 1);
  // The log's alone: only a link on the way is said on standard error too.
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(storage_->Count("HEAD", v), 0);
}

TEST_F(Update, ProcessesAtOnceNeverSeeAPartialBinary) {
  const std::string v = "5.0.0";
  storage_->Publish(v, ClientBytes());
  // Slow enough that the downloads overlap for a second or two.
  storage_->SetRate(v, ClientBytes().size() / 2);
  const std::string digest = storage_->DigestOf(v);
  std::vector<Subprocess> runs;
  for (int i = 0; i < 4; ++i) {
    HostRun run{BrowserLaunchArgs(), route_->Env()};
    runs.push_back(StartHost(home_, run));
    runs.back().Write(VersionMessage(v));
    runs.back().CloseStdin();
  }
  std::atomic<bool> done{false};
  std::atomic<int> partial{0}, complete{0};
  auto look = [&] {
    std::string content = ReadFile(BinaryPath(v));
    if (!content.empty()) (Sha256Hex(content) == digest ? complete : partial)++;
  };
  std::thread watcher([&] {
    while (!done) {
      look();
      std::this_thread::sleep_for(milliseconds(20));
    }
  });
  for (auto& run : runs) ExpectSuccess(run.Wait(std::chrono::seconds(120)));
  done = true;
  watcher.join();
  // The last download may be placed and used within one look's pause: look once more.
  look();
  EXPECT_EQ(partial, 0);
  EXPECT_GT(complete, 0);
  EXPECT_GE(storage_->Count("GET", v), 2);
  EXPECT_EQ(FolderEntries(v), std::vector<std::string>{BinaryName(v)});
}

// The GET is judged by its own framing: its Content-Length, whatever the HEAD announced, and
// the HEAD's length only for a body that names none. A try whose body failed is still placed
// when what it wrote has the published digest (the framing error stays in the log), and never
// when it has another; a successful run logs no error.
TEST_F(Update, TheGetIsJudgedByItsOwnLength) {
  RecordFault(
      "the HEAD announces another length than the GET's own, the GET brings 8 bytes "
      "more than the object, or the GET announces 100 bytes more than the whole object it sends",
      "the GET's own length decides; a failed body is placed only when its digest matches");
  const uint64_t size = ClientBytes().size();
  struct Case {
    const char* version;
    std::optional<uint64_t> head_length;
    Body body;
    int status;  // 0: a successful launch.
    const char* code_name;
    int gets;
    std::string failure;  // The error of the "Cannot write binary" lines, when there are any.
    bool framing_error = false;  // A launch that succeeds with the GET's error in the log.
  };
  for (const Case& c : {
           Case{"6.1.0", 100, Body::kWhole, 0, "", 1, ""},
           Case{"6.1.1", 10000000, Body::kWhole, 0, "", 1, ""},
           Case{"6.1.2", std::nullopt, Body::kExtra, 10, "BinaryHashDoesNotMatch", 5, ""},
           // Cut at the HEAD's length, what was written is the whole object.
           Case{"6.1.3", std::nullopt, Body::kExtraNoLength, 0, "", 1,
                "the body is longer than " + std::to_string(size) + " bytes", true},
           Case{"6.1.4", std::nullopt, Body::kLengthTooLong, 0, "", 1,
                "the connection ended after " + std::to_string(size) + " of " +
                    std::to_string(size + 100) + " bytes",
                true},
           // A failed try whose bytes have another digest is never placed.
           Case{"6.1.5", std::nullopt, Body::kCutShort, 11, "CannotWriteBinary", 5,
                "the connection ended after " + std::to_string(size / 2) + " of " +
                    std::to_string(size) + " bytes"},
       }) {
    SCOPED_TRACE(c.version);
    storage_->Publish(c.version, ClientBytes());
    storage_->SetHead(c.version, {.length = c.head_length});
    storage_->SetGets(c.version, {{.body = c.body}});
    const size_t from = LogSize();
    auto result = Launch(c.version);
    if (c.status == 0) {
      ExpectSuccess(result);
      EXPECT_EQ(ReadFile(BinaryPath(c.version)), ClientBytes());
      EXPECT_EQ(FolderEntries(c.version), std::vector<std::string>{BinaryName(c.version)});
      if (c.framing_error) {
        EXPECT_EQ(CountLog("info",
                           "The download failed, but what was written has the published "
                           "digest: ",
                           from),
                  1);
      } else {
        EXPECT_EQ(CountLog("error", "", from), 0) << ReadFile(home_.LogFile());
        EXPECT_EQ(result.err.find("Cannot write"), std::string::npos) << result.err;
      }
    } else {
      ExpectFailure(result, c.status, c.code_name);
      EXPECT_EQ(FolderEntries(c.version), std::vector<std::string>{});
    }
    EXPECT_EQ(storage_->Count("GET", c.version), c.gets);
    EXPECT_EQ(CountLog("error", "Cannot write binary ", from), c.failure.empty() ? 0 : c.gets);
    if (!c.failure.empty()) {
      EXPECT_NE(ReadFile(home_.LogFile()).find("error=\"" + c.failure + "\""), std::string::npos)
          << ReadFile(home_.LogFile());
    }
  }
}

// The proxy settings of the system (the Internet settings in the Wine prefix's registry) and
// the user's own variables, and how they combine. On Linux the registry's part is played by the
// variables it would write.
struct SettingsCase {
  const char* name;
  std::optional<InternetSettings> settings;  // Under Wine; {proxy} is the proxy's address.
  EnvChanges user_env;                       // Set before the program starts, on both.
  EnvChanges linux_env;                      // What the settings stand for, on Linux only.
  friend void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }
};

class UpdateProxySettings : public testing::TestWithParam<SettingsCase> {};

std::optional<std::string> Fill(std::optional<std::string> text, const std::string& address) {
  if (!text) return text;
  for (size_t at; (at = text->find("{proxy}")) != std::string::npos;) text->replace(at, 7, address);
  return text;
}

TEST_P(UpdateProxySettings, DownloadGoesThroughTheProxyTheyName) {
  const SettingsCase& c = GetParam();
  FakeStorage storage;
  ConnectProxy proxy(storage.port());
  const std::string v = std::string("6.0.0-") + c.name;
  storage.Publish(v, ClientBytes());
  std::optional<InternetSettings> settings = c.settings;
  if (settings) {
    settings->proxy_server = Fill(settings->proxy_server, proxy.Address());
    settings->proxy_override = Fill(settings->proxy_override, proxy.Address());
  }
  EnvChanges env = c.user_env;
  if (!Host().wine)
    for (const auto& [name, value] : c.linux_env) env[name] = value;
  for (auto& [name, value] : env) value = Fill(value, proxy.Address());
  ProxyRoute route(settings, env);
  TestHome home;
  auto result = RunHost(home, {BrowserLaunchArgs(), route.Env()}, VersionMessage(v));
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 0) << result.err << ReadFile(home.LogFile());
  EXPECT_EQ(storage.Count("GET", v), 1);
  EXPECT_EQ(proxy.Count(std::string(config::kStorageHost) + ":443"), 2);
}

const std::string kDead = "127.0.0.1:1";  // Nothing listens there: a proxy that fails at once.

INSTANTIATE_TEST_SUITE_P(
    Table, UpdateProxySettings,
    testing::Values(
        SettingsCase{"OneAddressForAll",
                     InternetSettings{1, "{proxy}", std::nullopt},
                     {},
                     {{"https_proxy", "{proxy}"}}},
        SettingsCase{
            "PerScheme",
            InternetSettings{1, "http=" + kDead + ";https={proxy};ftp=" + kDead, std::nullopt},
            {},
            {{"http_proxy", kDead}, {"https_proxy", "{proxy}"}}},
        SettingsCase{"HttpOnlyServesHttpsToo",
                     InternetSettings{1, "http={proxy}", std::nullopt},
                     {},
                     {{"http_proxy", "{proxy}"}}},
        SettingsCase{"OverrideThatDoesNotMatch",
                     InternetSettings{1, "{proxy}", "other.example;<local>"},
                     {},
                     {{"https_proxy", "{proxy}"}, {"no_proxy", "other.example,<local>"}}},
        SettingsCase{"SettingsReplaceTheUsersVariable",
                     InternetSettings{1, "{proxy}", std::nullopt},
                     {{"HTTPS_PROXY", "http://" + kDead}},
                     {{"HTTPS_PROXY", "{proxy}"}}},
        SettingsCase{"OffLeavesTheUsersVariable",
                     InternetSettings{0, kDead, std::nullopt},
                     {{"HTTPS_PROXY", "http://{proxy}"}},
                     {}},
        SettingsCase{"EmptyServerLeavesTheUsersVariable",
                     InternetSettings{1, "", ""},
                     {{"HTTP_PROXY", "{proxy}"}},
                     {}}),
    [](const testing::TestParamInfo<SettingsCase>& info) { return info.param.name; });

// Files the program may not read or write (as another user than the suite's: see
// other_user.h).
class UpdateAccess : public AsAnotherUser<Update> {
 protected:
  Subprocess::Result LaunchUnprivileged(const std::string& version) {
    return RunCommand(AsProgramUser(HostCommand(home_, {BrowserLaunchArgs(), route_->Env()})),
                      VersionMessage(version));
  }
  // Makes the folder (and its parents in the cache folder) as the program would, owned by it.
  void MakeOwnedFolder(const std::string& path) {
    fs::create_directories(path);
    GiveToProgramUser(home_, path);
  }
};

TEST_F(UpdateAccess, AnUnreadableFileIsReportedAndReplaced) {
  const std::string v = "7.0.0";
  storage_->Publish(v, ClientBytes());
  MakeOwnedFolder(VersionFolder(v));
  WriteFile(BinaryPath(v), ClientBytes());
  fs::permissions(BinaryPath(v), fs::perms::none);
  auto result = LaunchUnprivileged(v);
  ExpectSuccess(result);
  EXPECT_EQ(CountLog("warning", "Cannot open file " + BinaryPath(v) + "\""), 1);
  EXPECT_EQ(storage_->Count("GET", v), 1);
  EXPECT_EQ(ReadFile(BinaryPath(v)), ClientBytes());
}

TEST_F(UpdateAccess, ATemporaryFileThatCannotBeWrittenEndsWithCode8AfterFiveTries) {
  const std::string v = "7.1.0";
  storage_->Publish(v, ClientBytes());
  MakeOwnedFolder(VersionFolder(v));
  fs::permissions(VersionFolder(v), fs::perms::owner_read | fs::perms::owner_exec);
  auto result = LaunchUnprivileged(v);
  fs::permissions(VersionFolder(v), fs::perms::owner_all);
  ExpectFailure(result, 8, "CannotOpenBinaryForWriting");
  EXPECT_EQ(storage_->Count("GET", v), 5);
  EXPECT_EQ(CountLog("error", "Cannot open binary path " + BinaryPath(v)), 5);
  // "Cannot open <temporary path>" once a try, on standard error.
  int lines = 0;
  for (size_t at = 0;
       (at = result.err.find("Cannot open " + BinaryPath(v), at)) != std::string::npos; ++at)
    ++lines;
  EXPECT_EQ(lines, 5) << result.err;
  EXPECT_EQ(FolderEntries(v), std::vector<std::string>{});
}

}  // namespace
}  // namespace e2e
