// The HTTPS back end of the build under test (libcurl natively, WinHTTP under Wine) against the
// loopback servers: certificates, proxies, redirects, repeated headers, bodies that fail, and
// its time limits.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bootstrap/config.h"
#include "tests/scoped_env.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/drip_server.h"
#include "tests/support/fetch_probe.h"
#include "tests/support/host.h"
#include "tests/support/loopback.h"
#include "tests/support/network.h"
#include "tests/support/robustness.h"
#include "tests/support/storage_server.h"

namespace e2e {
namespace {

using std::chrono::milliseconds;
using testing_support::ScopedEnv;

const std::string kVersion = "7.7.7";

// Far beyond the limits that these tests set (their error texts name the limit that fired), and
// below the two minutes that the servers would stall or drip without them: a bound that a
// loaded machine cannot miss, which shows only that nothing hung.
const milliseconds kDidNotHang(90000);

std::string Content() {
  std::string content(300 * 1024, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 3);
  return content;
}

class Http : public testing::Test {
 protected:
  void SetUp() override { storage_.Publish(kVersion, Content()); }
  FakeStorage storage_;
};

TEST_F(Http, DirectGetStreamsTheWholeBodyAndSeesEveryHeader) {
  storage_.SetHead(kVersion, {.digest = FakeStorage::DigestHeader::kTwice});
  FetchOutcome out = RunFetchProbe({.url = storage_.LocalUrl(kVersion)});
  ASSERT_FALSE(out.error) << *out.error;
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.url, storage_.LocalUrl(kVersion));
  EXPECT_EQ(out.body_bytes, Content().size());
  EXPECT_EQ(out.body_sha256, Sha256Hex(Content()));
  EXPECT_FALSE(out.body_error);
  EXPECT_EQ(out.HeaderCount("x-goog-meta-hash-sha256"), 2u);
  EXPECT_EQ(out.HeaderCount("Content-Length"), 1u);
}

TEST_F(Http, RealHostNameThroughTheProxyAndEnvironmentProxiesIgnored) {
  ConnectProxy proxy(storage_.port());
  // A proxy named by the environment leads nowhere: the back end must use only the one given.
  // (Wine passes the suite's variables on to the Windows tools.)
  ScopedEnv env({{"https_proxy", "http://127.0.0.1:9"},
                 {"HTTPS_PROXY", "http://127.0.0.1:9"},
                 {"all_proxy", "http://127.0.0.1:9"},
                 {"no_proxy", ""}});
  FetchOutcome out = RunFetchProbe(
      {.method = "HEAD", .url = FakeStorage::RealUrl(kVersion), .proxy = proxy.Url()});
  ASSERT_FALSE(out.error) << *out.error;
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body_bytes, 0u);
  EXPECT_FALSE(out.body_error);  // A HEAD names a length but has no body.
  EXPECT_EQ(proxy.Count(std::string(config::kStorageHost) + ":443"), 1);
  EXPECT_EQ(storage_.Count("HEAD", kVersion), 1);

  FetchOutcome direct = RunFetchProbe({.url = storage_.LocalUrl(kVersion)});
  ASSERT_FALSE(direct.error) << *direct.error;
  EXPECT_EQ(direct.status, 200);
  EXPECT_EQ(proxy.Count(), 1);
}

