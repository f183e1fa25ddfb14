// Implementation here must contain only Win32 specific code.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/base/unicode.h"
#include "platform/crash/stack.h"
#include "platform/crash/stack_walk.h"

namespace platform {

std::vector<StackFrame> CaptureStack() {
  RawFrames raw;
  WalkStack(KeepFrame, &raw);
  HMODULE own = GetModuleHandleW(nullptr);

  std::vector<StackFrame> frames;
  // The first frame is this function's own.
  for (size_t i = 1; i < raw.count; ++i) {
    const RawFrame& at = raw.frames[i];
    StackFrame frame;
    frame.function = at.function;
    HMODULE module = nullptr;
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(at.pc), &module)) {
      wchar_t path[MAX_PATH];
      // The module by its file name alone: its folder would tell the user's name.
      DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
      std::wstring name(path, n);
      frame.file = Narrow(name.substr(name.find_last_of(L"\\/") + 1));
      frame.in_project = module == own;
    }
    char offset[32];
    std::snprintf(
        offset, sizeof offset, "0x%llx",
        static_cast<unsigned long long>(at.pc - reinterpret_cast<std::uintptr_t>(module)));
    frame.method = offset;
    frames.push_back(std::move(frame));
  }
  return frames;
}

std::string BuildId() {
  // The loader maps the headers and the debug directory's record with the image, so both are
  // read where they lie. A CodeView record of the PDB 7.0 form: "RSDS", a 16-byte signature
  // (the build id that the linker computed), a 4-byte age and a file name.
  const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return "";
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE ||
      nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_DEBUG) {
    return "";
  }
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DEBUG];
  const auto* entries =
      reinterpret_cast<const IMAGE_DEBUG_DIRECTORY*>(base + directory.VirtualAddress);
  const size_t count = directory.VirtualAddress == 0 ? 0 : directory.Size / sizeof *entries;
  for (size_t i = 0; i < count; ++i) {
    if (entries[i].Type != IMAGE_DEBUG_TYPE_CODEVIEW || entries[i].AddressOfRawData == 0 ||
        entries[i].SizeOfData < 24) {
      continue;
    }
    const unsigned char* record = base + entries[i].AddressOfRawData;
    if (record[0] != 'R' || record[1] != 'S' || record[2] != 'D' || record[3] != 'S') continue;
    // Written as the signature's GUID is (its first three fields as little-endian numbers),
    // which is how binutils' objdump shows it in the debug file too.
    GUID signature;
    std::memcpy(&signature, record + 4, sizeof signature);
    char id[33];
    std::snprintf(id, sizeof id, "%08lx%04x%04x", static_cast<unsigned long>(signature.Data1),
                  signature.Data2, signature.Data3);
    for (int b = 0; b < 8; ++b) std::snprintf(id + 16 + 2 * b, 3, "%02x", signature.Data4[b]);
    return id;
  }
  return "";
}

const char* OsName() { return "windows"; }

const char* ArchName() {
#if defined(_WIN64)
  return "amd64";
#else
  return "386";
#endif
}

}  // namespace platform
