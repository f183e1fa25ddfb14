#include "client/helper/nhinstall/client_install.h"

namespace nhinstall {

bool nativeHostDefinition::launchExtensionInstall(std::string* failure) const {
  return installExtension(failure);
}

bool nativeHostDefinition::launchExtensionUninstall(std::string* failure) const {
  return uninstallExtension(failure);
}

}  // namespace nhinstall
