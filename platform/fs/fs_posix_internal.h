// Pieces of the POSIX file layer that its held folders share with the removals by path.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "platform/base/error.h"

namespace platform::internal {

// Removes the entry `name` of the folder open as `parent` (`path` names it in errors); with
// `tree`, a folder with everything below it. Never follows a link, at any depth.
Status RemoveAt(int parent, const char* name, const std::string& path, bool tree);

// Why the folder or file `st` (named `path`) is not the running user's own, or none: its owner is
// another user, or another user can write it (others, or a group that is not the user's alone).
std::optional<Error> NotOwn(const struct stat& st, const std::string& path);

}  // namespace platform::internal
