// Pieces of the POSIX file layer that its held folders share with the removals by path.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/fs/fs.h"

namespace platform::internal {

// What an entry's mode (as stat gives it) makes of it.
FileKind KindOf(mode_t mode);
// The information that `st` holds.
FileInfo ToInfo(const struct stat& st);

// The open flags of each mode, for a file opened by its path.
int OpenFlags(OpenMode mode);

// The entries of the folder open as `dir`, without "." and "..", in byte order of their names,
// each with the kind of the entry itself (a link is kLink). Reads `dir` to its end.
std::vector<DirEntry> ReadEntries(DIR* dir);

// Removes the entry `name` of the folder open as `parent` (`path` names it in errors); with
// `tree`, a folder with everything below it. Never follows a link, at any depth.
Status RemoveAt(int parent, const char* name, const std::string& path, bool tree);

// Why the folder or file `st` (named `path`) is not the running user's own, or none: its owner is
// another user, or another user can write it (others, or a group that is not the user's alone).
std::optional<Error> NotOwn(const struct stat& st, const std::string& path);

}  // namespace platform::internal
