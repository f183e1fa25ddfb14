// The calling task's stack, as far as the platform can tell it, for error reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// One frame of a stack. Fields the platform cannot tell stay empty (line 0).
struct StackFrame {
  std::string file;         // Source file, or else the module (executable or library) of the code.
  int line = 0;             // Line in the source file; 0 when unknown.
  std::string method;       // The function, demangled; else the code's offset in its module.
  bool in_project = false;  // The code is this program's own, not a system library's.
  // Where the frame's function starts in this process, 0 when unknown: tells the frames of
  // given functions apart where frames carry no names. Never leaves the process.
  std::uintptr_t function = 0;
};

// The frames of the calling task, innermost first, starting with the caller of CaptureStack,
// as the unwinder walks them through the unwind tables that the compiler emits for exceptions.
// An offset names the call instruction (the return address less one) within its module, so
// that a symbolizer given the module's debug information finds the calling line. On Linux the
// names come from the dynamic symbol table (so only exported functions are named; others get
// their offset). The Windows build carries no symbols at run time: its frames are the module's
// path and the offset, which the maintainers resolve with the release's debug file.
std::vector<StackFrame> CaptureStack();

// A C++ symbol in its readable form; anything that is not a mangled name comes back unchanged.
std::string Demangle(const std::string& symbol);

// A type's name (as std::type_info names it) in its readable form.
std::string DemangleType(const char* name);

// The operating system and processor this build is for, in the error report's words
// ("windows" and "386" for the product, "linux" and "amd64" for the development build).
const char* OsName();
const char* ArchName();

// The running executable's build id in lower-case hexadecimal, empty when it has none: the
// signature of its CodeView debug record on Windows, its GNU build-id note on Linux. The same
// id is in the build's debug file, which is how a report and the debug file that resolves its
// frames are matched.
std::string BuildId();

}  // namespace platform
