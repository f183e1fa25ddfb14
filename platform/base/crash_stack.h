// The stack that a task's crash is reported on.
#pragma once

#include <cstddef>

namespace platform {

// Gives the calling task, for as long as this lives, what its crash report needs in order to be
// written (crash/crash_handler.h). On POSIX: an alternate signal stack of its own, since the
// handler of a task that overflowed its stack has no stack left to run on, and the fault signals
// unblocked, since a fault that is blocked ends the process without running the handler. On
// Windows, where the unhandled-exception filter serves every task, a larger reserve past the
// stack's guard than the system's default, for the filter to run on after an overflow. Each task
// that the program starts makes one first thing (the crash handler makes the first task's).
// Threading: made and destroyed on the task it serves.
class CrashStack {
 public:
  CrashStack();
  ~CrashStack();
  CrashStack(const CrashStack&) = delete;
  CrashStack& operator=(const CrashStack&) = delete;

 private:
  // POSIX: the mapping of the stack, with its guard page, and the alternate stack that the task
  // had before (a sanitizer's), if any.
  void* memory_ = nullptr;
  void* previous_ = nullptr;
  std::size_t previous_size_ = 0;
};

}  // namespace platform
