#include "client/helper/bugsnag/bugsnag.h"

#include <atomic>

#include "bootstrap/config.h"
#include "client/helper/bugsnag/crashwatch.h"
#include "client/helper/httpclient/httpclient.h"
#include "platform/base/stream.h"
#include "platform/crash/crash_handler.h"
#include "platform/process/environ.h"
#include "platform/process/process.h"
#include "platform/process/watch.h"
#include "platform/sys/crypto.h"
#include "platform/sys/user.h"

namespace bugsnag {
namespace {

// The logger's entry points for the levels that the hook serves: everything between the code
// that writes an entry and the hook lies inside one of them (the inline ones have frames of
// their own where the compiler does not inline them).
const std::vector<std::uintptr_t>& ReportingFunctions() {
  static const std::vector<std::uintptr_t> functions = {
      FunctionStart(&logging::Write),
      FunctionStart(&logging::Fatal),
      FunctionStart(static_cast<void (*)(std::string, std::source_location)>(&logging::Error)),
      FunctionStart(static_cast<void (*)(std::string, const ::Error&, std::source_location)>(
          &logging::Error)),
  };
  return functions;
}

struct ClientState {
  Configuration configuration;
  bool configured = false;
};

// Set once a delivery of this process has run out of time.
std::atomic<bool> delivery_timed_out{false};

ClientState& state() {
  static ClientState* s = new ClientState();  // Never destroyed: tasks may report at exit.
  return *s;
}

void Diagnose(std::string_view format, const std::vector<std::string>& args) {
  if (const auto& logger = state().configuration.logger) logger->Printf(format, args);
}

// The settings with the machine's host name and the executable's build id filled in when none
// was set. Looked up only when a report is made (once a process), so that the watcher does no
// more than it must before its copy starts.
Configuration withHostName(Configuration configuration) {
  static const std::string machine = platform::HostName();
  static const std::string build_id = platform::BuildId();
  if (configuration.Hostname.empty()) configuration.Hostname = machine;
  if (configuration.BuildId.empty()) configuration.BuildId = build_id;
  return configuration;
}

// The report of a crash that a watched copy wrote.
Event CrashEvent(const Crash& crash) {
  Event event;
  event.errorClass = crash.errorClass.empty() ? "crash" : crash.errorClass;
  event.message = crash.message;
  event.stacktrace = crash.frames;
  event.severity = "error";
  event.severityReason = crash.errorClass == kStopAtOnceClass ? "unhandledPanic" : "unhandledError";
  event.unhandled = true;
  event.metaData = ReportMetaData({});
  return event;
}

// In the watched copy: takes the marker out of the environment, so that nothing the copy starts
// can see the token, and arms the crash handler. In the first process: runs the copy and ends
// with it, unless it cannot be started.
void startCrashWatch() {
  if (auto token = platform::GetEnv(kWatchMarker); token && !token->empty()) {
    platform::UnsetEnv(kWatchMarker);
    SetWatchToken(*token);
    platform::InstallCrashHandler(MarkersFor(*token));
    return;
  }
  auto token = platform::NewUuid();
  if (!token) {
    Diagnose("bugsnag/crashwatch: %v", {token.error().text});
    return;
  }
  CrashReader reader(*token, [](std::string_view text) { platform::WriteStderr(text); });
  const std::vector<std::string>& command_line = platform::Arguments();
  std::vector<std::string> args;
  if (!command_line.empty()) args.assign(command_line.begin() + 1, command_line.end());
  auto end = platform::RunWatchedCopy(args, kWatchMarker, *token,
                                      [&reader](std::string_view piece) { reader.Feed(piece); });
  if (!end) {
    Diagnose("bugsnag/crashwatch: %v", {end.error().text});
    return;
  }
  reader.Finish();
  if (reader.crash() && end->status != 0) {
    if (auto failed = Notify(CrashEvent(*reader.crash()))) {
      Diagnose("bugsnag/crashwatch: %v", {failed->text});
    }
  }
  platform::ExitNow(end->status);
}

}  // namespace

void Configure(Configuration configuration) {
  if (configuration.Endpoint.empty()) configuration.Endpoint = config::kBugsnagEndpoint;
  if (!configuration.logger) configuration.logger = std::make_shared<nullLogger>();
  ClientState& s = state();
  const bool first = !s.configured;
  s.configuration = std::move(configuration);
  s.configured = true;
  if (first && s.configuration.CrashWatch) startCrashWatch();
}

const Configuration& Config() { return state().configuration; }

std::optional<Error> Notify(const Event& event) {
  const Configuration& configuration = Config();
  if (configuration.APIKey.size() != 32) {
    Error error{"bugsnag/notify: the API key is not 32 characters long"};
    Diagnose("%v", {error.text});
    return error;
  }
  if (delivery_timed_out) {
    Error error{"bugsnag/deliver: not sent, since an earlier delivery timed out"};
    Diagnose("%v", {error.text});
    return error;
  }
  auto response = httpclient::Post(configuration.Endpoint, "application/json",
                                   EncodePayload(withHostName(configuration), event),
                                   configuration.DeliveryTimeout);
  if (!response) {
    if (platform::http::TimedOut(response.error())) delivery_timed_out = true;
    Error error{"bugsnag/deliver: " + response.error().text};
    Diagnose("%v", {error.text});
    return error;
  }
  if (response->status != 200) {
    Error error{"bugsnag/deliver: the service answered with status " +
                std::to_string(response->status)};
    Diagnose("%v", {error.text});
    return error;
  }
  return std::nullopt;
}

std::vector<logging::Level> bugsnagHook::Levels() const {
  return {logging::Level::kError, logging::Level::kFatal, logging::Level::kPanic};
}

std::optional<::Error> bugsnagHook::Fire(const logging::Entry& entry) {
  Event event = EntryEvent(entry, CallerFrames(platform::CaptureStack(), ReportingFunctions()));
  if (auto failed = Notify(event)) return ::Error{ErrBugsnagSendFailed{*failed}.Error()};
  return std::nullopt;
}

void EnableBugsnag(const std::string& release_stage, const std::string& app_version,
                   const std::string& api_key) {
  Configuration configuration;
  configuration.APIKey = api_key;
  configuration.ReleaseStage = release_stage;
  configuration.AppVersion = app_version;
  configuration.logger = std::make_shared<nullLogger>();
  Configure(std::move(configuration));
  if (!Config().APIKey.empty()) logging::AddHook(std::make_shared<bugsnagHook>());
}

}  // namespace bugsnag
