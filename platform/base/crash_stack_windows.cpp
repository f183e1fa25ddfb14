// Implementation here must contain only Win32 specific code.
//
// Nothing to do: the crash handler's filter runs on any task, on the reserve the system keeps
// past the stack's guard (crash_stack.h).
#include "platform/base/crash_stack.h"

namespace platform {

CrashStack::CrashStack() = default;
CrashStack::~CrashStack() = default;

}  // namespace platform
