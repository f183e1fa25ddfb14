// Implementation here must contain only Win32 specific code.
#include <cxxabi.h>
#include <windows.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <exception>

#include "platform/process.h"
#include "platform/stack_walk.h"
#include "platform/terminate_cause.h"
#include "platform/unicode.h"
#include "platform/watch.h"

namespace platform {
namespace {

// One argument as CommandLineToArgvW and the C runtime split it back: quoted when it holds
// blanks or quotes or is empty, with the backslashes before a quote doubled.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// The program name at the head of a command line. Its parsing knows no escapes: it is quoted,
// unless it holds a quote itself, which it can then only do without blanks. Empty when it
// cannot be written at all.
std::wstring ProgramName(const std::wstring& name) {
  if (name.find(L'"') == std::wstring::npos) return L'"' + name + L'"';
  if (name.front() != L'"' && name.find_first_of(L" \t") == std::wstring::npos) return name;
  return L"";
}

// This process's environment with `marker` set to `value`, as CreateProcessW takes it.
std::wstring EnvironmentBlock(const std::wstring& marker, const std::wstring& value) {
  std::wstring block;
  if (wchar_t* current = GetEnvironmentStringsW()) {
    for (const wchar_t* p = current; *p != L'\0'; p += wcslen(p) + 1) {
      std::wstring entry = p;
      bool same = entry.size() > marker.size() && entry[marker.size()] == L'=' &&
                  _wcsnicmp(entry.c_str(), marker.c_str(), marker.size()) == 0;
      if (same) continue;
      block += entry;
      block += L'\0';
    }
    FreeEnvironmentStringsW(current);
  }
  block += marker + L"=" + value;
  block += L'\0';
  block += L'\0';
  return block;
}

// An inheritable duplicate of a standard handle, or nothing when this process has none.
HANDLE InheritableCopy(DWORD which) {
  HANDLE original = GetStdHandle(which);
  if (original == nullptr || original == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), original, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

struct OwnedHandle {
  HANDLE h = nullptr;
  ~OwnedHandle() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

BOOL WINAPI IgnoreInterrupt(DWORD type) {
  return type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

// What the crash handler writes, filled once by InstallCrashHandler and never freed.
struct CrashText {
  std::string begin;
  std::string frame;
  std::string end;
};
CrashText* crash_text = nullptr;

void WriteRaw(const char* text, size_t size) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(err, text, static_cast<DWORD>(size), &written, nullptr) || written == 0) return;
    text += written;
    size -= written;
  }
}
void WriteRaw(const char* text) { WriteRaw(text, std::strlen(text)); }
void WriteRaw(const std::string& text) { WriteRaw(text.data(), text.size()); }

void WriteHex(std::uintptr_t value, int min_digits = 1) {
  char digits[2 + 2 * sizeof value];
  size_t n = sizeof digits;
  int written = 0;
  do {
    digits[--n] = "0123456789abcdef"[value & 0xf];
    value >>= 4;
    ++written;
  } while (value != 0 || written < min_digits);
  digits[--n] = 'x';
  digits[--n] = '0';
  WriteRaw(digits + n, sizeof digits - n);
}

const char* ExceptionName(DWORD code) {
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
void WriteFrame(std::uintptr_t address) {
  WriteRaw(crash_text->frame);
  HMODULE module = nullptr;
  char path[MAX_PATH * 3] = "";
  if (GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(address), &module)) {
    wchar_t wide[MAX_PATH];
    DWORD n = GetModuleFileNameW(module, wide, MAX_PATH);
    // The module by its file name alone: its folder would tell the user's name.
    DWORD name = 0;
    for (DWORD k = 0; k < n; ++k) {
      if (wide[k] == L'\\' || wide[k] == L'/') name = k + 1;
    }
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide + name, static_cast<int>(n - name), path,
                                    static_cast<int>(sizeof path) - 1, nullptr, nullptr);
    path[bytes > 0 ? bytes : 0] = '\0';
  }
  WriteRaw(path);
  WriteRaw(module == GetModuleHandleW(nullptr) ? "\t0\t1\t" : "\t0\t0\t");
  auto base = reinterpret_cast<std::uintptr_t>(module);
  WriteHex(address - base);
  WriteRaw("\n");
}

bool WriteWalkedFrame(const RawFrame& frame, void* data) {
  auto& written = *static_cast<int*>(data);
  WriteFrame(frame.pc);
  return ++written < 64;
}

// Whether the frame lies in the library's throw, which is where the throwing code called it.
bool InThrow(const RawFrame& frame) {
  return frame.function == reinterpret_cast<std::uintptr_t>(&abi::__cxa_throw) ||
         frame.function == reinterpret_cast<std::uintptr_t>(&abi::__cxa_rethrow);
}

// The faulting task's registers and a stack to walk them on, for one crash.
FaultRegisters fault_registers;
alignas(16) char walk_stack[64 * 1024];

// The task whose crash is being reported, 0 before any. One report per process: another task
// that crashes meanwhile waits for the end, and a crash inside a handler ends the process at
// once with `status`.
LONG crashing_task = 0;
void BeginReport(UINT status) {
  LONG self = static_cast<LONG>(GetCurrentThreadId());
  LONG before = InterlockedCompareExchange(&crashing_task, self, 0);
  if (before == 0) return;
  if (before == self) TerminateProcess(GetCurrentProcess(), status);
  for (;;) Sleep(INFINITE);
}

// Runs on the task that raised the exception. Nothing here takes the heap: it may be broken.
LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* info) {
  DWORD code = info->ExceptionRecord->ExceptionCode;
  BeginReport(code);
  const void* address = info->ExceptionRecord->ExceptionAddress;
  const char* name = ExceptionName(code);
  WriteRaw(crash_text->begin);
  WriteRaw(name);
  WriteRaw("\n");
  WriteRaw("Unhandled exception ");
  WriteHex(code, 8);
  WriteRaw(" (");
  WriteRaw(name);
  WriteRaw(")");
  if (code == EXCEPTION_ACCESS_VIOLATION && info->ExceptionRecord->NumberParameters >= 2) {
    WriteRaw(" at address ");
    WriteHex(static_cast<std::uintptr_t>(info->ExceptionRecord->ExceptionInformation[1]));
  }
  WriteRaw("\n");
  // The walk starts at the faulting instruction, with the registers that the fault left. A
  // fault outside any code the unwinder knows still names its own frame.
  const CONTEXT& context = *info->ContextRecord;
  fault_registers = {
      static_cast<std::uint32_t>(context.Eip), static_cast<std::uint32_t>(context.Esp),
      static_cast<std::uint32_t>(context.Ebp), static_cast<std::uint32_t>(context.Ebx),
      static_cast<std::uint32_t>(context.Esi), static_cast<std::uint32_t>(context.Edi)};
  int written = 0;
  WalkFromFault(fault_registers, WriteWalkedFrame, &written, walk_stack + sizeof walk_stack);
  if (written == 0) WriteFrame(reinterpret_cast<std::uintptr_t>(address));
  WriteRaw(crash_text->end);
  WriteRaw("\n");
  // Ends here rather than handing over to the system, which would start a debugger or the
  // error reporting dialog and keep the browser waiting. The status is the exception's code,
  // as it would have been.
  TerminateProcess(GetCurrentProcess(), code);
  return EXCEPTION_EXECUTE_HANDLER;
}

