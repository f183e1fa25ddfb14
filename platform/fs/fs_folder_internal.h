// The shared part of held folders that the platforms' files use.
#pragma once

#include "platform/fs/fs_folder.h"

namespace platform::internal {

// Takes `folder` out of HoldOwnFolder's table when it is the one held there.
void ForgetHeldFolder(const Folder* folder);

}  // namespace platform::internal
