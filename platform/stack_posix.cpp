#include <dlfcn.h>
#include <execinfo.h>

#include <cstdint>
#include <cstdio>

#include "platform/stack.h"

namespace platform {

std::vector<StackFrame> CaptureStack() {
  void* addresses[64];
  int count = backtrace(addresses, 64);
  Dl_info own{};
  dladdr(reinterpret_cast<void*>(&CaptureStack), &own);

  std::vector<StackFrame> frames;
  // The first address lies in this function; the others are return addresses, which may
  // already belong to the next function when the call was the last instruction of its caller,
  // hence the step back by one byte.
  for (int i = 1; i < count; ++i) {
    auto address = reinterpret_cast<std::uintptr_t>(addresses[i]) - 1;
    StackFrame frame;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(address), &info) != 0) {
      if (info.dli_fname != nullptr) frame.file = info.dli_fname;
      frame.in_project = info.dli_fbase == own.dli_fbase;
      if (info.dli_sname != nullptr) {
        frame.method = Demangle(info.dli_sname);
      } else if (info.dli_fbase != nullptr) {
        char offset[32];
        std::snprintf(
            offset, sizeof offset, "0x%zx",
            static_cast<size_t>(address - reinterpret_cast<std::uintptr_t>(info.dli_fbase)));
        frame.method = offset;
      }
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

const char* OsName() { return "linux"; }

const char* ArchName() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__i386__)
  return "386";
#elif defined(__aarch64__)
  return "arm64";
#else
  return "unknown";
#endif
}

}  // namespace platform
