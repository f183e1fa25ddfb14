// The system's MIME table: which file extensions go with a media type.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// One registration: a media type (lower case, no parameters) and an extension with its
// leading full stop (lower case).
using MimeEntry = std::pair<std::string, std::string>;

// The extensions registered for a media type, each with its leading full stop. The text is read
// as a media type; its parameters and letter case do not count. The list holds the built-in
// table's extensions first, in its order of preference, then the system's in the order the
// system keeps them, without repeats. A type that no table holds, or a text that is not a media
// type, gives an empty list. The table is read from the system once, on first use.
std::vector<std::string> ExtensionsByType(std::string_view media_type);

// The media type of a text without its parameters, in lower case; empty when the text is not a
// media type ("type/subtype" or a single token, then parameters "; name=value").
std::string ParseMediaType(std::string_view text);

// The registrations of a file in the mime.types format: a type, then its extensions without
// full stops, on one line; '#' starts a comment.
std::vector<MimeEntry> ParseMimeTypesFile(std::string_view text);

// The system's own registrations (implemented in the platform files): /etc/mime.types when
// present on POSIX; the "Content Type" values of the extension keys of HKEY_CLASSES_ROOT on
// Windows.
std::vector<MimeEntry> SystemMimeEntries();

}  // namespace platform
