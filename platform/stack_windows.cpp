// Implementation here must contain only Win32 specific code.
#include <windows.h>

#include <cstddef>
#include <cstdio>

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
      DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
      frame.file = Narrow(std::wstring(path, n));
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

const char* OsName() { return "windows"; }

const char* ArchName() {
#if defined(_WIN64)
  return "amd64";
#else
  return "386";
#endif
}

}  // namespace platform
