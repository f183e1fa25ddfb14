// Implementation here must contain only Win32 specific code.
//
// The stack protector's guard value and failure handler, which code compiled with
// -fstack-protector-strong uses. MinGW's libssp would supply both, but it seeds the guard with
// CryptAcquireContext from a constructor: before main, so before the program restricts where
// libraries are loaded from, that loads the cryptographic provider and its dependencies by the
// default search order, which starts with the executable's folder (a downloads folder). Here
// the guard is seeded from kernel32 alone, as the MSVC runtime seeds its security cookie:
// counters, times, ids and an address that ASLR moves, none of which an attacker outside the
// process reads.
#include <windows.h>

#include <cstdint>

extern "C" {

// Nonzero from the start, so that code running before the seeding still has a guard.
std::uintptr_t __stack_chk_guard = 0x2b992ddf;

// A smashed stack ends the process at once: nothing that could run on the damaged state
// (handlers, the crash watch's writer) runs.
[[noreturn]] void __stack_chk_fail() {
  // __fastfail, which MinGW's headers do not declare: interrupt 0x29 with the code in ECX.
  asm volatile("int $0x29" : : "c"(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE) : "memory");
  TerminateProcess(GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
  __builtin_unreachable();
}

}  // extern "C"

namespace {

// Runs before every other constructor, and so before any protected function that could return
// with the old guard in its frame; it has no guarded frame of its own.
__attribute__((constructor(101), no_stack_protector)) void seedStackGuard() {
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  std::uintptr_t seed = static_cast<std::uintptr_t>(counter.QuadPart) ^
                        static_cast<std::uintptr_t>(counter.QuadPart >> 32);
  seed ^= now.dwLowDateTime ^ now.dwHighDateTime;
  seed ^= GetCurrentProcessId() << 16;
  seed ^= GetCurrentThreadId();
  seed ^= GetTickCount() << 8;
  seed ^= reinterpret_cast<std::uintptr_t>(&counter);
  // A 64-bit guard (the x64 build) takes the fast-changing values into its upper half too.
  if constexpr (sizeof(std::uintptr_t) == 8) {
    seed ^= static_cast<std::uintptr_t>(
        (std::uint64_t{now.dwLowDateTime} ^ (std::uint64_t{GetCurrentThreadId()} << 16)) << 32);
  }
  // A zero byte at the bottom stops string copies at the guard.
  seed &= ~static_cast<std::uintptr_t>(0xff);
  if (seed == 0) seed = 0x2b992d00;
  __stack_chk_guard = seed;
}

}  // namespace
