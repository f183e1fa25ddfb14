// The installer's command line: one executable is both Chrome's native messaging host and its
// own installer. CheckArgs tells the two kinds of start apart and runs the installer actions.
//
// Runs once, on the start-up thread, before any native message is read; keeps nothing.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "client/helper/nhinstall/client_install.h"

namespace nhinstall {

// Where complaints and usage text go: standard error, or a test's buffer.
using Writer = std::function<void(std::string_view)>;

// A set of boolean switches, read from a command line with the syntax that installer scripts
// already use: -name or --name, optionally =value; reading stops at the first argument that is
// not a switch, at a lone "-", and after a lone "--".
class FlagSet {
 public:
  // `name` is shown in the usage text (the program as it was invoked).
  FlagSet(std::string name, Writer output);

  // Declares a switch, false unless given.
  void Bool(const std::string& name, const std::string& usage);

  // Reads the arguments after the program name. A bad argument (or -h, -help) writes its
  // complaint and the usage text and stops the reading; false is returned then, and the
  // switches recorded before it stay.
  bool Parse(const std::vector<std::string>& args);

  bool Get(const std::string& name) const;
  void Set(const std::string& name, bool value);
  // How many declared switches the command line gave, whatever their values.
  size_t NFlag() const { return given_.size(); }

  // "Usage of <name>:" and every switch with its usage, in alphabetical order.
  std::string Usage() const;
  void PrintUsage() const { output_(Usage()); }

 private:
  struct Flag {
    std::string usage;
    bool value = false;
  };
  enum class Step { kSwitch, kDone, kFailed };
  Step parseOne(std::vector<std::string>::const_iterator& it,
                std::vector<std::string>::const_iterator end);
  void fail(const std::string& complaint);

  std::string name_;                   // Shown in the usage text.
  Writer output_;                      // Complaints and usage text.
  std::map<std::string, Flag> flags_;  // Declared switches, kept in name order for the usage.
  std::map<std::string, bool> given_;  // Names given on the command line.
};

// "%q": the text in double quotes, with backslash escapes for quotes, backslashes, control
// characters and bytes that are not UTF-8.
std::string Quote(std::string_view text);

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

// What checkArgs decided.
enum class Decision {
  kMessaging,  // Started by the allowed extension: go on to the native messaging exchange.
  kActed,      // Installer actions ran and none failed, or the launch was refused.
  kFailed,     // Installer actions ran and one at least failed; each is named on the output.
  kConflict,   // Contradictory switches: the complaint and usage were written, nothing ran.
};

// The decision and the actions for a command line (program path first), with the complaints,
// usage, "successful" and "failed" lines going to `output`. An action that failed gets one line
// "<action> failed: <why>" instead of its "successful" line; the actions after it still run.
Decision checkArgs(const std::vector<std::string>& args, const std::string& allowed_extension_id,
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