// Relative Locations, and absolute ones by turns with them, for HEAD and GET: ten are followed,
// with the method kept; at the eleventh the request ends with no response, on both builds
// alike. So does a Location that leads back to itself for ever.
TEST_F(Http, TenRedirectsAreFollowedAndAnEleventhIsAnError) {
  using Redirect = FakeStorage::Redirect;
  for (const char* method : {"HEAD", "GET"}) {
    for (Redirect form : {Redirect::kRelative, Redirect::kAlternating}) {
      SCOPED_TRACE(std::string(method) + (form == Redirect::kRelative ? " relative" : " mixed"));
      const int before = storage_.Count(method, kVersion);
      storage_.SetRedirects(kVersion, 10, form);
      FetchOutcome ten = RunFetchProbe({.method = method, .url = storage_.LocalUrl(kVersion)});
      ASSERT_FALSE(ten.error) << *ten.error;
      EXPECT_EQ(ten.status, 200);
      EXPECT_EQ(ten.url, storage_.LocalUrl(kVersion) + "?hop=10");
      EXPECT_EQ(ten.body_bytes, std::string(method) == "GET" ? Content().size() : 0u);
      EXPECT_EQ(storage_.Count(method, kVersion) - before, 11);  // The method survives them.

      storage_.SetRedirects(kVersion, 11, form);
      FetchOutcome eleven = RunFetchProbe({.method = method, .url = storage_.LocalUrl(kVersion)});
      EXPECT_EQ(eleven.error, "stopped after 10 redirects");
      EXPECT_EQ(storage_.Count(method, kVersion) - before, 22);
    }
  }
  // A smaller limit of the request's own.
  storage_.SetRedirects(kVersion, 3);
  EXPECT_EQ(RunFetchProbe({.url = storage_.LocalUrl(kVersion), .max_redirects = 2}).error,
            "stopped after 2 redirects");

  storage_.SetRedirects(kVersion, 0);
  storage_.SetGets(kVersion, {{.redirect_loop = true}});
  const int before = storage_.Count("GET", kVersion);
  EXPECT_EQ(RunFetchProbe({.url = storage_.LocalUrl(kVersion)}).error,
            "stopped after 10 redirects");
  EXPECT_EQ(storage_.Count("GET", kVersion) - before, 11);
}

// Also as the first request of a launch, which a process prepares for before it is known
// (under Wine: its certificate check's chain engine made ahead): the check is the same.
TEST_F(Http, CertificatesOfAnotherCaOrAnotherHostAreRefused) {
  auto other_ca = TestCa::Create("untrusted CA");
  ServerCert untrusted = other_ca->Issue(ServedHostNames());
  ServerCert other_host = SuiteCa().Issue({"other.example"});
  for (const bool prepared : {false, true}) {
    for (const ServerCert* cert : {&untrusted, &other_host}) {
      FakeStorage server({.cert = cert});
      server.Publish(kVersion, "x");
      ConnectProxy proxy(server.port());
      FetchOutcome direct = RunFetchProbe({.url = server.LocalUrl(kVersion), .prepared = prepared});
      EXPECT_TRUE(direct.error) << cert->cert_file << (prepared ? ", prepared" : "");
      FetchOutcome proxied = RunFetchProbe(
          {.url = FakeStorage::RealUrl(kVersion), .proxy = proxy.Url(), .prepared = prepared});
      EXPECT_TRUE(proxied.error) << cert->cert_file << (prepared ? ", prepared" : "");
      EXPECT_EQ(server.Count("GET"), 0);
    }
    // The suite's own server passes the same check.
    FetchOutcome trusted =
        RunFetchProbe({.method = "HEAD", .url = storage_.LocalUrl(kVersion), .prepared = prepared});
    ASSERT_FALSE(trusted.error) << *trusted.error;
    EXPECT_EQ(trusted.status, 200);
  }
}

TEST_F(Http, StatusesOtherThan200AreResponses) {
  storage_.SetGets(kVersion, {{.status = 503}});
  FetchOutcome out = RunFetchProbe({.url = storage_.LocalUrl(kVersion)});
  ASSERT_FALSE(out.error) << *out.error;
  EXPECT_EQ(out.status, 503);
  EXPECT_FALSE(out.body_error);
}

TEST_F(Http, BodyCutShortOrStalledIsABodyError) {
  RecordFault("a body cut short, or one that stalls (HTTP back ends directly)",
              "a body error: the time limit ends a stall");
  storage_.SetGets(kVersion,
                   {{.body = FakeStorage::Body::kCutShort},
                    {.body = FakeStorage::Body::kStall, .stall_for = milliseconds(120000)}});
  FetchOutcome cut = RunFetchProbe({.url = storage_.LocalUrl(kVersion)});
  ASSERT_FALSE(cut.error) << *cut.error;
  EXPECT_EQ(cut.status, 200);
  EXPECT_TRUE(cut.body_error);
  EXPECT_LT(cut.body_bytes, Content().size());

  FetchOutcome stalled =
      RunFetchProbe({.url = storage_.LocalUrl(kVersion), .stall_timeout = milliseconds(1500)});
  ASSERT_FALSE(stalled.error) << *stalled.error;
  // The text names the limit that ended it; the clock only shows that nothing hung.
  EXPECT_EQ(stalled.body_error, "no data moved for 1500 ms");
  EXPECT_LT(stalled.elapsed, kDidNotHang);
}

