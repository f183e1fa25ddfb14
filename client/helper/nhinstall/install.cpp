#include "client/helper/nhinstall/install.h"

#include <memory>
#include <optional>

#include "client/helper/log/log.h"
#include "client/helper/nhinstall/client_install.h"
#include "platform/base/stream.h"
#include "platform/process/process.h"

namespace nhinstall {
namespace {

constexpr std::string_view kOriginPrefix = "chrome-extension://";

// A text as one line: each line break becomes a space.
std::string oneLine(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') continue;
    out += c == '\n' ? ' ' : c;
  }
  return out;
}

// Writes the message of a fatal entry to standard error while it is on, so that a person or
// script running the installer sees why it ended, not only the log file.
class FatalToStderr : public logging::Hook {
 public:
  std::vector<logging::Level> Levels() const override { return {logging::Level::kFatal}; }
  std::optional<::Error> Fire(const logging::Entry& entry) override {
    if (on) platform::WriteStderr(oneLine(entry.message) + "\n");
    return std::nullopt;
  }
  bool on = true;  // Off once the run turns out to be the browser's.
};

}  // namespace

std::string getLaunchedFromExtension(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (!arg.starts_with(kOriginPrefix)) continue;
    std::string_view id = std::string_view(arg).substr(kOriginPrefix.size());
    while (!id.empty() && id.front() == '/') id.remove_prefix(1);
    while (!id.empty() && id.back() == '/') id.remove_suffix(1);
    return std::string(id);
  }
  return "";
}

std::string getLaunchedFromExtension() { return getLaunchedFromExtension(platform::Arguments()); }

Decision decideAndRun(const std::vector<std::string>& args, const std::string& allowed_extension_id,
                      const ActionsFor& actions_for, const Writer& output) {
  FlagSet flags(args.empty() ? "" : args[0], output);
  flags.Bool("install", "Force install of native client");
  flags.Bool("uninstall", "Uninstall native client");
  flags.Bool("deleteCache", "Delete cache files and logs");
  flags.Bool("installExtension", "Install extension using alternate distribution method");
  flags.Bool("uninstallExtension", "Uninstall extension using alternate distribution method");
  flags.Bool("allUsers", "Install native client / extension for all users");
  // A bad switch has been complained about; the ones before it still count.
  (void)flags.Parse(args.empty() ? args : std::vector<std::string>(args.begin() + 1, args.end()));

  if ((flags.Get("install") && flags.Get("uninstall")) ||
      (flags.Get("installExtension") && flags.Get("uninstallExtension"))) {
    output("Cannot have both an install an uninstall flag");
    flags.PrintUsage();
    return Decision::kConflict;
  }

  const Actions actions = actions_for(flags.Get("allUsers"));

  const std::string extension = getLaunchedFromExtension(args);
  if (!extension.empty()) {
    if (extension == allowed_extension_id) return Decision::kMessaging;
    logging::Error("A disallowed extension is trying to use the native host: " + extension);
    return Decision::kActed;
  }
  logging::Info("The client was not launched from a Chrome extension");

  if (flags.NFlag() == 0) flags.Set("install", true);

  struct Step {
    const char* flag;
    const char* started;
    const Action* action;
    const char* done;
    const char* failed;
  };
  const Step steps[] = {
      {"uninstall", "Client uninstall started", &actions.uninstall, "Client uninstall successful\n",
       "Client uninstall failed: "},
      {"uninstallExtension", "Extension uninstall started", &actions.uninstallExtension,
       "Extension uninstall successful\n", "Extension uninstall failed: "},
      {"deleteCache", "Delete cache started", &actions.deleteCache, "Delete cache successful\n",
       "Delete cache failed: "},
      {"install", "Client install started", &actions.install, "Client install successful\n",
       "Client install failed: "},
      {"installExtension", "Extensions install started", &actions.installExtension,
       "Extension install successful\n", "Extension install failed: "},
  };
  Decision decision = Decision::kActed;
  for (const Step& step : steps) {
    if (!flags.Get(step.flag)) continue;
    logging::Info(step.started);
    const Failures failures = *step.action ? (*step.action)() : Failures{};
    if (failures.empty()) {
      output(step.done);
      continue;
    }
    std::string line = step.failed;
    for (size_t i = 0; i < failures.size(); ++i)
      line += (i == 0 ? "" : "; ") + oneLine(logging::Shorten(failures[i]));
    output(line + "\n");
    decision = Decision::kFailed;
  }
  return decision;
}

bool CheckArgs(const std::string& native_host_id, const std::string& allowed_extension_id,
               const std::string& cache_folder_path) {
  auto fatal_to_stderr = std::make_shared<FatalToStderr>();
  logging::AddHook(fatal_to_stderr);
  // An empty install folder selects the default one.
  std::optional<nativeHostDefinition> target;
  auto only = [](std::string failure) {
    return failure.empty() ? Failures{} : Failures{std::move(failure)};
  };
  auto actions_for = [&](bool all_users) {
    target = nativeHostDefinition{native_host_id, allowed_extension_id, "", all_users};
    return Actions{
        [&] { return target->launchClientUninstall(); },
        [&] {
          std::string failure;
          (void)target->launchExtensionUninstall(&failure);
          return only(failure);
        },
        [&] {
          std::string failure;
          target->deleteCache(cache_folder_path, &failure);
          return only(failure);
        },
        [&] { return target->launchClientInstall().failures; },
        [&] {
          std::string failure;
          (void)target->launchExtensionInstall(&failure);
          return only(failure);
        },
    };
  };
  Decision decision = decideAndRun(platform::Arguments(), allowed_extension_id, actions_for,
                                   [](std::string_view text) { platform::WriteStderr(text); });
  fatal_to_stderr->on = false;
  if (decision == Decision::kConflict || decision == Decision::kFailed)
    platform::ExitNow(kInstallerFailureStatus);
  return decision != Decision::kMessaging;
}

}  // namespace nhinstall
