#include "client/helper/stop/stop.h"

#include <string>

#include "platform/base/stream.h"
#include "platform/process/process.h"

namespace stop {
namespace {

Writer& writer() {
  static Writer current = nullptr;
  return current;
}

}  // namespace

void SetWriter(Writer w) { writer() = w; }

void AtOnce(std::string_view message, std::source_location where) {
  std::string line(message);
  line += '\n';
  if (Writer w = writer()) {
    w(line, where);
  } else {
    platform::WriteStderr(line);
  }
  platform::ExitNow(2);
}

}  // namespace stop
