// The HTTPS back end of the build under test (libcurl natively, WinHTTP under Wine) against the
// loopback servers: certificates, proxies, redirects, repeated headers, bodies that fail, and
// its time limits.
#include <gtest/gtest.h>

#include <cstdlib>

#include "bootstrap/config.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/fetch_probe.h"
#include "tests/support/host.h"
#include "tests/support/robustness.h"
#include "tests/support/storage_server.h"

namespace e2e {
namespace {

using std::chrono::milliseconds;

const std::string kVersion = "7.7.7";

std::string Content() {
  std::string content(300 * 1024, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 3);
  return content;
}

// Sets environment variables of the suite for one test (Wine passes them to the Windows tools).
class ScopedEnv {
 public:
  explicit ScopedEnv(std::map<std::string, std::string> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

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
  ScopedEnv env({{"https_proxy", "http://127.0.0.1:9"},
                 {"HTTPS_PROXY", "http://127.0.0.1:9"},
                 {"all_proxy", "http://127.0.0.1:9"},
                 {"no_proxy", ""}});
  FetchOutcome out = RunFetchProbe(
      {.method = "HEAD", .url = FakeStorage::RealUrl(kVersion), .proxy = proxy.Url()});
  ASSERT_FALSE(out.error) << *out.error;
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body_bytes, 0u);
  EXPECT_EQ(proxy.Count(std::string(config::kStorageHost) + ":443"), 1);
  EXPECT_EQ(storage_.Count("HEAD", kVersion), 1);

  FetchOutcome direct = RunFetchProbe({.url = storage_.LocalUrl(kVersion)});
  ASSERT_FALSE(direct.error) << *direct.error;
  EXPECT_EQ(direct.status, 200);
  EXPECT_EQ(proxy.Count(), 1);
}

TEST_F(Http, TenRedirectsAreFollowedAndAnEleventhIsAnError) {
  storage_.SetRedirects(kVersion, 10);
  FetchOutcome ten = RunFetchProbe({.method = "HEAD", .url = storage_.LocalUrl(kVersion)});
  ASSERT_FALSE(ten.error) << *ten.error;
  EXPECT_EQ(ten.status, 200);
  EXPECT_EQ(ten.url, storage_.LocalUrl(kVersion) + "?hop=10");
  EXPECT_EQ(storage_.Count("HEAD", kVersion), 11);  // The method survives the redirects.

  storage_.SetRedirects(kVersion, 11);
  FetchOutcome eleven = RunFetchProbe({.url = storage_.LocalUrl(kVersion)});
  EXPECT_TRUE(eleven.error);
  EXPECT_EQ(storage_.Count("GET", kVersion), 11);
}

TEST_F(Http, CertificatesOfAnotherCaOrAnotherHostAreRefused) {
  auto other_ca = TestCa::Create("untrusted CA");
  ServerCert untrusted = other_ca->Issue(ServedHostNames());
  ServerCert other_host = SuiteCa().Issue({"other.example"});
  for (const ServerCert* cert : {&untrusted, &other_host}) {
    FakeStorage server({.cert = cert});
    server.Publish(kVersion, "x");
    ConnectProxy proxy(server.port());
    FetchOutcome direct = RunFetchProbe({.url = server.LocalUrl(kVersion)});
    EXPECT_TRUE(direct.error) << cert->cert_file;
    FetchOutcome proxied =
        RunFetchProbe({.url = FakeStorage::RealUrl(kVersion), .proxy = proxy.Url()});
    EXPECT_TRUE(proxied.error) << cert->cert_file;
    EXPECT_EQ(server.Count("GET"), 0);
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
                    {.body = FakeStorage::Body::kStall, .stall_for = milliseconds(30000)}});
  FetchOutcome cut = RunFetchProbe({.url = storage_.LocalUrl(kVersion)});
  ASSERT_FALSE(cut.error) << *cut.error;
  EXPECT_EQ(cut.status, 200);
  EXPECT_TRUE(cut.body_error);
  EXPECT_LT(cut.body_bytes, Content().size());

  FetchOutcome stalled =
      RunFetchProbe({.url = storage_.LocalUrl(kVersion), .stall_timeout = milliseconds(1500)});
  ASSERT_FALSE(stalled.error) << *stalled.error;
  EXPECT_TRUE(stalled.body_error);
  EXPECT_LT(stalled.elapsed, milliseconds(15000));
}

TEST(HttpRedirect, RelativeLocationsResolveAndHttpsNeverBecomesHttp) {
  HttpsServer server;
  server.Handle([](const httplib::Request& request, httplib::Response& response) {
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
  EXPECT_TRUE(RunFetchProbe({.url = base + "/to-http"}).error);
}

TEST(HttpPost, SendsItsBodyAndTheTotalLimitEndsAServerThatNeverAnswers) {
  std::mutex mutex;
  std::string received;
  HttpsServer server;
  server.Handle([&](const httplib::Request& request, httplib::Response& response) {
    if (request.path == "/slow") {
      server.SleepUnlessStopped(milliseconds(30000));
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
  EXPECT_TRUE(slow.error);
  EXPECT_LT(slow.elapsed, milliseconds(12000));
}

}  // namespace
}  // namespace e2e
