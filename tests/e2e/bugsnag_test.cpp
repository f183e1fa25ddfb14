// Error reports and the crash watch, end to end: the build that reports (corvadesk-host-reporting,
// the program with the test API key) against a fake notification endpoint reached under its real
// host name through the proxy settings, the default build without a key, and the logger's hook
// driven by a child of the unit test binary.
#include <gtest/gtest.h>

#include <filesystem>

#include "bootstrap/config.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/host.h"
#include "tests/support/loopback.h"
#include "tests/support/network.h"
#include "tests/support/notify_server.h"
#include "tests/support/storage_server.h"
#include "tests/support/test_ca.h"

namespace e2e {
namespace {

using Json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kTestApiKey[] = "0123456789abcdef0123456789abcdef";
constexpr char kHookFailure[] = "Failed to fire hook: failed to send error to Bugsnag: ";

// The host name of the build's notification endpoint (https://HOST/...).
std::string EndpointHost() {
  std::string url = config::kBugsnagEndpoint;
  size_t start = url.find("://") + 3;
  return url.substr(start, url.find_first_of(":/", start) - start);
}

std::string BuildFolder() {
  const std::string& host = Host().host;
  return host.substr(0, host.rfind('/') + 1);
}

// The executable of the same build as the program under test, with the test API key.
std::string ReportingHost() {
  return BuildFolder() +
         (Host().wine ? "corvadesk-host-reporting.exe" : "corvadesk-host-reporting");
}

// The command that starts `executable` (of the build under test) as the suite starts the program.
Subprocess::Options CommandFor(const TestHome& home, const HostRun& run,
                               const std::string& executable) {
  Subprocess::Options options = HostCommand(home, run);
  for (auto& arg : options.argv) {
    if (arg == Host().host) arg = executable;
  }
  return options;
}

Subprocess::Options Command(const TestHome& home, const HostRun& run, bool reporting) {
  return CommandFor(home, run, reporting ? ReportingHost() : Host().host);
}

// The reporting build as the release makes the product of a build: stripped, with its debug
// information in a file beside it that the executable names. Made once per run of the suite.
struct SplitBuild {
  std::string executable;
  std::string debug_file;
};

const SplitBuild& ReleaseLikeReportingHost() {
  static const SplitBuild split = [] {
    const std::string folder = SuiteTempDir() + "/release-like";
    std::filesystem::create_directories(folder);
    const std::string name = ReportingHost().substr(ReportingHost().rfind('/') + 1);
    SplitBuild made{folder + "/" + name, folder + "/" + name + ".debug"};
    const std::string objcopy = Host().wine ? MingwTools() + "objcopy" : "objcopy";
    for (const auto& argv : std::vector<std::vector<std::string>>{
             {objcopy, "--only-keep-debug", ReportingHost(), made.debug_file},
             {objcopy, "--strip-all", "--add-gnu-debuglink=" + made.debug_file, ReportingHost(),
              made.executable}}) {
      Subprocess::Options options;
      options.argv = argv;
      auto result = RunCommand(options, "", seconds(60));
      EXPECT_EQ(result.status, 0) << argv[1] << ": " << result.err;
    }
    return made;
  }();
  return split;
}

// The stack of a report's first exception, as scripts/symbolize prints it with the given debug
// information: a heading, then one line per frame.
std::vector<std::string> Symbolize(const std::string& body, const std::string& debug_file) {
  static int count = 0;
  const std::string path = SuiteTempDir() + "/report-" + std::to_string(++count) + ".json";
  WriteFile(path, body);
  Subprocess::Options options;
  options.argv = {"python3", std::string(CORVADESK_SOURCE_DIR) + "/scripts/symbolize", path,
                  debug_file};
  auto result = RunCommand(options, "", seconds(60));
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < result.out.size()) {
    size_t end = result.out.find('\n', start);
    if (end == std::string::npos) end = result.out.size();
    lines.push_back(result.out.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The index of the first line that holds `text`, or -1.
int LineWith(const std::vector<std::string>& lines, const std::string& text) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// The cache folder as the program names it.
std::string ProgramCacheFolder(const TestHome& home) {
  if (!Host().wine) return home.CacheFolder();
  return "C:\\users\\" + home.path().substr(home.path().rfind('/') + 1) + "\\.corvadesk";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

size_t CountLinesStartingWith(const std::string& text, const std::string& prefix) {
  size_t n = 0;
  for (const auto& line : Lines(text)) n += line.compare(0, prefix.size(), prefix) == 0;
  return n;
}

const Json& Event(const FakeNotify::Report& report) { return report.json["events"][0]; }

void ExpectCommonShape(const FakeNotify::Report& report) {
  EXPECT_EQ(report.method, "POST");
  EXPECT_EQ(report.path, "/");
  EXPECT_EQ(report.content_type, "application/json");
  ASSERT_TRUE(report.json.is_object()) << report.body;
  EXPECT_EQ(report.json["apiKey"], kTestApiKey);
  EXPECT_EQ(report.json["notifier"]["name"], "corvadesk-host");
  ASSERT_EQ(report.json["events"].size(), 1u);
  const Json& e = Event(report);
  EXPECT_EQ(e["payloadVersion"], "2");
  EXPECT_EQ(e["app"], (Json{{"version", "1.0.0"}, {"releaseStage", "prod"}}));
  EXPECT_TRUE(e["device"]["hostname"].is_string());
  EXPECT_EQ(e["metaData"]["metadata"], Json::object());
  EXPECT_EQ(e["metaData"]["device"]["os"], Host().wine ? "windows" : "linux");
  // The product says "386"; the x64 test build and the Linux build "amd64".
  EXPECT_EQ(e["metaData"]["device"]["arch"], Host().wine && !HostIsX64() ? "386" : "amd64");
  EXPECT_EQ(e["metaData"]["user"], (Json{{"email", ""}}));
  // The build id that matches the report with its debug file: the CodeView signature (16
  // bytes) of the Windows build, the GNU build-id note (20 bytes) of the Linux one.
  const std::string build_id = e["metaData"]["app"]["buildId"].is_string()
                                   ? e["metaData"]["app"]["buildId"].get<std::string>()
                                   : std::string();
  EXPECT_EQ(build_id.size(), Host().wine ? 32u : 40u) << e["metaData"];
  EXPECT_EQ(build_id.find_first_not_of("0123456789abcdef"), std::string::npos) << build_id;
  ASSERT_EQ(e["exceptions"].size(), 1u);
  ASSERT_FALSE(e["exceptions"][0]["stacktrace"].empty());
}

// Runs of the program whose reports go to a fake endpoint under the real host name.
class Reports : public testing::Test {
 protected:
  Subprocess::Result Run(std::string_view input, bool reporting = true,
                         std::vector<std::string> args = BrowserLaunchArgs()) {
    return RunCommand(Command(home_, {args, route_.Env()}, reporting), input, seconds(120));
  }

  FakeNotify notify_;
  ConnectProxy proxy_{notify_.port()};
  ProxyRoute route_{proxy_};
  TestHome home_;
};

TEST_F(Reports, FailureExitIsReportedBeforeTheFinalMessageAndTheStatusPassesThrough) {
  notify_.SetSnapshot([this] { return ReadFile(home_.LogFile()); });
  notify_.Hold();
  Subprocess host = Subprocess::Start(Command(home_, {BrowserLaunchArgs(), route_.Env()}, true));
  host.Write(Frame(R"({"command":"version"})"));
  host.CloseStdin();
  ASSERT_TRUE(notify_.WaitForReports(1, seconds(60)));
  // The report is in and not yet answered: nothing may have reached the browser.
  EXPECT_EQ(host.ReadStdout(1, milliseconds(300)), "");
  notify_.Release();
  auto result = host.Wait(seconds(60));
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 3) << result.err;
  EXPECT_EQ(Frames(result.out),
            std::vector<std::string>{R"({"bootstrapError":"EmptyExpectedVersion"})"});
  EXPECT_EQ(result.err, "Empty expected version\n");

  auto reports = notify_.Reports();
  ASSERT_EQ(reports.size(), 1u);
  ExpectCommonShape(reports[0]);
  const Json& e = Event(reports[0]);
  EXPECT_EQ(e["severity"], "warning");
  EXPECT_EQ(e["unhandled"], false);
  EXPECT_EQ(e["severityReason"]["type"], "handledError");
  const Json& exception = e["exceptions"][0];
  EXPECT_EQ(exception["errorClass"], "error");
  EXPECT_EQ(exception["message"], "Exiting with EmptyExpectedVersion (code 3)");
  const Json& site = exception["stacktrace"][0];
  EXPECT_EQ(site["file"], "client/autoupdater/autoupdater.cpp");
  EXPECT_GT(site["lineNumber"].get<int>(), 0);
  EXPECT_NE(site["method"].get<std::string>().find("exitOnError"), std::string::npos) << site;
  EXPECT_EQ(site["inProject"], true);
  // Beyond the call site, the walked callers: the entry that called exitOnError, and main. The
  // Linux build names them; the Windows build gives its module and offsets.
  const Json& stack = exception["stacktrace"];
  ASSERT_GE(stack.size(), 3u) << stack;
  std::string methods;
  for (const auto& frame : stack) methods += frame["method"].get<std::string>() + "\n";
  if (!Host().wine) {
    EXPECT_NE(methods.find("autoupdater::Main()"), std::string::npos) << methods;
    EXPECT_EQ(methods.find("logging::"), std::string::npos) << methods;
  } else {
    for (size_t i = 1; i < 3; ++i) {
      // The module by its file name alone, without the folder that holds the user's name.
      EXPECT_EQ(stack[i]["file"], "corvadesk-host-reporting.exe") << stack[i];
      EXPECT_TRUE(stack[i]["method"].get<std::string>().starts_with("0x")) << stack[i];
      EXPECT_EQ(stack[i]["inProject"], true) << stack[i];
      EXPECT_EQ(stack[i]["lineNumber"], 0) << stack[i];
    }
  }
  // Resolved with the build's debug information: the caller comes right after the site, and
  // neither the logger nor the hook shows.
  auto lines = Symbolize(reports[0].body, ReportingHost());
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "error: Exiting with EmptyExpectedVersion (code 3)");
  EXPECT_NE(lines[1].find("exitOnError"), std::string::npos) << Joined(lines);
  EXPECT_NE(lines[2].find("autoupdater::Main()"), std::string::npos) << Joined(lines);
  if (Host().wine) {
    EXPECT_NE(lines[2].find("client/autoupdater/entry.cpp:"), std::string::npos) << Joined(lines);
  }
  EXPECT_EQ(LineWith(lines, "logging::"), -1) << Joined(lines);
  EXPECT_EQ(LineWith(lines, "bugsnag::"), -1) << Joined(lines);
  // Delivered before the entry's own line was written.
  EXPECT_EQ(reports[0].snapshot.find("Exiting with"), std::string::npos) << reports[0].snapshot;
  EXPECT_NE(ReadFile(home_.LogFile()).find("msg=\"Exiting with EmptyExpectedVersion (code 3)\""),
            std::string::npos);
}

struct FailedDelivery {
  const char* name;
  FakeNotify::Answer answer;
  bool unreachable;  // The proxy leads nowhere instead.
};

class ReportsFail : public Reports, public testing::WithParamInterface<FailedDelivery> {};

TEST_P(ReportsFail, CostOneLineOnStandardErrorAndTheEntryIsStillWritten) {
  const FailedDelivery& c = GetParam();
  notify_.SetAnswer(c.answer, 500, seconds(60));
  if (c.unreachable) {
    // Nothing listens on the port that the proxy tunnels to.
    proxy_.Route(EndpointHost(), 9);
  }
  auto result = Run(Frame(R"({"command":"version"})"));
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 3) << result.err;
  EXPECT_EQ(Frames(result.out),
            std::vector<std::string>{R"({"bootstrapError":"EmptyExpectedVersion"})"});
  EXPECT_EQ(CountLinesStartingWith(result.err, kHookFailure), 1u) << result.err;
  EXPECT_EQ(CountLinesStartingWith(result.err, "Empty expected version"), 1u) << result.err;
  EXPECT_EQ(Lines(result.err).size(), 2u) << result.err;
  EXPECT_NE(ReadFile(home_.LogFile()).find("msg=\"Exiting with EmptyExpectedVersion (code 3)\""),
            std::string::npos);
  EXPECT_EQ(notify_.Reports().size(), c.unreachable ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Delivery, ReportsFail,
    testing::Values(FailedDelivery{"ServerError", FakeNotify::Answer::kStatus, false},
                    FailedDelivery{"Unreachable", FakeNotify::Answer::kOk, true},
                    FailedDelivery{"Stalled", FakeNotify::Answer::kStall, false}),
    [](const testing::TestParamInfo<FailedDelivery>& info) { return info.param.name; });

// Makes the log file impossible to open: a folder in its place, which is not empty. (A link there
// is replaced by a file of the run's own, so it no longer serves.)
void BreakLogFile(const TestHome& home) {
  std::filesystem::create_directories(home.LogFile() + "/inner");
}

// A log file path that cannot be opened stops the copy at once.
TEST_F(Reports, StopAtOnceInTheCopyGivesOneCrashReportAndStatus2) {
  BreakLogFile(home_);
  auto result = Run("");
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 2) << result.err;
  EXPECT_EQ(result.out, "");
  const std::string path =
      ProgramCacheFolder(home_) + (Host().wine ? "\\logs\\bootstrap.log" : "/logs/bootstrap.log");
  EXPECT_EQ(result.err, "Cannot create log file " + path + "\n");

  auto reports = notify_.Reports();
  ASSERT_EQ(reports.size(), 1u);
  ExpectCommonShape(reports[0]);
  const Json& e = Event(reports[0]);
  EXPECT_EQ(e["severity"], "error");
  EXPECT_EQ(e["unhandled"], true);
  EXPECT_EQ(e["severityReason"]["type"], "unhandledPanic");
  const Json& exception = e["exceptions"][0];
  EXPECT_EQ(exception["errorClass"], "StopAtOnce");
  EXPECT_EQ(exception["message"], "Cannot create log file " + path);
  const Json& site = exception["stacktrace"][0];
  EXPECT_EQ(site["file"], "client/helper/log/log.cpp");
  EXPECT_NE(site["method"].get<std::string>().find("InitLogger"), std::string::npos) << site;
}

struct CrashCase {
  const char* name;
  const char* mode;  // What the reporting build's crash trigger does.
  std::string error_class;
  std::string message;  // The crash's message line, as standard error shows it too.
};

std::vector<CrashCase> CrashCases() {
  const bool wine = Host().wine;
  return {
      {"UncaughtException", "exception", "std::runtime_error",
       "Unhandled exception std::runtime_error: the test asked for an uncaught exception"},
      {"Fault", "fault", wine ? "EXCEPTION_ACCESS_VIOLATION" : "SIGSEGV",
       wine ? "Unhandled exception 0xc0000005 (EXCEPTION_ACCESS_VIOLATION) at address 0x8"
            : "Fatal signal SIGSEGV (segmentation violation) at address 0x8"},
  };
}

class Crashes : public Reports, public testing::WithParamInterface<size_t> {};

// A crash deep in the program's road (its first error entry, on the failure exit), in a build
// made as the release is made: the watcher reports the crash with the stack walked from where
// it happened, which the split-off debug information resolves to the program's functions.
TEST_P(Crashes, AreReportedWithTheirStackWhichResolvesToOurFunctions) {
  const CrashCase c = CrashCases()[GetParam()];
  const SplitBuild& build = ReleaseLikeReportingHost();
  HostRun run{BrowserLaunchArgs(), route_.Env()};
  run.env["CORVADESK_TEST_CRASH"] = c.mode;
  auto result = RunCommand(CommandFor(home_, run, build.executable),
                           Frame(R"({"command":"version"})"), seconds(120));
  ASSERT_FALSE(result.timed_out);
  EXPECT_NE(result.status, 0);
  EXPECT_EQ(result.out, "") << "no final message after a crash";
  EXPECT_EQ(result.err, "Empty expected version\n" + c.message + "\n");

  auto reports = notify_.Reports();
  ASSERT_EQ(reports.size(), 1u) << result.err;
  ExpectCommonShape(reports[0]);
  const Json& e = Event(reports[0]);
  EXPECT_EQ(e["severity"], "error");
  EXPECT_EQ(e["unhandled"], true);
  EXPECT_EQ(e["severityReason"]["type"], "unhandledError");
  const Json& exception = e["exceptions"][0];
  EXPECT_EQ(exception["errorClass"], c.error_class);
  EXPECT_EQ(exception["message"], c.message);
  ASSERT_GE(exception["stacktrace"].size(), 5u) << exception;

  auto lines = Symbolize(reports[0].body, build.debug_file);
  const std::string stack = Joined(lines);
  EXPECT_EQ(lines[0], c.error_class + ": " + c.message);
  // Innermost first: the crash site (the code that threw, or faulted), the hook, the logger,
  // the failure exit, the entry. (The Windows build's debug information names the trigger's
  // functions without their class.)
  EXPECT_NE(lines.at(1).find("Crash"), std::string::npos) << stack;
  EXPECT_NE(lines.at(1).find("tests/reporting/crash_trigger.cpp:"), std::string::npos) << stack;
  int hook = LineWith(lines, "Fire");
  EXPECT_EQ(hook, 2) << stack;
  int logger = LineWith(lines, "logging::Write");
  int exit = LineWith(lines, "autoupdater::exitOnError");
  int entry = LineWith(lines, "autoupdater::Main()");
  EXPECT_GT(hook, 0) << stack;
  EXPECT_GT(logger, hook) << stack;
  EXPECT_GT(exit, logger) << stack;
  EXPECT_GT(entry, exit) << stack;
}

INSTANTIATE_TEST_SUITE_P(Watch, Crashes, testing::Values(0, 1),
                         [](const testing::TestParamInfo<size_t>& info) {
                           return std::string(CrashCases()[info.param].name);
                         });

// A task other than the program's first overflows its stack: the relay's copy of the browser's
// messages, at the end of its input, in a launch that started the client. The handler has no
// room left on that stack, yet the report is written, and the watcher sends it.
TEST(TaskCrashes, AStackOverflowOnTheRelayIsReported) {
  if (Host().wine && Host().wine_arch == "win64") {
    GTEST_SKIP() << "Wine 8.0 x64 dispatches the overflow on the task's own stack and faults "
                    "again there, inside ntdll's printf code, past the stack's last page (with "
                    "32 KiB guaranteed; 128 KiB hangs too); it then ends that task "
                    "alone, so the copy never ends";
  }
  FakeStorage storage;
  const std::string version = "6.6.6";
  storage.PublishFile(version, Host().sample_client);
  FakeNotify notify;
  ConnectProxy proxy(storage.port());
  proxy.Route(EndpointHost(), notify.port());
  ProxyRoute route(proxy);
  TestHome home;
  HostRun run{BrowserLaunchArgs(), route.Env()};
  run.env["CORVADESK_TEST_CRASH"] = "task-overflow";
  auto result = RunCommand(Command(home, run, true), VersionMessage(version), seconds(120));
  ASSERT_FALSE(result.timed_out) << result.err;
  EXPECT_NE(result.status, 0);
  const std::string error_class = Host().wine ? "EXCEPTION_STACK_OVERFLOW" : "SIGSEGV";
  const std::string message = Host().wine
                                  ? "Unhandled exception 0xc00000fd (EXCEPTION_STACK_OVERFLOW)"
                                  : "Fatal signal SIGSEGV (segmentation violation) at address 0x";
  EXPECT_EQ(result.err.rfind(message, 0), 0u) << result.err;

  auto reports = notify.Reports();
  ASSERT_EQ(reports.size(), 1u) << result.err;
  ExpectCommonShape(reports[0]);
  const Json& exception = Event(reports[0])["exceptions"][0];
  EXPECT_EQ(exception["errorClass"], error_class);
  EXPECT_EQ(exception["message"].get<std::string>().rfind(message, 0), 0u) << exception;
  auto lines = Symbolize(reports[0].body, ReportingHost());
  EXPECT_NE(LineWith(lines, "Overflow"), -1) << Joined(lines);
}

// The default build has no key: the crash watch still runs, and nothing is reported.
TEST_F(Reports, BuildWithoutKeyReportsNothing) {
  BreakLogFile(home_);
  auto stopped = Run("", false);
  EXPECT_EQ(stopped.status, 2) << stopped.err;
  EXPECT_EQ(CountLinesStartingWith(stopped.err, "Cannot create log file "), 1u) << stopped.err;
  EXPECT_EQ(Lines(stopped.err).size(), 1u) << stopped.err;
  std::filesystem::remove_all(home_.LogFile());

  auto failed = Run(Frame(R"({"command":"version"})"), false);
  EXPECT_EQ(failed.status, 3) << failed.err;
  EXPECT_EQ(failed.err, "Empty expected version\n");
  EXPECT_EQ(notify_.Reports().size(), 0u);
  EXPECT_EQ(proxy_.Count(), 0);
}

// The logger's hook in a process of its own: the unit test binary's child "bugsnag-log" sends
// its reports straight to the fake endpoint and writes its log to a file of the test's.
TEST(HookReports, EveryErrorEntryIsDeliveredBeforeItsLineAndFatalExitsAfterwards) {
  FakeNotify notify;
  TestHome home;
  // Inside the cache folder, which every test's home starts without (under Wine the home itself
  // is the prefix's user profile and stays).
  std::filesystem::create_directories(home.CacheFolder());
  const std::string log = home.CacheFolder() + "/hook.log";
  notify.SetSnapshot([&] { return ReadFile(log); });
  Subprocess::Options options;
  if (Host().wine) options.argv.push_back(WineLoader());
  options.argv.push_back(BuildFolder() +
                         (Host().wine ? "tests/unit_tests.exe" : "tests/unit_tests"));
  options.argv.insert(options.argv.end(), {"--child", "bugsnag-log", notify.LocalUrl(),
                                           Host().wine ? WinePath(log) : log});
  options.env = home.Environment();
  for (const auto& [name, value] : TrustEnv()) options.env[name] = value;
  auto result = RunCommand(options, "", seconds(120));
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.err, "");

