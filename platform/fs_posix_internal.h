// Pieces of the POSIX file layer that its held folders share with the removals by path.
#pragma once

#include <string>

#include "platform/error.h"

namespace platform::internal {

// Removes the entry `name` of the folder open as `parent` (`path` names it in errors); with
// `tree`, a folder with everything below it. Never follows a link, at any depth.
Status RemoveAt(int parent, const char* name, const std::string& path, bool tree);

}  // namespace platform::internal