// Bodies against their size limits: the response's own Content-Length, or when it names none
// the length a HEAD gave (body_size), and the ceiling. Nothing past a limit reaches the sink, and
// a body cut short is told by its length even where the back end reads a chunked body without
// its last chunk as whole (WinHTTP). The texts are the same on both builds.
TEST_F(Http, BodiesThatMissOrPassTheirLengthAreBodyErrors) {
  RecordFault("a body longer or shorter than the HEAD announced, endless, or chunked and cut",
              "a body error naming the length; nothing past the limit kept");
  const uint64_t size = Content().size();
  struct Case {
    const char* name;
    FakeStorage::Body body;
    std::optional<uint64_t> body_size;
    uint64_t max_body_size;
    std::optional<std::string> error;  // The body error; nothing: a whole body.
    uint64_t kept;                     // Bytes that reached the sink.
  };
  const uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();
  const std::string len = std::to_string(size);
  const std::string half = std::to_string(size / 2);
  for (const Case& c : {
           Case{"whole, as announced", FakeStorage::Body::kWhole, size, kNoLimit, std::nullopt,
                size},
           // A body that names its length is judged by it alone: what a HEAD said is not its.
           Case{"own length, longer than the HEAD said", FakeStorage::Body::kWhole, size - 1,
                kNoLimit, std::nullopt, size},
           Case{"own length, shorter than the HEAD said", FakeStorage::Body::kWhole, size + 1,
                kNoLimit, std::nullopt, size},
           Case{"own length counting extra bytes", FakeStorage::Body::kExtra, size, kNoLimit,
                std::nullopt, size + 8},
           Case{"own length past the ceiling", FakeStorage::Body::kWhole, std::nullopt, size - 1,
                "the body is longer than " + std::to_string(size - 1) + " bytes", size - 1},
           // One that names none must reach the HEAD's length, and never pass it.
           Case{"no length, as the HEAD said", FakeStorage::Body::kNoLength, size, kNoLimit,
                std::nullopt, size},
           Case{"no length, longer than the HEAD said", FakeStorage::Body::kNoLength, size - 1,
                kNoLimit, "the body is longer than " + std::to_string(size - 1) + " bytes",
                size - 1},
           Case{"no length, shorter than the HEAD said", FakeStorage::Body::kNoLength, size + 1,
                kNoLimit,
                "the connection ended after " + len + " of " + std::to_string(size + 1) + " bytes",
                size},
           Case{"no length, extra bytes past the HEAD's", FakeStorage::Body::kExtraNoLength, size,
                kNoLimit, "the body is longer than " + len + " bytes", size},
           Case{"no length, nor a HEAD's", FakeStorage::Body::kExtraNoLength, std::nullopt,
                kNoLimit, std::nullopt, size + 8},
           Case{"chunked, cut, HEAD's length known", FakeStorage::Body::kCutChunked, size, kNoLimit,
                "the connection ended after " + half + " of " + len + " bytes", size / 2},
           Case{"endless, HEAD's length known", FakeStorage::Body::kEndless, size, kNoLimit,
                "the body is longer than " + len + " bytes", size},
           Case{"endless, only the ceiling", FakeStorage::Body::kEndless, std::nullopt, 1 << 20,
                "the body is longer than 1048576 bytes", 1 << 20},
           Case{"own Content-Length, cut", FakeStorage::Body::kCutShort, std::nullopt, kNoLimit,
                "the connection ended after " + half + " of " + len + " bytes", size / 2},
       }) {
    storage_.SetGets(kVersion, {{.body = c.body}});
    FetchOutcome out = RunFetchProbe({.url = storage_.LocalUrl(kVersion),
                                      .total_timeout = milliseconds(30000),
                                      .body_size = c.body_size,
                                      .max_body_size = c.max_body_size});
    ASSERT_FALSE(out.error) << c.name << ": " << *out.error;
    EXPECT_EQ(out.status, 200) << c.name;
    EXPECT_EQ(out.body_error, c.error) << c.name;
    EXPECT_EQ(out.body_bytes, c.kept) << c.name;
  }
}

