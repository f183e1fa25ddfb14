#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <initializer_list>

#include "platform/base/crash_stack.h"

namespace platform {
namespace {

// Room for the handler: the report's writer, dladdr and the unwinder.
constexpr size_t kStackSize = 64 * 1024;

size_t pageSize() { return static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }

}  // namespace

CrashStack::CrashStack() {
  sigset_t faults;
  sigemptyset(&faults);
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaddset(&faults, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);

  const size_t page = pageSize();
  void* memory = ::mmap(nullptr, page + kStackSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (memory == MAP_FAILED) return;
  // The page below the stack is none: a handler that runs past its stack faults there rather
  // than writing over whatever lies beneath.
  ::mprotect(memory, page, PROT_NONE);
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(memory) + page;
  stack.ss_size = kStackSize;
  stack_t previous{};
  if (::sigaltstack(&stack, &previous) != 0) {
    ::munmap(memory, page + kStackSize);
    return;
  }
  memory_ = memory;
  if ((previous.ss_flags & SS_DISABLE) == 0) {
    previous_ = previous.ss_sp;
    previous_size_ = previous.ss_size;
  }
}

CrashStack::~CrashStack() {
  if (memory_ == nullptr) return;
  // The task's earlier stack back (its owner frees it), or none.
  stack_t restored{};
  restored.ss_sp = previous_;
  restored.ss_size = previous_size_;
  restored.ss_flags = previous_ == nullptr ? SS_DISABLE : 0;
  ::sigaltstack(&restored, nullptr);
  ::munmap(memory_, pageSize() + kStackSize);
}

}  // namespace platform
