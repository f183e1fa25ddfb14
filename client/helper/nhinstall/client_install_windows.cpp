// The install folder and the browser's registry key for the native host. Portable code: the
// registry is the platform layer's (the real one on Windows, its stand-in elsewhere).
#include "client/helper/log/log.h"
#include "client/helper/nhinstall/client_install.h"
#include "platform/environ.h"
#include "platform/fs.h"

namespace nhinstall {

platform::registry::Root nativeHostDefinition::registryRoot() const {
  return AllUsers ? platform::registry::Root::kLocalMachine
                  : platform::registry::Root::kCurrentUser;
}

std::string nativeHostDefinition::getDefaultInstallDir() const {
  // Unset, the folder becomes the relative "Kelvra", below the current working folder.
  const std::string base = platform::GetEnv(AllUsers ? "PROGRAMFILES" : "APPDATA").value_or("");
  return platform::JoinPath({base, "Kelvra"});
}

std::string nativeHostDefinition::install(const std::string& manifest_path) const {
  namespace registry = platform::registry;
  const std::string key_path = getKeyPath();
  bool existed = false;
  auto key = registry::Key::CreateOrOpen(registryRoot(), key_path, &existed);
  if (!key) {
    logging::Error("Cannot create registry key " + key_path, key.error());
    return "Cannot create registry key " + key_path + ": " + key.error().text;
  }
  if (existed) {
    // A missing default value, or one of another type, counts as another value.
    auto current = key->GetString("");
    if (current && *current && **current == manifest_path)
      return "Unchanged registry key " + key_path + " with value " + manifest_path;
  }
  if (auto written = key->SetString("", manifest_path); !written) {
    logging::Error("Cannot write registry key " + key_path, written.error());
    return "Cannot write registry key " + key_path + ": " + written.error().text;
  }
  return (existed ? "Updated registry key " + key_path + " to value "
                  : "Created registry key " + key_path + " with value ") +
         manifest_path;
}

std::string nativeHostDefinition::uninstall() const {
  const std::string key_path = getKeyPath();
  if (platform::registry::DeleteKey(registryRoot(), key_path)) return "Deleted key " + key_path;
  return "Cannot delete key " + key_path;
}

}  // namespace nhinstall
