#include <cxxabi.h>
#include <windows.h>

#include <csignal>
#include <cstdint>
#include <exception>

#include "platform/base/crash_stack.h"
#include "platform/crash/crash_handler.h"
#include "platform/crash/stack_walk.h"
#include "platform/crash/terminate_cause.h"

namespace platform {
namespace {

// What the crash handler writes, filled once by InstallCrashHandler and never freed.
void writeRaw(const char* text, size_t size) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(err, text, static_cast<DWORD>(size), &written, nullptr) || written == 0) return;
    text += written;
    size -= written;
  }
}
struct CrashText {
  CrashMarkers markers;
  CrashLineWriter writer{markers, writeRaw};
};
CrashText* crash_text = nullptr;

const char* exceptionName(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
      return "EXCEPTION_ACCESS_VIOLATION";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
      return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
      return "EXCEPTION_DATATYPE_MISALIGNMENT";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
      return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
      return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case EXCEPTION_IN_PAGE_ERROR:
      return "EXCEPTION_IN_PAGE_ERROR";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case EXCEPTION_PRIV_INSTRUCTION:
      return "EXCEPTION_PRIV_INSTRUCTION";
    case EXCEPTION_STACK_OVERFLOW:
      return "EXCEPTION_STACK_OVERFLOW";
    case EXCEPTION_BREAKPOINT:
      return "EXCEPTION_BREAKPOINT";
  }
  return "EXCEPTION";
}

// Writes the module that holds `address` and the offset in it as a frame line.
void writeFrame(std::uintptr_t address) {
  HMODULE module = nullptr;
  char path[MAX_PATH * 3] = "";
  if (GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(address), &module)) {
    wchar_t wide[MAX_PATH];
    DWORD n = GetModuleFileNameW(module, wide, MAX_PATH);
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), path,
                                    static_cast<int>(sizeof path) - 1, nullptr, nullptr);
    path[bytes > 0 ? bytes : 0] = '\0';
  }
  crash_text->writer.Frame(path, module == GetModuleHandleW(nullptr), nullptr,
                           address - reinterpret_cast<std::uintptr_t>(module));
}

bool writeWalkedFrame(const RawFrame& frame, void* data) {
  auto& written = *static_cast<int*>(data);
  writeFrame(frame.pc);
  return ++written < 64;
}

// Whether the frame lies in the library's throw, which is where the throwing code called it.
bool inThrow(const RawFrame& frame) {
  return frame.function == reinterpret_cast<std::uintptr_t>(&abi::__cxa_throw) ||
         frame.function == reinterpret_cast<std::uintptr_t>(&abi::__cxa_rethrow);
}

// A stack to walk the faulting task's stack on, for one crash.
alignas(16) char walk_stack[64 * 1024];

// A C++ exception as GCC raises it where exceptions unwind through the system's tables (x64):
// the codes 0x2?474343, "GCC" with the customer bit and a digit for the stage of the throw.
bool isCppThrow(const EXCEPTION_RECORD& record) {
  return (record.ExceptionCode & 0x20ffffff) == 0x20474343;
}

// The task whose crash is being reported, 0 before any. One report per process: another task
// that crashes meanwhile waits for the end, and a crash inside a handler ends the process at
// once with `status`.
LONG crashing_task = 0;
void beginReport(UINT status) {
  LONG self = static_cast<LONG>(GetCurrentThreadId());
  LONG before = InterlockedCompareExchange(&crashing_task, self, 0);
  if (before == 0) return;
  if (before == self) TerminateProcess(GetCurrentProcess(), status);
  for (;;) Sleep(INFINITE);
}

