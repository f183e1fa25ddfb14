// The automatic proxy configuration, followed by the Windows build where no static proxy or
// proxy variable names a proxy: a configuration script (PAC file) served on loopback, named by
// the prefix's Internet settings ("AutoConfigURL"), sends the program's requests for the real
// host names to the suite's CONNECT proxy. The routes that would go direct to a real host name
// are checked with tests/wine_tools/route_probe.exe, which asks the program's own routing and
// sends nothing, so that no test leaves loopback. Under Wine only: the Linux build keeps to the
// environment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bootstrap/config.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/host.h"
#include "tests/support/loopback.h"
#include "tests/support/network.h"
#include "tests/support/notify_server.h"
#include "tests/support/pac_server.h"
#include "tests/support/storage_server.h"
#include "tests/support/test_ca.h"

namespace e2e {
namespace {

using std::chrono::seconds;

const char kNotifyHost[] = "notify.bugsnag.com";

// A port on loopback where nothing listens: a proxy that is down.
std::string DeadProxyAddress() {
  ConnectProxy gone(1);
  const std::string address = gone.Address();
  gone.Stop();
  return address;
}

class Pac : public testing::Test {
 protected:
  void SetUp() override {
    if (!Host().wine) GTEST_SKIP() << "the Linux build follows the environment alone";
    proxy_.Route(kNotifyHost, notify_.port());
  }

  // The prefix's Internet settings for one test: no static proxy unless given, the script's URL.
  std::unique_ptr<ProxyRoute> Settings(const std::optional<std::string>& script_url,
                                       const std::optional<std::string>& static_proxy = {}) {
    InternetSettings settings;
    settings.proxy_enable = static_proxy ? 1 : 0;
    settings.proxy_server = static_proxy;
    settings.auto_config_url = script_url;
    return std::make_unique<ProxyRoute>(settings, EnvChanges{});
  }

  // A browser launch of the program (or of the build that reports) for a version.
  Subprocess::Result Launch(const ProxyRoute& route, const std::string& version,
                            bool reporting = false) {
    Subprocess::Options options = HostCommand(home_, {BrowserLaunchArgs(), route.Env()});
    if (reporting) {
      const std::string folder = Host().host.substr(0, Host().host.rfind('/') + 1);
      for (auto& arg : options.argv)
        if (arg == Host().host) arg = folder + "corvadesk-host-reporting.exe";
    }
    return RunCommand(options, VersionMessage(version), seconds(120));
  }

  // The routes that route_probe.exe reports for the URLs, and its log lines.
  std::vector<std::string> Routes(const std::vector<std::string>& urls,
                                  std::vector<std::string>* log_lines) {
    static int probes = 0;
    const std::string log =
        SuiteTempDir() + "/route-probe-" + std::to_string(++probes) + "/route-probe.log";
    std::vector<std::string> args = {Host().tools_dir + "/route_probe.exe", WinePath(log)};
    args.insert(args.end(), urls.begin(), urls.end());
    std::string output;
    EXPECT_EQ(RunWine(args, &output), 0) << output;
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < output.size()) {
      size_t end = output.find('\n', start);
      if (end == std::string::npos) end = output.size();
      std::string line = output.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("route ", 0) == 0 || line.rfind("error ", 0) == 0) lines.push_back(line);
      start = end + 1;
    }
    if (log_lines != nullptr) *log_lines = ReadLines(log);
    return lines;
  }

  // Log lines (of the test home's log, from line `from` on) that hold `text`.
  int CountLog(const std::string& text, size_t from = 0) const {
    auto lines = ReadLines(home_.LogFile());
    int n = 0;
    for (size_t i = from; i < lines.size(); ++i)
      if (lines[i].find(text) != std::string::npos) ++n;
    return n;
  }
  size_t LogSize() const { return ReadLines(home_.LogFile()).size(); }

  static int Count(const std::vector<std::string>& lines, const std::string& text) {
    int n = 0;
    for (const std::string& line : lines)
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }

