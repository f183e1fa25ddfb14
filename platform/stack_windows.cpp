// Implementation here must contain only Win32 specific code.
#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/stack.h"
#include "platform/stack_walk.h"
#include "platform/unicode.h"

namespace platform {
namespace {

bool Collect(const RawFrame& frame, void* data) {
  auto& frames = *static_cast<std::vector<RawFrame>*>(data);
  frames.push_back(frame);
  return frames.size() < 64;
}

// A walk from a fault goes through a frame of its own whose unwind table says that its caller is
// the faulting code, with the registers that the fault left: the unwinder then goes on from the
// faulting instruction as from any frame. The table's rules read the registers through EBX,
// which holds the FaultRegisters while the walk runs (the unwinder restores it for this frame
// from the frames below, like every register a function must preserve), and the frame is
// marked as a signal frame, so that the faulting frame is looked up at its instruction rather
// than one byte before it. DWARF numbers the registers EAX 0, ECX 1, EDX 2, EBX 3, ESP 4, EBP 5,
// ESI 6, EDI 7, EIP 8; the rules are DW_CFA_def_cfa_expression (0x0f) and DW_CFA_expression
// (0x10) over DW_OP_breg3 (0x73) and DW_OP_deref (0x06).
static_assert(offsetof(FaultRegisters, eip) == 0 && offsetof(FaultRegisters, esp) == 4 &&
              offsetof(FaultRegisters, ebp) == 8 && offsetof(FaultRegisters, ebx) == 12 &&
              offsetof(FaultRegisters, esi) == 16 && offsetof(FaultRegisters, edi) == 20);

extern "C" void corvadesk_call_as_fault(const FaultRegisters* registers, void (*body)(void*),
                                        void* argument, void* stack);

#if defined(__i386__)
asm(R"(
  .text
  .p2align 4
  .globl _corvadesk_call_as_fault
  .def _corvadesk_call_as_fault; .scl 2; .type 32; .endef
_corvadesk_call_as_fault:
  .cfi_startproc
  .cfi_signal_frame
  pushl %ebp
  .cfi_def_cfa_offset 8
  .cfi_offset %ebp, -8
  movl %esp, %ebp
  .cfi_def_cfa_register %ebp
  pushl %ebx
  .cfi_offset %ebx, -12
  movl 8(%ebp), %ebx
  .cfi_escape 0x0f, 3, 0x73, 4, 0x06
  .cfi_escape 0x10, 8, 2, 0x73, 0
  .cfi_escape 0x10, 5, 2, 0x73, 8
  .cfi_escape 0x10, 3, 2, 0x73, 12
  .cfi_escape 0x10, 6, 2, 0x73, 16
  .cfi_escape 0x10, 7, 2, 0x73, 20
  movl 12(%ebp), %eax
  movl 16(%ebp), %ecx
  movl 20(%ebp), %esp
  andl $-16, %esp
  subl $12, %esp
  pushl %ecx
  call *%eax
  leal -4(%ebp), %esp
  popl %ebx
  popl %ebp
  ret
  .cfi_endproc
)");
#endif

struct FaultWalk {
  FrameVisitor visit;
  void* data;
};

void WalkAsFault(void* argument) {
  auto& walk = *static_cast<FaultWalk*>(argument);
  UnwindFrames(walk.visit, walk.data, true);
}

}  // namespace

void WalkFromFault(const FaultRegisters& registers, FrameVisitor visit, void* data, void* stack) {
  FaultWalk walk{visit, data};
  corvadesk_call_as_fault(&registers, WalkAsFault, &walk, stack);
}

std::vector<StackFrame> CaptureStack() {
  std::vector<RawFrame> raw;
  raw.reserve(64);
  WalkStack(Collect, &raw);
  HMODULE own = GetModuleHandleW(nullptr);

  std::vector<StackFrame> frames;
  // The first frame is this function's own.
  for (size_t i = 1; i < raw.size(); ++i) {
    StackFrame frame;
    frame.function = raw[i].function;
    HMODULE module = nullptr;
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(raw[i].pc), &module)) {
      wchar_t path[MAX_PATH];
      // The module by its file name alone: its folder would tell the user's name.
      DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
      std::wstring name(path, n);
      frame.file = Narrow(name.substr(name.find_last_of(L"\\/") + 1));
      frame.in_project = module == own;
    }
    char offset[32];
    std::snprintf(offset, sizeof offset, "0x%lx",
                  static_cast<unsigned long>(raw[i].pc - reinterpret_cast<std::uintptr_t>(module)));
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
