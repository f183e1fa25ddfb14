#include <dlfcn.h>

#include <cstdint>
#include <cstdio>

#include "platform/stack.h"
#include "platform/stack_walk.h"

namespace platform {
namespace {

bool Collect(const RawFrame& frame, void* data) {
  auto& frames = *static_cast<std::vector<RawFrame>*>(data);
  frames.push_back(frame);
  return frames.size() < 64;
}

}  // namespace

std::vector<StackFrame> CaptureStack() {
  std::vector<RawFrame> raw;
  raw.reserve(64);
  WalkStack(Collect, &raw);
  Dl_info own{};
  dladdr(reinterpret_cast<void*>(&CaptureStack), &own);

  std::vector<StackFrame> frames;
  // The first frame is this function's own.
  for (size_t i = 1; i < raw.size(); ++i) {
    const std::uintptr_t address = raw[i].pc;
    StackFrame frame;
    frame.function = raw[i].function;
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
