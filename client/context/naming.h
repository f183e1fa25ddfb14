// The steps from a cloud file's name to its local name. Private to the context module; declared
// here for its own files and tests.
#pragma once

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/fs/fs.h"

namespace context {

// The longest local name, in bytes, before an extension is appended.
inline constexpr size_t kMaxFilenameLength = 100;

// The name cut to kMaxFilenameLength bytes, keeping its extension whole when the extension fits.
std::string checkFilenameLength(std::string_view name);

// The name with the extension its MIME type calls for when it has none. A name whose extension
// differs from the expected one keeps it, and a warning is written.
std::string checkFilenameExt(std::string_view name, std::string_view mime_type);

// Joins the parts (cleaned, with the platform's separator) and creates that folder with its
// missing parents, owner only. On failure the path is empty.
Expected<std::string> createDirIfRequired(std::initializer_list<std::string_view> parts);

// A modification time as RFC 3339 in UTC with milliseconds, trailing zeros dropped. Fails for a
// year outside 0 to 9999; the part below a millisecond is dropped.
Expected<std::string> formatModificationTime(platform::FileTime time);

}  // namespace context
