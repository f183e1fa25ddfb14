#include "platform/base/error.h"

namespace platform {

std::string FillInserts(std::string reason, const std::string& context) {
  size_t space = context.find(' ');
  const std::string subject = space == std::string::npos ? "it" : context.substr(space + 1);
  for (size_t at = reason.find('%'); at != std::string::npos && at + 1 < reason.size();
       at = reason.find('%', at)) {
    char next = reason[at + 1];
    if (next >= '1' && next <= '9') {
      reason.replace(at, 2, subject);
      at += subject.size();
    } else {
      at += 2;
    }
  }
  return reason;
}

}  // namespace platform