// A chunked body whose size line is "-1", then 256 KiB, with the length a HEAD gave. libcurl
// refuses the size line. Wine's WinHTTP skips the minus and reads a chunk of one byte, then
// nothing usable: the program's own length check makes that a body error. (The launch with such
// a GET is in limits_test.cpp.)
TEST(HttpChunks, ANegativeChunkSizeIsABodyError) {
  RecordFault("a chunked GET body whose size line is \"-1\", the HEAD's length known",
              "a body error naming the length, at most one byte kept (Linux: libcurl refuses the "
              "size line; Wine: WinHTTP reads a chunk of one byte)");
  DripServer server({.mode = DripServer::Mode::kNegativeChunk});
  constexpr uint64_t kAnnounced = 256 * 1024;
  FetchOutcome out =
      RunFetchProbe({.url = "https://localhost:" + std::to_string(server.port()) + "/x",
                     .total_timeout = milliseconds(30000),
                     .body_size = kAnnounced});
  ASSERT_FALSE(out.error) << *out.error;
  EXPECT_EQ(out.status, 200);
  EXPECT_LE(out.body_bytes, 1u);
  EXPECT_EQ(out.body_error, "the connection ended after " + std::to_string(Host().wine ? 1 : 0) +
                                " of " + std::to_string(kAnnounced) + " bytes");
}

// Servers that hold a request without ending it: the program's own limits end each, within a
// little of the limit, whatever the back end's per-read limits do. A dripping header moves bytes
// all the time; a silent server does not even finish the TLS handshake.
TEST(HttpLimits, ServersThatDripOrStallEndAtTheLimit) {
  RecordFault("a server that drips its headers, one silent after accepting, a body that crawls",
              "no response (or a body error) at the stall or total limit");
  FakeStorage storage;
  storage.Publish(kVersion, Content());
  storage.SetGets(kVersion, {{.body = FakeStorage::Body::kDrip, .drip_every = milliseconds(200)}});
  // Under a byte a second, yet never silent for the stall limit: libcurl's own low-speed check
  // would end it first, with a text of its own, if it did not wait for the floor's window.
  const std::string creep = "7.7.8";
  storage.Publish(creep, Content());
  storage.SetGets(creep, {{.body = FakeStorage::Body::kDrip, .drip_every = milliseconds(1500)}});
  DripServer drip;
  DripServer silent({.mode = DripServer::Mode::kSilent});
  const std::string drip_url = "https://localhost:" + std::to_string(drip.port()) + "/x";
  struct Case {
    const char* name;
    FetchProbe probe;
    std::string error;  // No response with this error, or (body) a body error.
    bool body = false;
  };
  const milliseconds kLong(60000);
  for (const Case& c : {
           Case{"dripping headers, stall limit",
                {.url = drip_url, .stall_timeout = milliseconds(1500)},
                "no response within 1500 ms"},
           Case{"dripping headers, total limit",
                {.url = drip_url, .stall_timeout = kLong, .total_timeout = milliseconds(2000)},
                "the request took longer than 2000 ms"},
           Case{"dripping answer to a POST",
                {.method = "POST",
                .url = drip_url,
                .body = "{}",
                .stall_timeout = kLong,
                .total_timeout = milliseconds(2000)},
                "the request took longer than 2000 ms"},
           Case{"silent TLS handshake",
                {.url = "https://localhost:" + std::to_string(silent.port()) + "/x",
                .connect_timeout = kLong,
                .stall_timeout = milliseconds(1500)},
                "no response within 1500 ms"},
           Case{"dripping body, rate floor",
                {.url = storage.LocalUrl(kVersion),
                .stall_timeout = milliseconds(1500),
                .min_rate = 1000,
                .rate_window = milliseconds(2000)},
                "the body arrived at less than 1000 bytes a second for 2000 ms",
                true},
           Case{"creeping body, a window wider than the silence",
                {.url = storage.LocalUrl(creep),
                .stall_timeout = milliseconds(2000),
                .min_rate = 1000,
                .rate_window = milliseconds(5000)},
                "the body arrived at less than 1000 bytes a second for 5000 ms",
                true},
           Case{"crawling body",
                {.url = storage.LocalUrl(kVersion),
                .stall_timeout = milliseconds(1500),
                .total_timeout = milliseconds(2500)},
                "the request took longer than 2500 ms",
                true},
       }) {
    FetchOutcome out = RunFetchProbe(c.probe);
    if (c.body) {
      ASSERT_FALSE(out.error) << c.name << ": " << *out.error;
      EXPECT_EQ(out.body_error, c.error) << c.name;
      EXPECT_GT(out.body_bytes, 0u) << c.name;
    } else {
      EXPECT_EQ(out.error, c.error) << c.name;
    }
    // The text names the limit that fired; without the limits each would run for minutes or
    // hours, and the clock only shows that nothing hung.
    EXPECT_LT(out.elapsed, kDidNotHang) << c.name;
  }
  EXPECT_GE(drip.Count(), 3);
}

