// The stack walk under CaptureStack and the crash handlers: raw addresses, without the heap, so
// that a crash handler may use it.
#pragma once

#include <cstddef>
#include <cstdint>

struct _CONTEXT;  // The registers of a Windows task (CONTEXT), for WalkFromFault.

namespace platform {

// One frame as the unwinder sees it.
struct RawFrame {
  // An address inside the instruction that the frame is at: the faulting instruction, or the
  // call that the frame waits in (its return address less one).
  std::uintptr_t pc = 0;
  std::uintptr_t function = 0;  // Where its function starts; 0 when no unwind table covers it.
};

// Receives the frames, innermost first; returns false to end the walk.
using FrameVisitor = bool (*)(const RawFrame& frame, void* data);

// Walks the calling task's stack, starting with the caller of WalkStack.
void WalkStack(FrameVisitor visit, void* data);

// Up to 64 frames of a walk, kept without the heap: WalkStack(KeepFrame, &frames).
struct RawFrames {
  RawFrame frames[64];
  std::size_t count = 0;
};
inline bool KeepFrame(const RawFrame& frame, void* data) {
  auto& kept = *static_cast<RawFrames*>(data);
  kept.frames[kept.count++] = frame;
  return kept.count < 64;
}

// Walks the stack of a task stopped at a fault, starting with the faulting instruction's frame,
// from the registers that the fault left (`fault`, the CONTEXT of the exception). It runs on
// `stack` (its highest address; at least 16 KiB below it), since the faulting task's own stack
// may be exhausted. Windows only; one walk a process, since it keeps the registers it unwinds
// in static memory rather than on the heap.
void WalkFromFault(const _CONTEXT& fault, FrameVisitor visit, void* data, void* stack);

// The walk under WalkStack, and under WalkFromFault on 32-bit x86, through the unwinder of the
// C++ runtime: from its own frame outwards, leaving out the frames of the walk's own code, or
// with `from_fault` every frame before the first one stopped at a fault.
void UnwindFrames(FrameVisitor visit, void* data, bool from_fault);

}  // namespace platform
