// Pieces of the Windows file layer that its tests reach directly. No system header here: the
// values are those of the Windows API (DWORD attributes, FILETIME ticks).
#pragma once

#include <cstdint>
#include <optional>

#include "platform/fs.h"

namespace platform::internal {

// What a file's attributes (as FindFirstFileW and GetFileAttributesW give them) make of it: a
// reparse point of any kind is a link, even with the folder attribute, and is never walked into.
FileKind KindOfAttributes(std::uint32_t attributes);

// A FILETIME's 100-nanosecond ticks since 1601 as a FileTime: every value fits.
FileTime FromTicks(std::uint64_t ticks);
// The other way: none for a time before 1601 or past what a FILETIME can hold.
std::optional<std::uint64_t> ToTicks(FileTime time);

}  // namespace platform::internal
