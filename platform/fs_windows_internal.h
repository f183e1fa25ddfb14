// Pieces of the Windows file layer that its tests reach directly. No system header here: the
// values are those of the Windows API (DWORD attributes).
#pragma once

#include <cstdint>

#include "platform/fs.h"

namespace platform::internal {

// What a file's attributes (as FindFirstFileW and GetFileAttributesW give them) make of it: a
// reparse point of any kind is a link, even with the folder attribute, and is never walked into.
FileKind KindOfAttributes(std::uint32_t attributes);

}  // namespace platform::internal
