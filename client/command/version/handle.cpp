// The version command's handler.
#include "client/command/version/version.h"

namespace version {
namespace {

// The version text that the handler reports. The code base leaves it to a build that sets it;
// this program never does, so replies carry an empty version.
const std::string& reportedVersion() {
  static const std::string text;
  return text;
}

}  // namespace

VersionResponse Version::HandleMessage(context::Context) const {
  return VersionResponse{reportedVersion()};
}

}  // namespace version