// The rate floor ends a crawl, not a long body: one that keeps above the floor runs as long as
// it flows, far past the window and the silence limit, and arrives whole.
TEST(HttpLimits, ABodyAboveItsFloorRunsAsLongAsItFlows) {
  FakeStorage storage;
  storage.Publish(kVersion, Content());
  storage.SetRate(kVersion, 100 * 1024);  // Three seconds for the whole body.
  FetchOutcome out = RunFetchProbe({.url = storage.LocalUrl(kVersion),
                                    .stall_timeout = milliseconds(1000),
                                    .min_rate = 10000,
                                    .rate_window = milliseconds(1000)});
  ASSERT_FALSE(out.error) << *out.error;
  EXPECT_EQ(out.body_error, std::nullopt);
  EXPECT_EQ(out.body_sha256, Sha256Hex(Content()));
  EXPECT_GE(out.elapsed, milliseconds(2000));
}

// A plain HTTP proxy on loopback that refuses every CONNECT with one status (a 407 asks for
// credentials, which this program never has), and closes the connection, or keeps it open as a
// proxy that expects the client to try again with credentials does. Stops when destroyed, or
// after a minute.
class RefusingProxy {
 public:
  explicit RefusingProxy(int status, bool keep_open = false)
      : status_(status), keep_open_(keep_open) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("RefusingProxy: cannot listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RefusingProxy() {
    stopping_ = true;
    thread_.join();
    close(listener_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int Count() const { return count_; }

 private:
  void serve() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!stopping_ && std::chrono::steady_clock::now() < end) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      timeval timeout{5, 0};
      setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      std::string request;
      char buffer[1024];
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
        ssize_t got = recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
      }
      if (request.rfind("CONNECT ", 0) == 0) ++count_;
      // Challenges in two headers, one with a quoted comma and a second challenge after it.
      std::string answer =
          "HTTP/1.1 " + std::to_string(status_) + " Refused\r\n" +
          (status_ == 407 ? "Proxy-Authenticate: Negotiate\r\n"
                            "Proxy-Authenticate: Basic realm=\"corp, main\", NTLM\r\n"
                          : "") +
          "Content-Length: 0\r\n" + (keep_open_ ? "" : "Connection: close\r\n") + "\r\n";
      (void)send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      if (keep_open_)
        held_.push_back(client);
      else
        close(client);
    }
    for (int client : held_) close(client);
  }

  int status_;
  bool keep_open_;
  std::vector<int> held_;  // Connections kept open, closed when the proxy stops.
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> count_{0};
  std::thread thread_;
};

