// The browser's registry key for an externally distributed extension. Portable code: the
// registry is the platform layer's (the real one on Windows, its stand-in elsewhere).
#include "bootstrap/config.h"
#include "client/helper/log/log.h"
#include "client/helper/nhinstall/client_install.h"

namespace nhinstall {

std::string nativeHostDefinition::getExtensionKeyPath() const {
  return "Software\\Google\\Chrome\\Extensions\\" + AllowedExtension;
}

bool nativeHostDefinition::installExtension(std::string* failure) const {
  const std::string key_path = getExtensionKeyPath();
  bool existed = false;
  auto key = platform::registry::Key::CreateOrOpen(registryRoot(), key_path, &existed);
  if (!key) {
    logging::Error("Cannot create registry key " + key_path, key.error());
    if (failure != nullptr)
      *failure = "Cannot create registry key " + key_path + ": " + key.error().text;
    return false;
  }
  // Written every time, so that a changed update URL reaches machines registered before.
  if (auto written = key->SetString("update_url", config::kExtensionUpdateUrl); !written) {
    logging::Error("Cannot write registry key " + key_path, written.error());
    if (failure != nullptr)
      *failure = "Cannot write registry key " + key_path + ": " + written.error().text;
  }
  return !existed;
}

bool nativeHostDefinition::uninstallExtension(std::string* failure) const {
  const std::string key_path = getExtensionKeyPath();
  auto deleted = platform::registry::DeleteKey(registryRoot(), key_path);
  // A key that is not there is nothing to undo; one that stays is a failure.
  if (!deleted && failure != nullptr &&
      platform::registry::Key::OpenForQuery(registryRoot(), key_path))
    *failure = "Cannot delete key " + key_path + ": " + deleted.error().text;
  return deleted.has_value();
}

}  // namespace nhinstall
