// Pieces of the Windows file layer that its tests reach directly. No system header here: the
// values are those of the Windows API (DWORD attributes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/fs/fs.h"

namespace platform::internal {

// How a file is opened for each mode (DWORD values for CreateFileW): the rights asked for, what
// others may do with it meanwhile, and what happens to a file that is there or missing.
struct OpenWay {
  std::uint32_t access;
  std::uint32_t share;
  std::uint32_t disposition;
};
OpenWay OpenWayOf(OpenMode mode);

// What a file's attributes (as FindFirstFileW and GetFileAttributesW give them) make of it: a
// reparse point of any kind is a link, even with the folder attribute, and is never walked into.
FileKind KindOfAttributes(std::uint32_t attributes);

// The path of the file open as `handle` as the system resolved it (\\?\C:\...), links followed.
std::optional<std::wstring> FinalPath(void* handle);
// What FinalPath gives for `path` itself when it is no link: its folder's resolved path joined
// with its name. None when the folder cannot be opened.
std::optional<std::wstring> ExpectedFinalPath(const std::string& path);
// True when the file open as `handle` is not at `expected` (compared without regard to case):
// it was reached through a link. Wine opens a Unix link as its target even when asked for the
// link itself, and the resolved path is what tells it.
bool ResolvesElsewhere(void* handle, const std::optional<std::wstring>& expected);
// Puts an empty file of ours in place of the link at `path` by a rename over it, the one thing
// Wine does to a Unix link's own name rather than to its target.
Status ReplaceLinkWithFile(const std::string& path);

// Refuses what `handle` is open on (with READ_CONTROL among its rights) unless it is owned by the
// user of the process, the Administrators or the system, and no one else may change it, as far
// as its access list tells; `what` names it in the refusal ("a folder", "a file").
Status RequireTrusted(void* handle, const std::string& path, const char* what);

}  // namespace platform::internal