// A proxy that refuses the tunnel is named as such, with its status, on both builds (WinHTTP
// itself reports only a failed secure connection); one that asks for credentials is said to, with
// the schemes it offers. Under Wine, WinHTTP fails the 407 itself (12157) before the program sees
// it; the program's own CONNECT to the proxy then learns the answer, so the text is the same.
TEST_F(Http, AProxyThatRefusesTheTunnelIsNamedWithItsStatus) {
  RecordFault("the proxy refuses the CONNECT (403, 407; a 407 that keeps its connection open)",
              "no response: \"the proxy PROXY refused the tunnel to HOST:PORT with status N\", for "
              "a 407 with the schemes it offers, also when it keeps its connection open");
  ConnectProxy proxy(storage_.port());
  // The suite's proxy tunnels port 443 only: a CONNECT to the server's own port gets 403.
  FetchOutcome out = RunFetchProbe({.url = storage_.LocalUrl(kVersion), .proxy = proxy.Url()});
  EXPECT_EQ(out.error, "the proxy " + proxy.Address() + " refused the tunnel to localhost:" +
                           std::to_string(storage_.port()) + " with status 403");
  // One that closes its connection after the 407, and one that keeps it open (WinHTTP then waits
  // for the silence limit under Wine, and the proxy is asked itself once it has run out).
  for (bool keep_open : {false, true}) {
    SCOPED_TRACE(keep_open ? "kept open" : "closed");
    RefusingProxy asks_credentials(407, keep_open);
    const std::string address = asks_credentials.Url().substr(std::string("http://").size());
    out = RunFetchProbe({.url = FakeStorage::RealUrl(kVersion),
                         .proxy = asks_credentials.Url(),
                         .stall_timeout = milliseconds(3000)});
    EXPECT_EQ(out.error, "the proxy " + address + " refused the tunnel to " + config::kStorageHost +
                             ":443 with status 407: it asks for credentials (schemes offered: "
                             "Basic, NTLM, Negotiate), which this program does not send");
    EXPECT_GE(asks_credentials.Count(), 1);
  }
  EXPECT_EQ(storage_.Count("GET"), 0);
}

// A launch behind a proxy that asks for credentials and keeps its connection open (the build
// with short limits, whose silence limit ends such a wait under Wine soon) fails naming the proxy
// that answered and where that proxy came from: the Internet settings (Windows) or a variable
// the program inherited.
TEST(HttpLaunch, AProxysRefusalNamesTheProxyAndWhereItCameFrom) {
  for (bool from_settings : {false, true}) {
    if (from_settings && !Host().wine) continue;
    SCOPED_TRACE(from_settings ? "settings" : "variable");
    RefusingProxy refusing(407, true);
    const std::string address = refusing.Url().substr(std::string("http://").size());
    std::optional<InternetSettings> settings;
    EnvChanges env;
    if (from_settings)
      settings = InternetSettings{1, address, std::nullopt, std::nullopt};
    else
      env["https_proxy"] = refusing.Url();
    ProxyRoute route(settings, env);
    TestHome home;
    Subprocess::Options options = HostCommand(home, {BrowserLaunchArgs(), route.Env()});
    const std::string folder = Host().host.substr(0, Host().host.rfind('/') + 1);
    for (auto& arg : options.argv)
      if (arg == Host().host)
        arg = folder +
              (Host().wine ? "corvadesk-host-short-limits.exe" : "corvadesk-host-short-limits");
    auto result = RunCommand(options, VersionMessage("7.8.0"), std::chrono::seconds(120));
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 6) << result.err;
    const std::string error =
        "error=\"the proxy " + address + " refused the tunnel to " + config::kStorageHost +
        ":443 with status 407: it asks for credentials (schemes offered: Basic, NTLM, Negotiate), "
        "which this program does not send (that proxy came from " +
        (from_settings ? "the Internet settings" : "an inherited variable") + ")\"";
    int found = 0;
    for (const std::string& line : ReadLines(home.LogFile()))
      if (line.find("msg=\"HEAD request failed on ") != std::string::npos &&
          line.find(error) != std::string::npos)
        ++found;
    EXPECT_EQ(found, 1) << ReadFile(home.LogFile());
  }
}

// A port on loopback where nothing listens: a proxy that is down.
int DeadPort() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("DeadPort: cannot bind");
  close(s);
  return ntohs(address.sin_port);
}

