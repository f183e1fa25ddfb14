#include "client/bootstrap/bootstrap.h"

#include <cstdio>

#include "bootstrap/config.h"
#include "client/helper/bugsnag/bugsnag.h"
#include "client/helper/log/log.h"
#include "client/helper/nhinstall/install.h"
#include "client/helper/stop/stop.h"
#include "client/helper/systemproxy/route.h"
#include "client/helper/texttemplate/texttemplate.h"
#include "platform/base/clock.h"
#include "platform/fs/fs.h"
#include "platform/net/http.h"
#include "platform/process/process.h"

namespace bootstrap {
namespace {

// The process-wide log file reference: set once by Bootstrap, closed by Shutdown.
std::optional<logging::LogFile>& LogFileReference() {
  static std::optional<logging::LogFile> file;
  return file;
}

std::string Timestamp() {
  platform::LocalTime t = platform::ToLocalTime(std::chrono::system_clock::now());
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02d%02d%02d%02d.%03d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.millisecond);
  return buffer;
}

}  // namespace

std::string interpolateLogFilename(const std::string& log_template, const env::Env& e) {
  auto parsed = texttemplate::Template::Parse("logFilename", log_template);
  if (!parsed) stop::AtOnce(parsed.error().text);
  parsed->TypeName("bootstrap.templateData");

  auto exe = platform::ExecutablePath();
  const std::string current_dir = exe ? platform::DirName(*exe) : ".";
  const std::string timestamp = Timestamp();
  auto expanded = parsed->Execute([&](std::string_view path) -> std::optional<std::string> {
    if (path == "CurrentDir") return current_dir;
    if (path == "Timestamp") return timestamp;
    if (path == "Env.NativeHostId") return e.NativeHostId;
    if (path == "Env.AllowedExtensionId") return e.AllowedExtensionId;
    if (path == "Env.CacheFolderPath") return e.CacheFolderPath;
    if (path == "Env.Env") return e.Env;
    if (path == "Env.Version") return e.Version;
    return std::nullopt;
  });
  if (!expanded) stop::AtOnce("Cannot generate log file path: " + expanded.error().text);
  return *expanded;
}

std::optional<env::Env> Bootstrap(const std::string& log_template) {
  env::Env e = env::NewEnv(config::kEnvironment, config::kVersion);
  // Starts the crash watch too: in the process that the browser started, this does not return.
  bugsnag::EnableBugsnag(e.Env, e.Version, config::kBugsnagApiKey);
  // A launch by the allowed extension makes requests (in the watched copy: the watcher never
  // gets here): its HTTP client gets ready while the log is opened, the first message read and
  // checked and the cached binary found. Only a launch, which CheckArgs below lets go on (or
  // ends at once for contradictory switches): every way out of it ends the process at once,
  // while an installer run, or a refused launch, returns from the entry, and the exit handlers
  // that then run (the TLS library's clean-up among them) must not meet a load under way.
  if (nhinstall::getLaunchedFromExtension() == e.AllowedExtensionId) {
    platform::http::StartPreparing();
  }

  const std::string log_path = interpolateLogFilename(log_template, e);
  LogFileReference() = logging::InitLogger(log_path, config::kLogLevel);
  logging::Info("Initiliazed env " + env::Format(e));

  // The installer run, or a launch by another extension, ends here.
  if (nhinstall::CheckArgs(e.NativeHostId, e.AllowedExtensionId, e.CacheFolderPath))
    return std::nullopt;
  // A launch makes requests: the log says which automatic proxy configuration they follow, or
  // that the one the user's settings name is not used, before the first of them.
  systemproxy::LogProxyConfiguration();
  return e;
}

void Shutdown() {
  auto& file = LogFileReference();
  if (!file) return;
  logging::CloseLogger(std::move(file), false);
  file.reset();
}

}  // namespace bootstrap
