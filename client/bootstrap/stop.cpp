#include "client/bootstrap/stop.h"

#include <string>

#include "client/helper/bugsnag/crashwatch.h"
#include "platform/process/process.h"

namespace bootstrap {

void StopAtOnce(std::string_view message, std::source_location where) {
  std::string line(message);
  line += '\n';
  bugsnag::WriteStop(line, where);
  platform::ExitNow(2);
}

}  // namespace bootstrap
