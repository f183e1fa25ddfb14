// Error-report delivery against a service that never answers: the program's own deadline ends
// a delivery whatever the service does (a stalled answer, headers that drip), and once one has
// timed out the later reports of the same process fail at once, without a request.
#include <gtest/gtest.h>

#include <filesystem>

#include "bootstrap/config.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/drip_server.h"
#include "tests/support/host.h"
#include "tests/support/loopback.h"
#include "tests/support/network.h"
#include "tests/support/notify_server.h"
#include "tests/support/robustness.h"
#include "tests/support/storage_server.h"

namespace e2e {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::string BuildFolder() {
  const std::string& host = Host().host;
  return host.substr(0, host.rfind('/') + 1);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Runs the unit test binary's child "bugsnag-deliveries": three reports to `endpoint`, each
// allowed `limit`.
Subprocess::Result RunDeliveries(const std::string& endpoint, milliseconds limit) {
  TestHome home;
  Subprocess::Options options;
  if (Host().wine) options.argv.push_back(WineLoader());
  options.argv.push_back(BuildFolder() +
                         (Host().wine ? "tests/unit_tests.exe" : "tests/unit_tests"));
  options.argv.insert(options.argv.end(),
                      {"--child", "bugsnag-deliveries", endpoint, std::to_string(limit.count())});
  options.env = home.Environment();
  for (const auto& [name, value] : TrustEnv()) options.env[name] = value;
  return RunCommand(options, "", seconds(60));
}

const char kTimedOutBefore[] = "bugsnag/deliver: not sent, since an earlier delivery timed out";

TEST(ReportDelivery, OneThatTimesOutMakesTheLaterOnesOfTheProcessFailAtOnce) {
  RecordFault("the error-report service stalls its answer, or drips its headers",
              "the delivery ends at its deadline; later reports fail at once, unsent");
  FakeNotify stalled;
  stalled.SetAnswer(FakeNotify::Answer::kStall, 200, seconds(60));
  DripServer dripping;
  struct Case {
    const char* name;
    std::string endpoint;
    std::function<int()> requests;  // Requests the service got.
  };
  for (const Case& c : {
           Case{"stalled answer", stalled.LocalUrl(),
                [&] { return static_cast<int>(stalled.Reports().size()); }},
           Case{"dripping headers", "https://localhost:" + std::to_string(dripping.port()) + "/",
                [&] { return dripping.Count(); }},
       }) {
    auto result = RunDeliveries(c.endpoint, milliseconds(1000));
    ASSERT_FALSE(result.timed_out) << c.name;
    EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
    EXPECT_EQ(Lines(result.out),
              (std::vector<std::string>{"bugsnag/deliver: the request took longer than 1000 ms",
                                        kTimedOutBefore, kTimedOutBefore}))
        << c.name;
    // The later two never reached the service: they were refused before a request, so they
    // did not wait. (No clock here: a Wine process's start alone varies by seconds.)
    EXPECT_EQ(c.requests(), 1) << c.name;
  }
}

TEST(ReportDelivery, OtherFailuresDoNotStopTheLaterReports) {
  FakeNotify failing;
  failing.SetAnswer(FakeNotify::Answer::kStatus, 500);
  auto result = RunDeliveries(failing.LocalUrl(), milliseconds(1000));
  ASSERT_FALSE(result.timed_out);
  const std::string status = "bugsnag/deliver: the service answered with status 500";
  EXPECT_EQ(Lines(result.out), (std::vector<std::string>{status, status, status}));
  EXPECT_EQ(failing.Reports().size(), 3u);
}

// The reporting build, unchanged (10 s a delivery), in a launch that logs two errors while the
// service drips its answer: one request, ended at the deadline, and the browser's final message
// soon after, not one deadline per report.
TEST(ReportDelivery, ALaunchWaitsForADrippingServiceOnce) {
  RecordFault("the error-report service drips its headers during a failed launch (reporting build)",
              "one delivery, ended after 10 s; the second report fails at once");
  FakeStorage storage;
  const std::string version = "8.8.8";
  storage.Publish(version, "x");
  storage.SetHead(version, {.status = 404});
  DripServer dripping;
  ConnectProxy proxy(storage.port());
  std::string endpoint_host = config::kBugsnagEndpoint;
  endpoint_host = endpoint_host.substr(endpoint_host.find("://") + 3);
  endpoint_host = endpoint_host.substr(0, endpoint_host.find_first_of(":/"));
  proxy.Route(endpoint_host, dripping.port());
  ProxyRoute route(proxy);
  TestHome home;
  Subprocess::Options options = HostCommand(home, {BrowserLaunchArgs(), route.Env()});
  for (auto& arg : options.argv) {
    if (arg == Host().host)
      arg = BuildFolder() +
            (Host().wine ? "corvadesk-host-reporting.exe" : "corvadesk-host-reporting");
  }
  // The run's time-out is the bound that shows nothing hung. That the second report did not wait
  // out a deadline of its own is shown by its line and by the one request, not by a clock.
  auto result = RunCommand(options, VersionMessage(version), seconds(120));
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 5) << result.err;
  EXPECT_EQ(Frames(result.out), std::vector<std::string>{FinalMessage("BinaryNotAvailable")});
  const std::string hook = "Failed to fire hook: failed to send error to Bugsnag: ";
  auto lines = Lines(result.err);
  ASSERT_EQ(lines.size(), 2u) << result.err;
  EXPECT_EQ(lines[0], hook + "bugsnag/deliver: the request took longer than 10000 ms");
  EXPECT_EQ(lines[1], hook + kTimedOutBefore);
  EXPECT_EQ(dripping.Count(), 1);
}

}  // namespace
}  // namespace e2e