  auto lines = ReadLines(log);
  ASSERT_EQ(lines.size(), 5u) << ReadFile(log);
  EXPECT_NE(lines[0].find("level=warning"), std::string::npos);
  EXPECT_NE(lines[1].find("level=info"), std::string::npos);
  EXPECT_NE(lines[2].find("level=error msg=\"Cannot open binary path"), std::string::npos);
  EXPECT_NE(lines[3].find("level=error msg=\"Hash header missing"), std::string::npos);
  EXPECT_NE(lines[4].find("level=fatal"), std::string::npos);

  auto reports = notify.Reports();
  ASSERT_EQ(reports.size(), 3u);
  const char* messages[] = {"Access is denied.", "Hash header missing on https://x/y",
                            "Cannot create the install folder"};
  const char* classes[] = {"error", "error", "fatal"};
  for (size_t i = 0; i < 3; ++i) {
    const Json& e = Event(reports[i]);
    EXPECT_EQ(e["exceptions"][0]["message"], messages[i]);
    EXPECT_EQ(e["exceptions"][0]["errorClass"], classes[i]);
    EXPECT_EQ(e["severity"], "warning");
    EXPECT_EQ(e["exceptions"][0]["stacktrace"][0]["file"],
              "client/helper/bugsnag/bugsnag_test.cpp");
    // The log held the lines before this entry's, and not yet its own.
    EXPECT_EQ(Lines(reports[i].snapshot).size(), i + 2) << reports[i].snapshot;
  }
}

}  // namespace
}  // namespace e2e
