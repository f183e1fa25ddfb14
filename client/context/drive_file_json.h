// The snapshot form of a DriveFile: one JSON object on one line, followed by a line feed.
//
// Writing: members in record order, empty members left out, present nested objects always
// written, the decimal-text integers as strings, numbers in ECMAScript's shortest form, map
// entries in byte order of their names, "<", ">", "&", U+2028 and U+2029 escaped, and each byte
// that is not valid UTF-8 written as U+FFFD. Reading: the first JSON value only; members matched
// exactly, else without regard to ASCII letter case; unknown members skipped; null makes a
// member empty.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "client/context/drive_file.h"
#include "platform/base/error.h"
#include "platform/base/stream.h"

namespace context {

// The snapshot text. Fails for a number that is not finite.
Expected<std::string> EncodeDriveFile(const DriveFile& file);

// Reads the first JSON value of the text into `out`, which should be empty. Whatever follows
// that value is not looked at. On a failure `out` keeps what was decoded before it.
Status DecodeDriveFile(std::string_view text, DriveFile& out);
// The same, reading straight from an open file (from its current position).
Status ReadDriveFile(platform::NativeHandle file, DriveFile& out);

// A number as ECMAScript's Number::toString writes it: the shortest digits that read back to
// the same value, in plain notation from 1e-6 up to below 1e21, else as "1.5e-7" or "1e+21".
// Nothing for a value that is not finite.
std::optional<std::string> FormatJsonNumber(double value);

}  // namespace context
