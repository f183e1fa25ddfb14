// The installer's command line: one executable is both Chrome's native messaging host and its
// own installer. CheckArgs tells the two kinds of start apart and runs the installer actions.
//
// Runs once, on the start-up thread, before any native message is read; keeps nothing.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "client/helper/nhinstall/client_install.h"
#include "client/helper/nhinstall/flags.h"

namespace nhinstall {

// The identifier of the extension whose origin ("chrome-extension://<id>/") is among the
// arguments (the program path included), or "" when there is none.
std::string getLaunchedFromExtension();
std::string getLaunchedFromExtension(const std::vector<std::string>& args);

// An installer action; it tells why its steps failed, if any did.
using Action = std::function<Failures()>;

// The installer actions, run in this order when their switches are true.
struct Actions {
  Action uninstall;
  Action uninstallExtension;
  Action deleteCache;
  Action install;
  Action installExtension;
};

// Builds the installer target for the value of the allUsers switch and gives its actions.
using ActionsFor = std::function<Actions(bool all_users)>;

// What decideAndRun decided.
enum class Decision {
  kMessaging,  // Started by the allowed extension: go on to the native messaging exchange.
  kActed,      // Installer actions ran and none failed, or the launch was refused.
  kFailed,     // Installer actions ran and one at least failed; each is named on the output.
  kConflict,   // Contradictory switches: the complaint and usage were written, nothing ran.
};

// The decision and the actions for a command line (program path first), with the complaints,
// usage, "successful" and "failed" lines going to `output`. An action that failed gets one line
// "<action> failed: <why>" instead of its "successful" line; the actions after it still run.
Decision decideAndRun(const std::vector<std::string>& args, const std::string& allowed_extension_id,
                      const ActionsFor& actions_for, const Writer& output);

// Decides on the process's own command line and runs the installer actions for the host and
// extension given. True when the run must end here (installer actions ran, or the launch came
// from another extension); false when the allowed extension started the program. Conflicting
// switches, and installer actions of which one failed, end the process with status
// kInstallerFailureStatus. During installer actions a fatal log entry is also written to
// standard error, as one line.
inline constexpr int kInstallerFailureStatus = 1;
bool CheckArgs(const std::string& native_host_id, const std::string& allowed_extension_id,
               const std::string& cache_folder_path);

}  // namespace nhinstall