// The status the C runtime's abort ends with.
constexpr UINT kAbortStatus = 3;

void OnAbort(int) {
  BeginReport(kAbortStatus);
  WriteRaw(crash_text->begin);
  WriteRaw("SIGABRT\n");
  WriteRaw("Fatal signal SIGABRT (aborted)\n");
  WriteRaw(crash_text->end);
  WriteRaw("\n");
  TerminateProcess(GetCurrentProcess(), kAbortStatus);
}

// An exception that nothing caught, or another reason to terminate: the report names the
// exception, with the stack of the code that threw it (the unwinder has not unwound it yet),
// and the process ends as the default handler's abort would end it.
[[noreturn]] void OnTerminate() {
  BeginReport(kAbortStatus);
  TerminateCause cause = DescribeTerminate();
  WriteRaw(crash_text->begin);
  WriteRaw(cause.error_class);
  WriteRaw("\n");
  WriteRaw(cause.message);
  WriteRaw("\n");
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
  if (first < frames.count && InThrow(frames.frames[first])) ++first;
  for (size_t i = first; i < frames.count; ++i) WriteFrame(frames.frames[i].pc);
  WriteRaw(crash_text->end);
  WriteRaw("\n");
  TerminateProcess(GetCurrentProcess(), kAbortStatus);
  for (;;) Sleep(INFINITE);
}

}  // namespace

