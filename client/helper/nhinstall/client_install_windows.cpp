// The install folder and the browser's registry key for the native host. Portable code: the
// registry is the platform layer's (the real one on Windows, its stand-in elsewhere).
#include "client/helper/log/log.h"
#include "client/helper/nhinstall/client_install.h"
#include "platform/fs/fs.h"
#include "platform/sys/user.h"

namespace nhinstall {

platform::registry::Root nativeHostDefinition::registryRoot() const {
  return AllUsers ? platform::registry::Root::kLocalMachine
                  : platform::registry::Root::kCurrentUser;
}

Expected<std::string> nativeHostDefinition::getDefaultInstallDir() const {
  // From the system, not from PROGRAMFILES or APPDATA: an elevated install must not register a
  // folder that whoever started it could name, nor a relative one.
  auto base = AllUsers ? platform::ProgramFilesFolder() : platform::RoamingDataFolder();
  if (!base) return base;
  return platform::JoinPath({*base, "Kelvra"});
}

std::string nativeHostDefinition::install(const std::string& manifest_path,
                                          std::string* failure) const {
  namespace registry = platform::registry;
  const std::string key_path = getKeyPath();
  bool existed = false;
  auto key = registry::Key::CreateOrOpen(registryRoot(), key_path, &existed);
  auto failed = [&](std::string text) {
    if (failure != nullptr) *failure = text;
    return text;
  };
  if (!key) {
    logging::Error("Cannot create registry key " + key_path, key.error());
    return failed("Cannot create registry key " + key_path + ": " + key.error().text);
  }
  if (existed) {
    // A missing default value, or one of another type, counts as another value.
    auto current = key->GetString("");
    if (current && *current && **current == manifest_path)
      return "Unchanged registry key " + key_path + " with value " + manifest_path;
  }
  if (auto written = key->SetString("", manifest_path); !written) {
    logging::Error("Cannot write registry key " + key_path, written.error());
    return failed("Cannot write registry key " + key_path + ": " + written.error().text);
  }
  return (existed ? "Updated registry key " + key_path + " to value "
                  : "Created registry key " + key_path + " with value ") +
         manifest_path;
}

std::string nativeHostDefinition::uninstall(std::string* failure) const {
  const std::string key_path = getKeyPath();
  auto deleted = platform::registry::DeleteKey(registryRoot(), key_path);
  if (deleted) return "Deleted key " + key_path;
  // A key that is not there is nothing to undo; one that stays is a failure.
  if (failure != nullptr && platform::registry::Key::OpenForQuery(registryRoot(), key_path))
    *failure = "Cannot delete key " + key_path + ": " + deleted.error().text;
  return "Cannot delete key " + key_path;
}

}  // namespace nhinstall
