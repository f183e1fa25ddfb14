#include "platform/crash/stack.h"

#include <cxxabi.h>
#include <unwind.h>

#include <cstdlib>

#include "platform/crash/stack_walk.h"

namespace platform {
namespace {

struct Walk {
  FrameVisitor visit;
  void* data;
  bool from_fault;
  bool started = false;  // The frames of the walk's own code lie behind.
};

_Unwind_Reason_Code VisitFrame(_Unwind_Context* context, void* argument) {
  auto& walk = *static_cast<Walk*>(argument);
  int before_instruction = 0;
  std::uintptr_t ip = _Unwind_GetIPInfo(context, &before_instruction);
  if (ip == 0) return _URC_END_OF_STACK;
  RawFrame frame;
  // A return address may already lie in the next function when the call was the last
  // instruction of its caller; one byte back is inside the call. The frame of a fault is at
  // the faulting instruction itself.
  frame.pc = before_instruction ? ip : ip - 1;
  // Looked up for each frame: the context's own record of it is stale on a frame that no
  // unwind table covers.
  frame.function = reinterpret_cast<std::uintptr_t>(
      _Unwind_FindEnclosingFunction(reinterpret_cast<void*>(frame.pc)));
  if (!walk.started) {
    if (walk.from_fault ? before_instruction == 0
                        : frame.function == reinterpret_cast<std::uintptr_t>(&UnwindFrames) ||
                              frame.function == reinterpret_cast<std::uintptr_t>(&WalkStack)) {
      return _URC_NO_REASON;
    }
    walk.started = true;
  }
  return walk.visit(frame, walk.data) ? _URC_NO_REASON : _URC_END_OF_STACK;
}

}  // namespace

[[gnu::noinline]] void UnwindFrames(FrameVisitor visit, void* data, bool from_fault) {
  Walk walk{visit, data, from_fault};
  _Unwind_Backtrace(VisitFrame, &walk);
  // Keeps this frame apart from its caller's: no tail call.
  asm volatile("" ::: "memory");
}

[[gnu::noinline]] void WalkStack(FrameVisitor visit, void* data) {
  UnwindFrames(visit, data, false);
  asm volatile("" ::: "memory");
}

std::string Demangle(const std::string& symbol) {
  if (symbol.compare(0, 2, "_Z") != 0) return symbol;
  return DemangleType(symbol.c_str());
}

std::string DemangleType(const char* name) {
  int status = 0;
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (readable == nullptr) return name;
  std::string out = readable;
  std::free(readable);
  return out;
}

}  // namespace platform
