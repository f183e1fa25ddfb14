// The environments a build can belong to, and the resolved environment record.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace platform {
class Folder;
}

namespace env {

// The constants of one environment.
struct EnvConfig {
  std::string NativeHostId;        // Name of the native messaging host the browser starts.
  std::string AllowedExtensionId;  // The one extension that may use the host.
  std::string cacheFolderName;     // Per-user cache folder, one path component; env's own.
};

// The resolved environment: a plain value, copied freely, never changed after NewEnv.
struct Env : EnvConfig {
  std::string CacheFolderPath;  // Home folder joined with cacheFolderName.
  std::string Env;              // The environment name after defaulting.
  std::string Version;          // The program's version after defaulting.

  // Removes folders older than 30 days from the cache folder and from its non-protected
  // subfolders, sparing client binaries and log files.
  void Clean() const;

 private:
  void cleanDir(const std::string& path) const;
  // The same for a folder already held, which `path` names.
  void cleanDir(const platform::Folder& folder, const std::string& path) const;
};

// Whether a path matches the protected-folder pattern, which spares the folders of client
// binaries and log files (and every folder whose name starts like theirs) from the clean-up.
bool IsProtectedPath(std::string_view path);

EnvConfig newConfig(std::string native_host_id, std::string allowed_extension_id,
                    std::string cache_folder_name);

// The table of environments, keyed by exact name.
const std::map<std::string, EnvConfig>& Table();

// Resolves the environment and creates its cache folder. An unknown name stops the program
// at once with "Env <name> is not a recognized".
Env NewEnv(std::string name, std::string version);

// The record as "%v" prints it: {{NativeHostId AllowedExtensionId cacheFolderName}
// CacheFolderPath Env Version}.
std::string Format(const Env& e);

}  // namespace env
