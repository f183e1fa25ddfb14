// Error reports to the Bugsnag service: the error-reporting client, the log hook that turns
// error-level log entries into reports, and the crash watch that start-up enables with them.
//
// Threading: Configure and EnableBugsnag run once during start-up, before a second task exists.
// Notify, and so Fire, may run on several tasks at once; each delivery is independent and holds
// its task until the service has answered or the time limit has passed.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/helper/log/log.h"
#include "platform/base/error.h"
#include "platform/crash/stack.h"

namespace bugsnag {

// The client's own diagnostic output.
class Logger {
 public:
  virtual ~Logger() = default;
  // `format` holds one %v for each of `args`.
  virtual void Printf(std::string_view format, const std::vector<std::string>& args) = 0;
};

// A diagnostic sink that drops everything: nothing of the client may reach standard output,
// which carries native messages, or the log file.
class nullLogger : public Logger {
 public:
  void Printf(std::string_view, const std::vector<std::string>&) override {}
};

// The longest a delivery may take, connection included; the HTTP layer enforces it whatever the
// service does. A delivery that runs out of time has failed, and so does every later one of the
// process, at once and without a request: a service that stalls once is not waited for again.
inline constexpr std::chrono::seconds kDeliveryTimeout{10};

// The client's settings. Delivery is always synchronous: a report is sent inside the call that
// raises it.
struct Configuration {
  std::string APIKey;        // 32 characters; empty: nothing can be reported.
  std::string ReleaseStage;  // The environment name.
  std::string AppVersion;
  std::string Endpoint;  // Empty: the build's notification endpoint.
  std::string Hostname;  // Empty: the machine's host name.
  // Empty: the running executable's build id (none is sent when it has none). Sent in the
  // metadata tab "app" as "buildId", so that a report names the debug file that resolves it.
  std::string BuildId;
  std::shared_ptr<Logger> logger;  // None: the client's diagnostics are dropped.
  bool CrashWatch = true;          // Whether the first configuration starts the crash watch.
  // The longest a delivery may take, connection included (kDeliveryTimeout unless a test sets
  // a shorter one).
  std::chrono::milliseconds DeliveryTimeout = kDeliveryTimeout;
};

// Metadata tabs in the order they are sent, each a list of key and value.
using MetaData =
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;

// One report.
struct Event {
  std::string errorClass;  // Groups reports; holds no changing detail.
  std::string message;
  std::vector<platform::StackFrame> stacktrace;  // Innermost first.
  std::string severity = "warning";              // "error", "warning" or "info".
  std::string severityReason = "handledError";
  bool unhandled = false;
  MetaData metaData;
};

// Sets the client up; only the first call in a process starts the crash watch. In the process
// that the browser started, the watch re-runs the program as a watched copy, waits for it,
// reports a crash of it and ends the process with the copy's status: the call does not
// return. In the watched copy, or when the copy cannot be started, it returns.
void Configure(Configuration configuration);

// The settings in force, defaults filled in.
const Configuration& Config();

// Sends a report now and waits for the answer. Fails when the API key is not 32 characters
// long, when no answer arrives in time, or when the answer's status is not 200.
std::optional<Error> Notify(const Event& event);

// The three tabs that every report carries: "metadata" with these fields, "device" with the
// operating system and processor, "user" with the user e-mail setting.
MetaData ReportMetaData(std::vector<std::pair<std::string, std::string>> fields);

// The report's JSON text in the service's payload version 2.
std::string EncodePayload(const Configuration& configuration, const Event& event);

// The process-wide user e-mail setting that every report carries. Nothing in this program
// sets it.
void SetUserEmail(std::string email);
std::string UserEmail();

// A failed delivery, as the log hook returns it.
struct ErrBugsnagSendFailed {
  ::Error err;  // The client's error.

  std::string Error() const { return "failed to send error to Bugsnag: " + err.text; }
};

// Reports log entries of error level and above.
class bugsnagHook : public logging::Hook {
 public:
  std::vector<logging::Level> Levels() const override;
  std::optional<::Error> Fire(const logging::Entry& entry) override;
};

// The report that Fire sends for an entry, with the given frames below the entry's call site.
Event EntryEvent(const logging::Entry& entry, std::vector<platform::StackFrame> callers);

// Configures the client with the key, the release stage and the version, and the null logger
// (this starts the crash watch), then adds bugsnagHook to the logger when the key is set.
void EnableBugsnag(const std::string& release_stage, const std::string& app_version,
                   const std::string& api_key);

}  // namespace bugsnag
