// Implementation here must contain only Win32 specific code.
#include "platform/stack.h"

namespace platform {

std::vector<StackFrame> CaptureStack() { return {}; }

const char* OsName() { return "windows"; }

const char* ArchName() {
#if defined(_WIN64)
  return "amd64";
#else
  return "386";
#endif
}

}  // namespace platform
