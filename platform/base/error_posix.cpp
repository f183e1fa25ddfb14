#include <cerrno>
#include <cstring>

#include "platform/base/error.h"
#include "platform/base/text.h"

namespace platform {

Error SystemError(long code, const std::string& context) {
  std::string reason = std::strerror(static_cast<int>(code));
  if (!reason.empty()) reason[0] = text::AsciiLower(reason[0]);
  return Error::System(context.empty() ? reason : context + ": " + reason, code);
}

Error LastError(const std::string& context) { return SystemError(errno, context); }

}  // namespace platform
