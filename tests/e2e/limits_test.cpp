// Browser launches against a storage endpoint that never ends what it starts: a body that stalls,
// headers that drip, a body that drips, a body without end, a chunked body cut before its last
// chunk. The build with short HTTP limits (corvadesk-host-short-limits: 2 s of silence, 6 s a
// HEAD, a GET's body at 64 KiB a second over any 3 s, 8 MiB a body; the shipped limits are the
// same code with larger values) ends each at its limit, with the code and lines of a failed
// download, and leaves nothing behind in the version folder; and it lets a body that is slow but
// steady run for as long as it takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "bootstrap/config.h"
#include "tests/support/drip_server.h"
#include "tests/support/host.h"
#include "tests/support/loopback.h"
#include "tests/support/robustness.h"
#include "tests/support/storage_server.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Body = FakeStorage::Body;

// The executable of the same build as the program under test, with the short limits.
std::string ShortLimitsHost() {
  const std::string& host = Host().host;
  return host.substr(0, host.rfind('/') + 1) +
         (Host().wine ? "corvadesk-host-short-limits.exe" : "corvadesk-host-short-limits");
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

struct Endless {
  const char* name;
  const char* fault;
  bool short_limits;
  // Sets the endpoint up for the version; may route the storage host elsewhere.
  std::function<void(FakeStorage&, const std::string& version)> setup;
  bool drip_headers = false;  // The storage host leads to a server that drips its headers.
  int status;                 // The run's exit status.
  const char* code_name;
  int gets;                 // GET requests that reach the endpoint.
  std::string failure;      // The error text of the last failure, as logged and printed.
  const char* log_message;  // The error entry that carries it (before the URL or the path).
  int log_lines;            // How many such entries.
};

void PrintTo(const Endless& c, std::ostream* os) { *os << c.name; }

class Limits : public LoopbackStorageTest, public testing::WithParamInterface<Endless> {
 protected:
  std::string VersionFolder(const std::string& version) const {
    return home_.CacheFolder() + "/binary/" + version;
  }
  std::vector<std::string> FolderEntries(const std::string& version) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(VersionFolder(version), ec))
      names.push_back(entry.path().filename().string());
    return names;
  }
  int CountLog(const std::string& message) const {
    int n = 0;
    for (const auto& line : ReadLines(home_.LogFile()))
      n += line.find(" level=error msg=\"" + message) != std::string::npos;
    return n;
  }

  TestHome home_;
};

TEST_P(Limits, EndsWithTheCodeOfAFailedDownloadAndLeavesNothing) {
  const Endless& c = GetParam();
  RecordFault(c.fault, std::string(c.code_name) + ", no temporary file left");
  const std::string version =
      std::string("9.1.") + std::to_string(std::hash<std::string>()(c.name) % 100000);
  storage_->Publish(version, std::string(300 * 1024, 'b'));
  c.setup(*storage_, version);
  std::optional<DripServer> drip;
  if (c.drip_headers) {
    drip.emplace();
    proxy_->Route(config::kStorageHost, drip->port());
  }

  HostRun run{BrowserLaunchArgs(), route_->Env()};
  Subprocess::Options options = HostCommand(home_, run);
  if (c.short_limits) {
    for (auto& arg : options.argv)
      if (arg == Host().host) arg = ShortLimitsHost();
  }
  const auto start = std::chrono::steady_clock::now();
  auto result = RunCommand(options, VersionMessage(version), seconds(120));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (drip) proxy_->Route(config::kStorageHost, storage_->port());

  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, c.status) << result.err;
  EXPECT_EQ(Frames(result.out), std::vector<std::string>{FinalMessage(c.code_name)});
  EXPECT_EQ(storage_->Count("GET", version), c.gets);
  EXPECT_EQ(CountLog(c.log_message), c.log_lines) << ReadFile(home_.LogFile());
  // The last failure's error, in the log and (for a body) on standard error.
  auto log = ReadLines(home_.LogFile());
  auto last = std::find_if(log.rbegin(), log.rend(), [&](const std::string& line) {
    return line.find(" level=error msg=\"" + std::string(c.log_message)) != std::string::npos;
  });
  ASSERT_NE(last, log.rend());
  EXPECT_NE(last->find("error=\"" + c.failure + "\""), std::string::npos) << *last;
  if (c.status == 11) {
    auto err = Lines(result.err);
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back().rfind("Cannot write ", 0), 0u) << result.err;
    EXPECT_TRUE(EndsWith(err.back(), ": " + c.failure)) << result.err;
  }
  EXPECT_EQ(FolderEntries(version), std::vector<std::string>{});
  // Five tries with their pauses and the limits, and the program's start, with room.
  EXPECT_LT(elapsed, seconds(40));
}

const std::string kSize = std::to_string(300 * 1024);

