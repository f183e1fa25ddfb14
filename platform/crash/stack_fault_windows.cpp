// Implementation here must contain only Win32 specific code.
//
// The walk from a fault: the one part of the stack code that differs between 32-bit x86 (the
// product) and x64 (the test build of machines that run no 32-bit code). Each has a section of
// its own below. Both run on the spare stack that the crash handler gives and keep what they
// unwind in static memory, since the faulting task's stack may be exhausted and its heap broken.
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "platform/crash/stack_walk.h"

namespace platform {
namespace {

struct FaultWalk {
  FrameVisitor visit;
  void* data;
};

}  // namespace

#if defined(__i386__)
// ---- 32-bit x86: libgcc's unwinder over the DWARF tables, entered as from a signal frame. ----

namespace {

// The faulting task's registers that the unwind rules read, copied out of its CONTEXT.
struct FaultRegisters {
  std::uint32_t eip = 0;
  std::uint32_t esp = 0;
  std::uint32_t ebp = 0;
  std::uint32_t ebx = 0;
  std::uint32_t esi = 0;
  std::uint32_t edi = 0;
};
FaultRegisters fault_registers;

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

void walkAsFault(void* argument) {
  auto& walk = *static_cast<FaultWalk*>(argument);
  UnwindFrames(walk.visit, walk.data, true);
}

}  // namespace

void WalkFromFault(const CONTEXT& fault, FrameVisitor visit, void* data, void* stack) {
  fault_registers = {fault.Eip, fault.Esp, fault.Ebp, fault.Ebx, fault.Esi, fault.Edi};
  FaultWalk walk{visit, data};
  corvadesk_call_as_fault(&fault_registers, walkAsFault, &walk, stack);
}

#elif defined(__x86_64__)
// ---- x64: the system's unwinder over the image's function table (.pdata). ----

namespace {

// The faulting task's registers, unwound frame by frame in place.
CONTEXT fault_context;

// Calls body(argument) on `stack` (its highest address). Its frame is kept through RBP, so
// that the function table unwinds it back onto the task's own stack.
extern "C" void corvadesk_call_on_stack(void (*body)(void*), void* argument, void* stack);

asm(R"(
  .text
  .p2align 4
  .globl corvadesk_call_on_stack
  .def corvadesk_call_on_stack; .scl 2; .type 32; .endef
  .seh_proc corvadesk_call_on_stack
corvadesk_call_on_stack:
  pushq %rbp
  .seh_pushreg %rbp
  movq %rsp, %rbp
  .seh_setframe %rbp, 0
  .seh_endprologue
  movq %rcx, %rax
  movq %rdx, %rcx
  andq $-16, %r8
  leaq -32(%r8), %rsp
  call *%rax
  nop
  leaq 0(%rbp), %rsp
  popq %rbp
  ret
  .seh_endproc
)");

// Visits the faulting frame at its instruction, then each caller at its call (the return
// address less one). A frame without an entry in the function table is a leaf function, which
// leaves the stack pointer alone: only the faulting frame can be one, since every function that
// calls has an entry; elsewhere the walk ends there. It ends too where the stack pointer would
// leave the committed memory that it pointed into at the fault (the task's stack, up to its
// base) or fail to move outwards, so that no damaged stack makes it loop or read elsewhere.
void walkFaultContext(void* argument) {
  auto& walk = *static_cast<FaultWalk*>(argument);
  CONTEXT& context = fault_context;
  MEMORY_BASIC_INFORMATION region{};
  DWORD64 stack_low = 0;
  DWORD64 stack_high = 0;
  if (VirtualQuery(reinterpret_cast<const void*>(context.Rsp), &region, sizeof region) != 0 &&
      region.State == MEM_COMMIT) {
    stack_low = reinterpret_cast<DWORD64>(region.BaseAddress);
    stack_high = stack_low + region.RegionSize;
  }
  for (bool at_fault = true; context.Rip != 0; at_fault = false) {
    const DWORD64 pc = at_fault ? context.Rip : context.Rip - 1;
    DWORD64 image = 0;
    RUNTIME_FUNCTION* entry = RtlLookupFunctionEntry(pc, &image, nullptr);
    RawFrame frame{pc, entry != nullptr ? image + entry->BeginAddress : 0};
    if (!walk.visit(frame, walk.data)) return;
    const DWORD64 sp = context.Rsp;
    if (sp < stack_low || sp + sizeof(DWORD64) > stack_high) return;
    if (entry != nullptr) {
      void* handler_data = nullptr;
      DWORD64 establisher = 0;
      RtlVirtualUnwind(UNW_FLAG_NHANDLER, image, context.Rip, entry, &context, &handler_data,
                       &establisher, nullptr);
    } else if (at_fault) {
      context.Rip = *reinterpret_cast<const DWORD64*>(sp);
      context.Rsp = sp + sizeof(DWORD64);
    } else {
      return;
    }
    if (context.Rsp <= sp) return;
  }
}

}  // namespace

void WalkFromFault(const CONTEXT& fault, FrameVisitor visit, void* data, void* stack) {
  fault_context = fault;
  FaultWalk walk{visit, data};
  corvadesk_call_on_stack(walkFaultContext, &walk, stack);
}

#else
#error "The walk from a fault knows 32-bit x86 and x64."
#endif

}  // namespace platform
