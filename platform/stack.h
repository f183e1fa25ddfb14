// The calling task's stack, as far as the platform can tell it, for error reports.
#pragma once

#include <string>
#include <vector>

namespace platform {

// One frame of a stack. Fields the platform cannot tell stay empty (line 0).
struct StackFrame {
  std::string file;         // Source file, or else the module (executable or library) of the code.
  int line = 0;             // Line in the source file; 0 when unknown.
  std::string method;       // The function, demangled; empty when unknown.
  bool in_project = false;  // The code is this program's own, not a system library's.
};

// The frames of the calling task, innermost first, starting with the caller of CaptureStack.
// On Linux the return addresses come from the unwinder and the names from the dynamic symbol
// table (so only exported functions are named). The 32-bit Windows build is compiled without
// frame pointers and carries no symbols that the system can read, so a walk there would be
// guesswork: it gives no frames.
std::vector<StackFrame> CaptureStack();

// A C++ symbol in its readable form; anything that is not a mangled name comes back unchanged.
std::string Demangle(const std::string& symbol);

// The operating system and processor this build is for, in the error report's words
// ("windows" and "386" for the product, "linux" and "amd64" for the development build).
const char* OsName();
const char* ArchName();

}  // namespace platform
