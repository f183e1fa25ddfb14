// No system service runs proxy configuration scripts here: the Linux build takes its proxy from
// the environment alone.
#include "platform/net/autoproxy.h"

namespace platform::autoproxy {

bool Supported() { return false; }

Answer ProxiesForUrl(const std::string&, const std::string&, std::chrono::milliseconds) {
  return Answer{Answer::Outcome::kFailed, "",
                Error{"automatic proxy configuration is not supported on this system"}};
}

}  // namespace platform::autoproxy
