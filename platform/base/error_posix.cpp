#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/base/error.h"

namespace platform {

Error SystemError(long code, const std::string& context) {
  std::string reason = std::strerror(static_cast<int>(code));
  if (!reason.empty())
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return Error::System(context.empty() ? reason : context + ": " + reason, code);
}

Error LastError(const std::string& context) { return SystemError(errno, context); }

}  // namespace platform
