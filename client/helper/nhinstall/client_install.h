// The installer's target: the native messaging host of one environment, for the current user or
// for all users, and the operations that register it, the extension and the cache.
//
// Read-only once built; used on the start-up thread only.
#pragma once

#include <string>

#include "client/helper/io/io.h"
#include "platform/registry.h"

namespace nhinstall {

// What launchClientInstall did, each part in the words that the status line logs.
struct ClientInstallResult {
  iohelper::InstallStatus binaryStatus;
  iohelper::InstallStatus manifestStatus;
  std::string installResult;
};

struct nativeHostDefinition {
  std::string NativeHostId;      // The environment's native messaging host name.
  std::string AllowedExtension;  // The one extension that may start the host.
  std::string InstallDir;        // Install folder; empty selects the default one.
  bool AllUsers = false;         // Every user of the machine instead of the current one.

  // Native host registration: the executable, its manifest and the browser's registry key.
  ClientInstallResult launchClientInstall() const;
  void launchClientUninstall() const;
  // The registry steps, with their result texts.
  std::string install(const std::string& manifest_path) const;
  std::string uninstall() const;

  std::string getInstallDir() const;
  std::string getDefaultInstallDir() const;
  std::string getBinaryDir() const;
  std::string getBinaryPath() const;
  std::string getManifestPath() const;
  // The manifest for the binary at `binary_path`.
  std::string getManifestContent(const std::string& binary_path) const;
  std::string getManifestContent() const { return getManifestContent(getBinaryPath()); }
  std::string getKeyPath() const;

  // Extension registration through the browser's alternate distribution method.
  bool launchExtensionInstall() const;
  bool launchExtensionUninstall() const;
  bool installExtension() const;
  bool uninstallExtension() const;
  std::string getExtensionKeyPath() const;

  // Deletes the client binaries, the logs and every entry whose name holds a digit from the
  // cache folder, then the folder itself when nothing else is left. Silent about failures.
  void deleteCache(const std::string& cache_folder_path) const;

  // HKEY_LOCAL_MACHINE for all users, HKEY_CURRENT_USER otherwise.
  platform::registry::Root registryRoot() const;
};

// A text as the inside of a JSON string: quotes, backslashes and control characters escaped.
std::string jsonEscape(std::string_view text);

}  // namespace nhinstall
