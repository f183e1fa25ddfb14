// The installer's target: the native messaging host of one environment, for the current user or
// for all users, and the operations that register it, the extension and the cache.
//
// Read-only once built; used on the start-up thread only.
#pragma once

#include <string>
#include <vector>

#include "client/helper/io/io.h"
#include "platform/sys/registry.h"

namespace nhinstall {

// Why the steps of an installer action failed, one line each; empty when every step succeeded
// or had nothing to change.
using Failures = std::vector<std::string>;

// What launchClientInstall did, each part in the words that the status line logs.
struct ClientInstallResult {
  iohelper::InstallStatus binaryStatus;
  iohelper::InstallStatus manifestStatus;
  std::string installResult;
  Failures failures;
};

struct nativeHostDefinition {
  std::string NativeHostId;      // The environment's native messaging host name.
  std::string AllowedExtension;  // The one extension that may start the host.
  std::string InstallDir;        // Install folder; empty selects the default one.
  bool AllUsers = false;         // Every user of the machine instead of the current one.

  // Native host registration: the executable, its manifest and the browser's registry key.
  // Nothing is registered that points at an executable that is not in place.
  ClientInstallResult launchClientInstall() const;
  Failures launchClientUninstall() const;
  // The registry steps, with their result texts. `failure`, when given, is set to a line that
  // says why the step failed (for uninstall: why a key that is there stays).
  std::string install(const std::string& manifest_path, std::string* failure = nullptr) const;
  std::string uninstall(std::string* failure = nullptr) const;

  // The folders come from the system (platform::ProgramFilesFolder, RoamingDataFolder), never
  // from a variable the caller controls; the error says why the system could not tell.
  Expected<std::string> getInstallDir() const;
  Expected<std::string> getDefaultInstallDir() const;
  Expected<std::string> getBinaryDir() const;
  Expected<std::string> getBinaryPath() const;
  Expected<std::string> getManifestPath() const;
  // The manifest for the binary at `binary_path`.
  std::string getManifestContent(const std::string& binary_path) const;
  std::string getKeyPath() const;

  // Extension registration through the browser's alternate distribution method.
  // True when the key was new (install) or was deleted (uninstall); `failure`, when given, is
  // set to why the key could not be written, or could not be deleted while it is there.
  bool launchExtensionInstall(std::string* failure = nullptr) const;
  bool launchExtensionUninstall(std::string* failure = nullptr) const;
  bool installExtension(std::string* failure = nullptr) const;
  bool uninstallExtension(std::string* failure = nullptr) const;
  std::string getExtensionKeyPath() const;

  // Deletes the client binaries, the logs and every entry whose name holds a digit from the
  // cache folder, then the folder itself when nothing else is left. Silent about failures to
  // remove. The folder is the one held for the run: a link there is followed only when it and
  // its folder are the user's own (the emptied folder and the link then stay), any other is
  // refused, with `failure` set to why.
  void deleteCache(const std::string& cache_folder_path, std::string* failure = nullptr) const;

  // HKEY_LOCAL_MACHINE for all users, HKEY_CURRENT_USER otherwise.
  platform::registry::Root registryRoot() const;
};

}  // namespace nhinstall