  static void ExpectSuccess(const Subprocess::Result& result) {
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0) << result.err;
    for (const auto& frame : Frames(result.out))
      EXPECT_EQ(frame.find("bootstrapError"), std::string::npos) << frame;
  }

  FakeStorage storage_;
  FakeNotify notify_;
  ConnectProxy proxy_{storage_.port()};
  TestHome home_;
};

// A network whose only way out is the script's proxy: an uncached launch downloads, a cached one
// costs one HEAD and at most one more download of the script, and an error report goes the same
// way. The log names the script at start-up and the proxy of every request.
TEST_F(Pac, AScriptsProxyServesLaunchesAndReportsWhereNothingElseLeadsOut) {
  PacServer pac(PacServer::Answering("PROXY " + proxy_.Address()));
  auto route = Settings(pac.Url());
  const std::string v = "5.1.0";
  storage_.Publish(v, ReadFile(Host().sample_client));

  ExpectSuccess(Launch(*route, v));
  EXPECT_EQ(storage_.Count("HEAD", v), 1);
  EXPECT_EQ(storage_.Count("GET", v), 1);
  EXPECT_GE(proxy_.Count(std::string(config::kStorageHost) + ":443"), 2);
  EXPECT_EQ(CountLog("level=info msg=\"Proxy: requests without a static proxy follow the "
                     "configuration script " +
                     pac.Url() + " (from AutoConfigURL)\""),
            1);
  const std::string through = " went through proxy " + proxy_.Address() +
                              ", as the configuration script " + pac.Url() +
                              " (from AutoConfigURL) answered \"" + proxy_.Address() + "\"";
  EXPECT_EQ(CountLog("level=info msg=\"HEAD " + FakeStorage::RealUrl(v) + through), 1);
  EXPECT_EQ(CountLog("level=info msg=\"GET " + FakeStorage::RealUrl(v) + through), 1);
  const int downloads = pac.Count();
  EXPECT_GE(downloads, 1);

  const size_t from = LogSize();
  ExpectSuccess(Launch(*route, v));
  EXPECT_EQ(storage_.Count("HEAD", v), 2);
  EXPECT_EQ(storage_.Count("GET", v), 1);
  EXPECT_LE(pac.Count() - downloads, 1);
  EXPECT_EQ(CountLog("level=info msg=\"HEAD " + FakeStorage::RealUrl(v) + through, from), 1);

  // An unpublished version fails with an error entry, which the build that reports sends.
  Subprocess::Result failed = Launch(*route, "5.1.1", true);
  ASSERT_FALSE(failed.timed_out);
  EXPECT_NE(failed.status, 0);
  ASSERT_TRUE(notify_.WaitForReports(1, seconds(60)));
  EXPECT_GE(proxy_.Count(std::string(kNotifyHost) + ":443"), 1);
  EXPECT_EQ(CountLog("level=info msg=\"POST " + std::string(config::kBugsnagEndpoint) +
                     " went through proxy " + proxy_.Address()),
            static_cast<int>(notify_.Reports().size()));
}

// A static proxy set beside a script keeps to the static one: the script is never fetched, and
// the log says that the automatic configuration is not used.
TEST_F(Pac, AStaticProxyBesideAScriptKeepsTheStaticOne) {
  PacServer pac(PacServer::Answering("PROXY " + DeadProxyAddress()));
  auto route = Settings(pac.Url(), proxy_.Address());
  const std::string v = "5.2.0";
  storage_.Publish(v, ReadFile(Host().sample_client));
  ExpectSuccess(Launch(*route, v));
  EXPECT_EQ(storage_.Count("GET", v), 1);
  EXPECT_EQ(pac.Count(), 0);
  EXPECT_EQ(CountLog("level=info msg=\"The Internet settings name an automatic proxy "
                     "configuration, which is not used (only the static proxy is): AutoConfigURL " +
                     pac.Url() + "\""),
            1);
  EXPECT_EQ(CountLog(" went through proxy "), 0);
}

