// The version command: the browser's first message, and the client binary's reply to it.
#pragma once

#include <string>
#include <string_view>

#include "client/context/context.h"
#include "client/nativehost/probe.h"
#include "platform/base/error.h"

namespace version {

// The reply record of the version command.
struct VersionResponse {
  std::string Version;  // "version".
};

// The version message. Probe's keys stand at the top level of the same JSON object.
struct Version : nativehost::Probe {
  std::string Expected;  // "expected": the client version the extension expects.

  // The version command's handler for the code base's command handlers; nothing in this
  // program calls it. The reply carries the process-wide version text, which this program
  // never sets, so it is empty.
  VersionResponse HandleMessage(context::Context ctx) const;
};

// Decodes a version message in one pass over its bytes, keeping only the fields' values, so a
// message of any size or shape costs little more memory than those values. A top-level key
// matches its field exactly or, failing that, without regard to ASCII letter case; unknown keys
// and everything below the top level are ignored; null leaves a field as it is; members count
// in the order they stand, so of repeated keys the last one wins. Wrong types (in any of the
// repeated members too), an "id" that is not a whole number in the 32-bit range, malformed
// JSON, nesting deeper than 10000 levels, numbers beyond the range of a double and trailing
// data of any kind fail; malformed JSON is reported before a wrong type. `out` keeps what was
// decoded before a failure.
Status DecodeVersion(std::string_view text, Version& out);

std::string EncodeVersionResponse(const VersionResponse& response);

}  // namespace version
