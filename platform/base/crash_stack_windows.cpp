// Implementation here must contain only Win32 specific code.
//
// The crash handler's filter is the process's and runs on the task that failed, on the stack the
// task has left. After an overflow that is only what the system guarantees past the stack's
// guard, by default a page or so; the task asks for enough for the filter (which walks the stack
// on a stack of its own) and the system calls it makes.
#include <windows.h>

#include "platform/base/crash_stack.h"

namespace platform {

CrashStack::CrashStack() {
  ULONG reserve = 32 * 1024;
  SetThreadStackGuarantee(&reserve);
}

CrashStack::~CrashStack() = default;

}  // namespace platform