// What a script answers, and what happens when it cannot be had, as the program's routing sees
// it: DIRECT goes direct; a dead first proxy still leads (Wine keeps only the first proxy of an
// answer: the request then fails naming the answer, see below); a script that cannot be fetched,
// or that throws, goes direct with a line that says why. Each host is asked once.
TEST_F(Pac, TheScriptsAnswerDecidesTheRouteAndAScriptThatFailsGoesDirect) {
  const std::string dead = DeadProxyAddress();
  const std::string storage_url = FakeStorage::RealUrl("5.3.0");
  struct Case {
    const char* name;
    std::string script;  // Empty: a script URL where nothing answers.
    std::string route;   // What route_probe prints for the storage host.
    std::string line;    // A log line the case must have ("" for none).
  };
  const std::string from_script = " | the configuration script ";
  for (const Case& c : {
           Case{"direct", PacServer::Answering("DIRECT"), "route direct", ""},
           Case{"two proxies", PacServer::Answering("PROXY " + dead + "; PROXY 127.0.0.1:1"),
                "route http://" + dead, ""},
           Case{"throws", "function FindProxyForURL(url, host) { throw new Error('no'); }",
                "route direct | no usable automatic configuration | ",
                "level=warning msg=\"Proxy: the configuration script URL (from AutoConfigURL) "
                "cannot be used for storage.googleapis.com: the script could not be run"},
           Case{"cannot be fetched", "", "route direct | no usable automatic configuration | ",
                "level=warning msg=\"Proxy: the configuration script URL (from AutoConfigURL) "
                "cannot be used for storage.googleapis.com: the script could not be downloaded; "
                "going direct\""},
       }) {
    SCOPED_TRACE(c.name);
    PacServer pac(c.script.empty() ? "" : c.script);
    const std::string url = c.script.empty() ? "http://" + dead + "/proxy.pac" : pac.Url();
    auto route = Settings(url);
    std::vector<std::string> log;
    // The same host twice, and another host.
    std::vector<std::string> routes =
        Routes({storage_url, FakeStorage::RealUrl("5.3.1"), config::kBugsnagEndpoint}, &log);
    ASSERT_EQ(routes.size(), 3u);
    EXPECT_EQ(routes[0].rfind(c.route, 0), 0u) << routes[0];
    EXPECT_EQ(routes[1], routes[0]);
    if (!c.script.empty()) {
      EXPECT_LE(pac.Count(), 2);
    }
    EXPECT_EQ(Count(log,
                    "level=info msg=\"Proxy: requests without a static proxy follow the "
                    "configuration script " +
                        url + " (from AutoConfigURL)\""),
              1);
    if (!c.line.empty()) {
      std::string line = c.line;
      line.replace(line.find("URL"), 3, url);
      EXPECT_EQ(Count(log, line), 1) << testing::PrintToString(log);
    }
    // A script that cannot be fetched is not asked for again in the process.
    if (c.script.empty()) {
      EXPECT_EQ(Count(log, "cannot be used for"), 1) << testing::PrintToString(log);
    }
  }
}

// A request that fails on the script's route names the script's answer: here a proxy that is
// down, which the program reaches under the real host name only through the proxy.
TEST_F(Pac, AFailureOnTheScriptsRouteNamesTheScriptsAnswer) {
  const std::string dead = DeadProxyAddress();
  PacServer pac(PacServer::Answering("PROXY " + dead));
  auto route = Settings(pac.Url());
  Subprocess::Result result = Launch(*route, "5.4.0");
  ASSERT_FALSE(result.timed_out);
  EXPECT_NE(result.status, 0);
  EXPECT_EQ(CountLog("level=error msg=\"HEAD request failed on " + FakeStorage::RealUrl("5.4.0") +
                     "\" error=\"cannot connect to the server (through proxy " + dead +
                     ", as the configuration script " + pac.Url() +
                     " (from AutoConfigURL) answered \"" + dead + "\")\""),
            1)
      << ReadFile(home_.LogFile());
}

}  // namespace
}  // namespace e2e
