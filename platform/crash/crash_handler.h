// The crash handler: makes a dying process write its crash report (crash_lines.h) on its
// standard error, for the watcher that started it (watch.h).
//
// Threading: InstallCrashHandler runs once, before a second task exists; every task started
// afterwards holds a CrashStack (base/crash_stack.h) from its start.
#pragma once

#include "platform/crash/crash_lines.h"

namespace platform {

// Makes a crash of this process (POSIX: SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGABRT; Windows: an
// unhandled exception, or abort) write its report to standard error before the process ends
// as it would have without the handler.
void InstallCrashHandler(const CrashMarkers& markers);

}  // namespace platform