Expected<CopyEnd> RunWatchedCopy(const std::vector<std::string>& args, const std::string& marker,
                                 const std::string& value, const StderrSink& on_stderr) {
  auto program = ExecutablePath();
  if (!program) return Fail(program.error());
  std::wstring wide_program = Widen(*program);
  const std::vector<std::string>& own = Arguments();
  std::wstring command_line = ProgramName(own.empty() ? wide_program : Widen(own.front()));
  if (command_line.empty()) command_line = ProgramName(wide_program);
  for (const auto& arg : args) {
    command_line += L' ';
    AppendQuoted(command_line, Widen(arg));
  }
  std::wstring environment = EnvironmentBlock(Widen(marker), Widen(value));

  // The reading end is overlapped, so that one task can wait for the copy's output and for its
  // end at once; the copy's end is an ordinary handle, as every program expects of its stderr.
  static LONG counter = 0;
  std::wstring pipe_name = L"\\\\.\\pipe\\corvadesk-watch-" +
                           std::to_wstring(GetCurrentProcessId()) + L"-" +
                           std::to_wstring(InterlockedIncrement(&counter));
  OwnedHandle reader{CreateNamedPipeW(
      pipe_name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64 * 1024, 0, nullptr)};
  if (reader.h == INVALID_HANDLE_VALUE) return Fail(LastError("CreateNamedPipe"));
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  OwnedHandle writer{CreateFileW(pipe_name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (writer.h == INVALID_HANDLE_VALUE) return Fail(LastError("open pipe"));
  OwnedHandle in{InheritableCopy(STD_INPUT_HANDLE)};
  OwnedHandle out{InheritableCopy(STD_OUTPUT_HANDLE)};

  // Exactly these handles reach the copy, whatever else of this process is inheritable.
  HANDLE inherited[3];
  DWORD inherited_count = 0;
  for (HANDLE h : {in.h, out.h, writer.h}) {
    if (h != nullptr) inherited[inherited_count++] = h;
  }
  SIZE_T attributes_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attributes_size);
  std::string attributes_buffer(attributes_size, '\0');
  auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_buffer.data());
  bool have_list =
      InitializeProcThreadAttributeList(attributes, 1, 0, &attributes_size) &&
      UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                inherited_count * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in.h;
  startup.StartupInfo.hStdOutput = out.h;
  startup.StartupInfo.hStdError = writer.h;
  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  // The copy shares this process's console. Without a console to share, the system would open a
  // console window for it; it gets no console instead (it needs none: its standard handles are
  // set, and what it starts gets a console of its own without a window).
  if (GetConsoleCP() == 0) flags |= DETACHED_PROCESS;
  if (have_list) {
    startup.lpAttributeList = attributes;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  PROCESS_INFORMATION info{};
  BOOL created = CreateProcessW(wide_program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                flags, environment.data(), nullptr, &startup.StartupInfo, &info);
  DWORD create_error = GetLastError();
  if (have_list) DeleteProcThreadAttributeList(attributes);
  if (!created)
    return Fail(SystemError(static_cast<long>(create_error), "CreateProcess " + *program));
  CloseHandle(info.hThread);
  OwnedHandle process{info.hProcess};
  // Only the copy may hold the writing end, so that its end breaks the pipe.
  CloseHandle(writer.h);
  writer.h = nullptr;
  SetConsoleCtrlHandler(IgnoreInterrupt, TRUE);

  OwnedHandle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.h;
  char buffer[4096];
  bool open = true;      // The pipe may still deliver bytes.
  bool pending = false;  // A read is under way.
  // Starts reads until one has to wait; hands over what the finished ones brought.
  auto start_reads = [&] {
    while (open && !pending) {
      DWORD got = 0;
      ResetEvent(event.h);
      if (ReadFile(reader.h, buffer, sizeof buffer, &got, &overlapped) ||
          GetLastError() == ERROR_MORE_DATA) {
        GetOverlappedResult(reader.h, &overlapped, &got, FALSE);
        if (got > 0) on_stderr(std::string_view(buffer, got));
      } else if (GetLastError() == ERROR_IO_PENDING) {
        pending = true;
      } else {
        open = false;
      }
    }
  };
  // Completes the read under way, if it has finished.
  auto finish_read = [&] {
    DWORD got = 0;
    if (GetOverlappedResult(reader.h, &overlapped, &got, FALSE) ||
        GetLastError() == ERROR_MORE_DATA) {
      pending = false;
      if (got > 0) on_stderr(std::string_view(buffer, got));
    } else if (GetLastError() != ERROR_IO_INCOMPLETE) {
      pending = false;
      open = false;
    }
  };

  start_reads();
  for (;;) {
    HANDLE waits[2] = {process.h, event.h};
    DWORD woke = WaitForMultipleObjects(open ? 2 : 1, waits, FALSE, INFINITE);
    if (woke == WAIT_OBJECT_0 + 1) {
      finish_read();
      start_reads();
      continue;
    }
    break;  // The copy has ended (or waiting failed, which leaves nothing to wait for).
  }
  // The copy's last bytes are on their way or in the pipe, and its end breaks the pipe; only a
  // process that the copy started and that still holds the pipe keeps it open, and then the
  // wait for more stops after a short while.
  while (open) {
    if (pending && WaitForSingleObject(event.h, 500) != WAIT_OBJECT_0) {
      CancelIo(reader.h);
      DWORD got = 0;
      if (GetOverlappedResult(reader.h, &overlapped, &got, TRUE) && got > 0) {
        on_stderr(std::string_view(buffer, got));
      }
      break;
    }
    if (pending) finish_read();
    start_reads();
  }
  SetConsoleCtrlHandler(IgnoreInterrupt, FALSE);

  DWORD code = 0;
  if (!GetExitCodeProcess(process.h, &code)) return Fail(LastError("GetExitCodeProcess"));
  CopyEnd end;
  end.status = static_cast<int>(code);
  return end;
}

void InstallCrashHandler(const CrashMarkers& markers) {
  if (crash_text != nullptr) return;
  crash_text = new CrashText{markers.begin, markers.frame, markers.end};
  // The unwinder sorts its tables on its first use, which must not happen inside a handler.
  WalkStack([](const RawFrame&, void*) { return false; }, nullptr);
  SetUnhandledExceptionFilter(OnUnhandledException);
  std::signal(SIGABRT, OnAbort);
  std::set_terminate(OnTerminate);
}

}  // namespace platform