INSTANTIATE_TEST_SUITE_P(
    Download, Limits,
    testing::Values(
        Endless{"StalledBody", "the fifth GET's body stalls (after four 503s), short limits", true,
                [](FakeStorage& s, const std::string& v) {
                  s.SetGets(v, {{.status = 503},
                                {.status = 503},
                                {.status = 503},
                                {.status = 503},
                                {.body = Body::kStall, .stall_for = milliseconds(30000)}});
                },
                false, 11, "CannotWriteBinary", 5, "no data moved for 2000 ms",
                "Cannot write binary ", 1},
        Endless{"DrippingHeaders", "the HEAD's answer drips its headers, short limits", true,
                [](FakeStorage&, const std::string&) {}, true, 6, "CannotDownloadBinary", 0,
                "no response within 2000 ms", "HEAD request failed on ", 1},
        Endless{"DrippingBody",
                "a GET body that drips a byte every 900 ms (never silent for 2 s), short limits",
                true,
                [](FakeStorage& s, const std::string& v) {
                  s.SetGets(v, {{.body = Body::kDrip, .drip_every = milliseconds(900)}});
                },
                false, 11, "CannotWriteBinary", 5,
                "the body arrived at less than 65536 bytes a second for 3000 ms",
                "Cannot write binary ", 5},
        Endless{
            "EndlessBody", "a GET body without end (chunked), short limits", true,
            [](FakeStorage& s, const std::string& v) { s.SetGets(v, {{.body = Body::kEndless}}); },
            false, 11, "CannotWriteBinary", 5, "the body is longer than " + kSize + " bytes",
            "Cannot write binary ", 5},
        Endless{"EndlessBodyNoLength",
                "a GET body without end, and a HEAD without a length, short limits", true,
                [](FakeStorage& s, const std::string& v) {
                  s.SetHead(v, {.announce_length = false});
                  s.SetGets(v, {{.body = Body::kEndless}});
                },
                false, 11, "CannotWriteBinary", 5, "the body is longer than 8388608 bytes",
                "Cannot write binary ", 5},
        Endless{
            "CutChunkedBody", "a chunked GET body cut before its last chunk", false,
            [](FakeStorage& s, const std::string& v) {
              s.SetGets(v, {{.body = Body::kCutChunked}});
            },
            false, 11, "CannotWriteBinary", 5,
            "the connection ended after " + std::to_string(150 * 1024) + " of " + kSize + " bytes",
            "Cannot write binary ", 5}),
    [](const testing::TestParamInfo<Endless>& info) { return info.param.name; });

class NegativeChunk : public LoopbackStorageTest {
 protected:
  TestHome home_;
};

// The GET's chunked body starts with the size line "-1" and then bytes without end of line (its
// HEAD whole, with the published digest). libcurl refuses the size line; Wine's WinHTTP skips
// the minus, reads a chunk of one byte and then nothing usable. Either way the length check makes
// each try a body error, and the run ends after five with CannotWriteBinary. (A launch against
// a server that sent "-1" was once seen to crash inside Wine's own TLS library, secur32, under
// WinHTTP, where the program has no say; with this body Wine 8.0 does not, and a crash would show
// here as another status.)
TEST_F(NegativeChunk, ALaunchWhoseGetHasAChunkSizeOfMinusOneEndsWithCode11) {
  RecordFault("a chunked GET body whose size line is \"-1\", in a launch",
              "CannotWriteBinary (11) after five tries, each a body error naming the length; no "
              "temporary file left");
  const std::string v = "9.3.0";
  const std::string content(4096, 'c');
  storage_->Publish(v, content);
  DripServer server({.mode = DripServer::Mode::kNegativeChunk,
                     .head_length = content.size(),
                     .head_digest = storage_->DigestOf(v)});
  proxy_->Route(config::kStorageHost, server.port());
  auto result = RunHost(home_, {BrowserLaunchArgs(), route_->Env()}, VersionMessage(v),
                        std::chrono::seconds(120));
  proxy_->Route(config::kStorageHost, storage_->port());
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 11) << result.err;
  EXPECT_EQ(Frames(result.out), std::vector<std::string>{FinalMessage("CannotWriteBinary")});
  const auto err = Lines(result.err);
  ASSERT_FALSE(err.empty());
  EXPECT_TRUE(EndsWith(err.back(), ": the connection ended after " +
                                       std::string(Host().wine ? "1" : "0") + " of 4096 bytes"))
      << result.err;
  std::vector<std::string> left;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(home_.CacheFolder() + "/binary/" + v, ec))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{});
}

class SlowLink : public CacheFolderTest {};

// A GET has no overall limit: a body that keeps well above the rate floor arrives whole however
// long it takes, here longer than the short build's limit for a HEAD. The content is no program
// (the sample clients are too large for the short build's ceiling), so the launch goes past the
// download and its check and ends where the client would start.
TEST_F(SlowLink, ASteadyBodyLongerThanTheHeadsLimitArrivesWhole) {
  RecordFault("a GET body at 400 kB/s for 7.5 s, short limits (6 s a HEAD)",
              "downloaded, verified and placed; no failed try");
  const std::string v = "9.2.0";
  const std::string content(3000000, 's');
  storage_->Publish(v, content);
  storage_->SetRate(v, 400000);
  HostRun run{BrowserLaunchArgs(), route_->Env()};
  Subprocess::Options options = HostCommand(home_, run);
  for (auto& arg : options.argv)
    if (arg == Host().host) arg = ShortLimitsHost();
  auto result = RunCommand(options, VersionMessage(v), seconds(120));
  ExpectFailure(result, 12, "CannotStartCommand");
  EXPECT_EQ(storage_->Count("GET", v), 1);
  EXPECT_EQ(CountLog("info", "Downloaded: " + FakeStorage::RealUrl(v) + "\""), 1);
  EXPECT_EQ(CountLog("error", "Cannot write binary "), 0) << ReadFile(home_.LogFile());
  EXPECT_EQ(ReadFile(BinaryPath(v)), content);
  EXPECT_EQ(FolderEntries(v), std::vector<std::string>{BinaryName(v)});
}

}  // namespace
}  // namespace e2e