// A route of several proxies: one that cannot be reached gives way to the next (a proxy, or a
// direct connection), as a browser does; one that answers, even with a refusal, does not, so
// that nothing is sent twice.
TEST_F(Http, ARouteFallsThroughAProxyThatCannotBeReachedOnly) {
  ConnectProxy proxy(storage_.port());
  const std::string dead = "http://127.0.0.1:" + std::to_string(DeadPort());
  const std::string dead2 = "http://127.0.0.1:" + std::to_string(DeadPort());
  struct Case {
    const char* name;
    std::string url;
    std::string first;
    std::vector<std::string> next;
    int status;       // 0: no response.
    size_t given_up;  // Proxies given up before the last.
    int tunnels;      // CONNECTs that reached the live proxy.
  };
  for (const Case& c : {
           Case{"dead, then a proxy",
                FakeStorage::RealUrl(kVersion),
                dead,
                {proxy.Url()},
                200,
                1,
                1},
           Case{"dead, then direct", storage_.LocalUrl(kVersion), dead, {""}, 200, 1, 0},
           Case{"two dead", FakeStorage::RealUrl(kVersion), dead, {dead2}, 0, 1, 0},
           // The suite's proxy refuses a tunnel to any port but 443 (uncounted); direct would work.
           Case{"a refusal ends it", storage_.LocalUrl(kVersion), proxy.Url(), {""}, 0, 0, 0},
       }) {
    SCOPED_TRACE(c.name);
    const int before = proxy.Count();
    FetchOutcome out = RunFetchProbe({.method = "HEAD",
                                      .url = c.url,
                                      .proxy = c.first,
                                      .next_proxies = c.next,
                                      .connect_timeout = milliseconds(10000)});
    EXPECT_EQ(out.status, c.status) << out.error.value_or("");
    EXPECT_EQ(out.error.has_value(), c.status == 0);
    ASSERT_EQ(out.given_up.size(), c.given_up);
    if (c.given_up > 0) {
      EXPECT_EQ(out.given_up[0].rfind(c.first + ": ", 0), 0u) << out.given_up[0];
    }
    EXPECT_EQ(proxy.Count() - before, c.tunnels);
  }
}

TEST(HttpRedirect, RelativeLocationsResolveAndHttpsNeverBecomesHttp) {
  std::mutex mutex;
  std::vector<std::string> seen;  // "METHOD path body" of every request.
  HttpsServer server;
  server.Handle([&](const httplib::Request& request, httplib::Response& response) {
    {
      std::lock_guard lock(mutex);
      seen.push_back(request.method + " " + request.path + " " + request.body);
    }
    // Relative (with dot segments and a fragment), query-only and scheme-relative forms.
    if (request.path == "/a/b/c") {
      response.status = 302;
      response.set_header("Location", "../d/./e?x=1#part");
    } else if (request.path == "/a/d/e" && request.has_param("x")) {
      response.status = 307;
      response.set_header("Location", "?y=2");
    } else if (request.path == "/a/d/e" && request.has_param("y")) {
      response.status = 308;
      response.set_header("Location", "//localhost:" + std::to_string(request.local_port) + "/f");
    } else if (request.path == "/to-http") {
      response.status = 302;
      response.set_header("Location",
                          "http://localhost:" + std::to_string(request.local_port) + "/f");
    } else if (request.path.rfind("/status/", 0) == 0) {
      // A redirect of the status that the path names, to /f.
      response.status = std::stoi(request.path.substr(8));
      response.set_header("Location", "/f");
    } else if (request.path == "/f") {
      response.status = 200;
      response.set_content("end", "text/plain");
    } else {
      response.status = 404;
    }
  });
  server.Start();
  const std::string base = "https://localhost:" + std::to_string(server.port());
  FetchOutcome out = RunFetchProbe({.url = base + "/a/b/c"});
  ASSERT_FALSE(out.error) << *out.error;
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.url, base + "/f");
  EXPECT_EQ(out.body_bytes, 3u);

  // Never from https down to plain http.
  EXPECT_EQ(
      RunFetchProbe({.url = base + "/to-http"}).error,
      "redirect to http://localhost:" + std::to_string(server.port()) + "/f refused: not https");
  EXPECT_EQ(
      RunFetchProbe({.url = "http://localhost:" + std::to_string(server.port()) + "/f"}).error,
      "only https URLs are supported");

  // What each status does to the request that follows it: a POST becomes a GET without its body
  // after 301, 302 and 303, and stays a POST after 307 and 308; a HEAD stays a HEAD. Another 3xx
  // is the answer itself.
  struct Case {
    const char* method;
    int status;
    const char* next;  // The request that the redirect leads to, or nothing: the 3xx is the answer.
  };
  for (const Case& c :
       {Case{"POST", 301, "GET /f "}, Case{"POST", 302, "GET /f "}, Case{"POST", 303, "GET /f "},
        Case{"POST", 307, "POST /f b=1"}, Case{"POST", 308, "POST /f b=1"},
        Case{"HEAD", 303, "HEAD /f "}, Case{"GET", 300, nullptr}, Case{"GET", 304, nullptr}}) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status));
    {
      std::lock_guard lock(mutex);
      seen.clear();
    }
    const std::string path = "/status/" + std::to_string(c.status);
    FetchOutcome answer = RunFetchProbe({.method = c.method,
                                         .url = base + path,
                                         .body = c.method == std::string("POST") ? "b=1" : ""});
    ASSERT_FALSE(answer.error) << *answer.error;
    std::lock_guard lock(mutex);
    const std::string first =
        std::string(c.method) + " " + path + " " + (c.method == std::string("POST") ? "b=1" : "");
    if (c.next) {
      EXPECT_EQ(answer.status, 200);
      EXPECT_EQ(seen, (std::vector<std::string>{first, c.next}));
    } else {
      EXPECT_EQ(answer.status, c.status);
      EXPECT_EQ(seen, std::vector<std::string>{first});
    }
  }
}

