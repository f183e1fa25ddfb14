#include "client/bootstrap/stop.h"

#include <string>

#include "platform/process.h"
#include "platform/stream.h"

namespace bootstrap {

void StopAtOnce(std::string_view message) {
  std::string line(message);
  line += '\n';
  platform::WriteStderr(line);
  platform::ExitNow(2);
}

}  // namespace bootstrap
