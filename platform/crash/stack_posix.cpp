#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/crash/stack.h"
#include "platform/crash/stack_walk.h"

namespace platform {
namespace {

const char* FileName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

}  // namespace

std::vector<StackFrame> CaptureStack() {
  RawFrames raw;
  WalkStack(KeepFrame, &raw);
  Dl_info own{};
  dladdr(reinterpret_cast<void*>(&CaptureStack), &own);

  std::vector<StackFrame> frames;
  // The first frame is this function's own.
  for (size_t i = 1; i < raw.count; ++i) {
    const std::uintptr_t address = raw.frames[i].pc;
    StackFrame frame;
    frame.function = raw.frames[i].function;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(address), &info) != 0) {
      // The module by its file name alone: its folder would tell the user's name.
      if (info.dli_fname != nullptr) frame.file = FileName(info.dli_fname);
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

std::string BuildId() {
  // The first object that dl_iterate_phdr visits is the executable; its PT_NOTE segments are
  // mapped, and the note of type NT_GNU_BUILD_ID with the name "GNU" holds the id.
  std::string id;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto& out = *static_cast<std::string*>(data);
        for (int i = 0; i < info->dlpi_phnum && out.empty(); ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_NOTE) continue;
          const auto* at =
              reinterpret_cast<const unsigned char*>(info->dlpi_addr + segment.p_vaddr);
          const unsigned char* end = at + segment.p_memsz;
          while (at + sizeof(ElfW(Nhdr)) <= end) {
            const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
            const unsigned char* name = at + sizeof *note;
            const unsigned char* desc = name + ((note->n_namesz + 3) & ~3u);
            if (desc + note->n_descsz > end) break;
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 &&
                std::equal(name, name + 4, "GNU")) {
              char hex[3];
              for (unsigned b = 0; b < note->n_descsz; ++b) {
                std::snprintf(hex, sizeof hex, "%02x", desc[b]);
                out += hex;
              }
              break;
            }
            at = desc + ((note->n_descsz + 3) & ~3u);
          }
        }
        return 1;  // The executable alone.
      },
      &id);
  return id;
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
