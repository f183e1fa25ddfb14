// The browser's registry key for an externally distributed extension. Portable code: the
// registry is the platform layer's (the real one on Windows, its stand-in elsewhere).
#include "bootstrap/config.h"
#include "client/helper/log/log.h"
#include "client/helper/nhinstall/client_install.h"

namespace nhinstall {

std::string nativeHostDefinition::getExtensionKeyPath() const {
  return "Software\\Google\\Chrome\\Extensions\\" + AllowedExtension;
}

bool nativeHostDefinition::installExtension() const {
  const std::string key_path = getExtensionKeyPath();
  bool existed = false;
  auto key = platform::registry::Key::CreateOrOpen(registryRoot(), key_path, &existed);
  if (!key) {
    logging::Error("Cannot create registry key " + key_path, key.error());
    return false;
  }
  // Written every time, so that a changed update URL reaches machines registered before.
  if (auto written = key->SetString("update_url", config::kExtensionUpdateUrl); !written)
    logging::Error("Cannot write registry key " + key_path, written.error());
  return !existed;
}

bool nativeHostDefinition::uninstallExtension() const {
  return platform::registry::DeleteKey(registryRoot(), getExtensionKeyPath()).has_value();
}

}  // namespace nhinstall