// Runs on the task that raised the exception. Nothing here takes the heap: it may be broken.
LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* info) {
  // A C++ exception that no frame catches arrives here first where it is raised as a system
  // exception: carrying on returns it to the runtime, which calls std::terminate, and the report
  // then names it with its type and text (as the C runtime's own filter, which this one
  // replaces, would let it).
  if (isCppThrow(*info->ExceptionRecord) && info->ExceptionRecord->ExceptionFlags == 0) {
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  DWORD code = info->ExceptionRecord->ExceptionCode;
  beginReport(code);
  const void* address = info->ExceptionRecord->ExceptionAddress;
  const char* name = exceptionName(code);
  CrashLineWriter& out = crash_text->writer;
  out.Begin(name);
  out.Text("Unhandled exception ");
  out.Hex(code, 8);
  out.Text(" (");
  out.Text(name);
  out.Text(")");
  if (code == EXCEPTION_ACCESS_VIOLATION && info->ExceptionRecord->NumberParameters >= 2) {
    out.Text(" at address ");
    out.Hex(static_cast<std::uintptr_t>(info->ExceptionRecord->ExceptionInformation[1]));
  }
  out.EndLine();
  // The walk starts at the faulting instruction, with the registers that the fault left. A
  // fault outside any code the unwinder knows still names its own frame.
  int written = 0;
  WalkFromFault(*info->ContextRecord, writeWalkedFrame, &written, walk_stack + sizeof walk_stack);
  if (written == 0) writeFrame(reinterpret_cast<std::uintptr_t>(address));
  out.End();
  // Ends here rather than handing over to the system, which would start a debugger or the
  // error reporting dialog and keep the browser waiting. The status is the exception's code,
  // as it would have been.
  TerminateProcess(GetCurrentProcess(), code);
  return EXCEPTION_EXECUTE_HANDLER;
}

// The status the C runtime's abort ends with.
constexpr UINT kAbortStatus = 3;

void onAbort(int) {
  beginReport(kAbortStatus);
  CrashLineWriter& out = crash_text->writer;
  out.Begin("SIGABRT");
  out.Text("Fatal signal SIGABRT (aborted)\n");
  out.End();
  TerminateProcess(GetCurrentProcess(), kAbortStatus);
}

// An exception that nothing caught, or another reason to terminate: the report names the
// exception, with the stack of the code that threw it (the unwinder has not unwound it yet),
// and the process ends as the default handler's abort would end it.
[[noreturn]] void onTerminate() {
  beginReport(kAbortStatus);
  TerminateCause cause = DescribeTerminate();
  CrashLineWriter& out = crash_text->writer;
  out.Begin(cause.error_class.c_str());
  out.Text(cause.message.data(), cause.message.size());
  out.EndLine();
  // The frames inside std::terminate and this handler are left out; the next is the code that
  // threw (or called std::terminate).
  RawFrames frames;
  WalkStack(KeepFrame, &frames);
  const auto terminate =
      reinterpret_cast<std::uintptr_t>(static_cast<void (*)() noexcept>(&std::terminate));
  size_t first = 1;  // Without a frame of std::terminate: all but this handler's own.
  for (size_t i = 0; i < frames.count; ++i) {
    if (frames.frames[i].function == terminate) first = i + 1;
  }
  if (first < frames.count && inThrow(frames.frames[first])) ++first;
  for (size_t i = first; i < frames.count; ++i) writeFrame(frames.frames[i].pc);
  out.End();
  TerminateProcess(GetCurrentProcess(), kAbortStatus);
  for (;;) Sleep(INFINITE);
}

}  // namespace

void InstallCrashHandler(const CrashMarkers& markers) {
  if (crash_text != nullptr) return;
  crash_text = new CrashText{markers};
  // The unwinder sorts its tables on its first use (32-bit x86: libgcc's, over the DWARF
  // tables), which must not happen inside a handler.
  WalkStack([](const RawFrame&, void*) { return false; }, nullptr);
  SetUnhandledExceptionFilter(onUnhandledException);
  // This task's for its whole life, never freed; every other task makes its own.
  static CrashStack* const first_task_stack = new CrashStack();
  (void)first_task_stack;
  std::signal(SIGABRT, onAbort);
  std::set_terminate(onTerminate);
}

}  // namespace platform
