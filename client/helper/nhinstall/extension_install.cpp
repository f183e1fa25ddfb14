#include "client/helper/nhinstall/client_install.h"

namespace nhinstall {

bool nativeHostDefinition::launchExtensionInstall() const { return installExtension(); }

bool nativeHostDefinition::launchExtensionUninstall() const { return uninstallExtension(); }

}  // namespace nhinstall