// The whole request's limit spans its redirects: hops that each answer well within it end at
// it together, however many are left.
TEST(HttpRedirect, TheTotalLimitSpansTheRedirects) {
  HttpsServer server;
  server.Handle([&](const httplib::Request& request, httplib::Response& response) {
    const int hop = request.has_param("hop") ? std::stoi(request.get_param_value("hop")) : 0;
    server.SleepUnlessStopped(milliseconds(400));
    if (hop < 9) {
      response.status = 302;
      response.set_header("Location", "/hop?hop=" + std::to_string(hop + 1));
    } else {
      response.status = 200;
    }
  });
  server.Start();
  const std::string url = "https://localhost:" + std::to_string(server.port()) + "/hop";
  FetchOutcome out =
      RunFetchProbe({.method = "HEAD", .url = url, .total_timeout = milliseconds(1500)});
  EXPECT_EQ(out.error, "the request took longer than 1500 ms");
  EXPECT_LT(out.elapsed, kDidNotHang);
}

TEST(HttpPost, SendsItsBodyAndTheTotalLimitEndsAServerThatNeverAnswers) {
  std::mutex mutex;
  std::string received;
  HttpsServer server;
  server.Handle([&](const httplib::Request& request, httplib::Response& response) {
    if (request.path == "/slow") {
      server.SleepUnlessStopped(milliseconds(120000));
      return;
    }
    std::lock_guard lock(mutex);
    received = request.get_header_value("Content-Type") + " " + request.body;
    response.status = 200;
  });
  server.Start();
  std::string base = "https://localhost:" + std::to_string(server.port());

  FetchOutcome ok = RunFetchProbe({.method = "POST",
                                   .url = base + "/notify",
                                   .body = "{\"a\":1}",
                                   .headers = {{"Content-Type", "application/json"}},
                                   .total_timeout = milliseconds(10000)});
  ASSERT_FALSE(ok.error) << *ok.error;
  EXPECT_EQ(ok.status, 200);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(received, "application/json {\"a\":1}");
  }

  FetchOutcome slow = RunFetchProbe(
      {.method = "POST", .url = base + "/slow", .body = "x", .total_timeout = milliseconds(1500)});
  EXPECT_EQ(slow.error, "the request took longer than 1500 ms");
  EXPECT_LT(slow.elapsed, kDidNotHang);
}

}  // namespace
}  // namespace e2e
