#include <windows.h>

#include <string>

#include "platform/process/process.h"
#include "platform/process/start.h"
#include "platform/process/watch.h"

namespace platform {
namespace {

HANDLE H(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }
NativeHandle N(HANDLE handle) { return reinterpret_cast<NativeHandle>(handle); }

BOOL WINAPI ignoreInterrupt(DWORD type) {
  return type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

}  // namespace

Expected<CopyEnd> RunWatchedCopy(const std::vector<std::string>& args, const std::string& marker,
                                 const std::string& value, const StderrSink& on_stderr) {
  auto program = ExecutablePath();
  if (!program) return Fail(program.error());
  const std::vector<std::string>& own = Arguments();
  std::string name = own.empty() ? *program : own.front();
  // A program name holding a quote is read back differently by different parsers (the C
  // runtime drops the quote), so WindowsCommandLine refuses it: the path stands in for it.
  if (name.find('"') != std::string::npos) name = *program;

  // The reading end is overlapped, so that one task can wait for the copy's output and for its
  // end at once; the copy's end is an ordinary handle, as every program expects of its stderr.
  static LONG counter = 0;
  std::wstring pipe_name = L"\\\\.\\pipe\\corvadesk-watch-" +
                           std::to_wstring(GetCurrentProcessId()) + L"-" +
                           std::to_wstring(InterlockedIncrement(&counter));
  UniqueHandle reader(N(CreateNamedPipeW(
      pipe_name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64 * 1024, 0, nullptr)));
  if (!reader.Valid()) return Fail(LastError("CreateNamedPipe"));
  UniqueHandle writer(N(CreateFileW(pipe_name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!writer.Valid()) return Fail(LastError("open pipe"));

  StartPlan plan;
  plan.program = *program;
  plan.name = name;
  plan.args = args;
  plan.variable = ExtraVariable{marker, value};
  plan.input = StdIn();
  plan.output = StdOut();
  plan.error = writer.Get();
  // Without a console to share, the system would open a console window for the copy; it gets
  // no console instead (it needs none: its standard handles are set, and what it starts gets a
  // console of its own without a window).
  plan.without_console = WithoutConsole::kDetached;
  plan.context = "CreateProcess " + *program;
  // Ignored from before the start, so that a Ctrl+C that reaches the copy at once never ends this
  // process too. A handler routine is not inherited: the copy handles interrupts as ever.
  SetConsoleCtrlHandler(ignoreInterrupt, TRUE);
  auto started = StartProgram(plan);
  if (!started) {
    SetConsoleCtrlHandler(ignoreInterrupt, FALSE);
    return Fail(started.error());
  }
  const HANDLE process = H(started->process.Get());
  // Only the copy may hold the writing end, so that its end breaks the pipe.
  writer.Reset();

  UniqueHandle event_owner(N(CreateEventW(nullptr, TRUE, FALSE, nullptr)));
  const HANDLE event = H(event_owner.Get());
  const HANDLE pipe = H(reader.Get());
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  char buffer[4096];
  bool open = true;      // The pipe may still deliver bytes.
  bool pending = false;  // A read is under way.
  // Starts reads until one has to wait; hands over what the finished ones brought.
  auto start_reads = [&] {
    while (open && !pending) {
      DWORD got = 0;
      ResetEvent(event);
      if (ReadFile(pipe, buffer, sizeof buffer, &got, &overlapped) ||
          GetLastError() == ERROR_MORE_DATA) {
        GetOverlappedResult(pipe, &overlapped, &got, FALSE);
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
    if (GetOverlappedResult(pipe, &overlapped, &got, FALSE) || GetLastError() == ERROR_MORE_DATA) {
      pending = false;
      if (got > 0) on_stderr(std::string_view(buffer, got));
    } else if (GetLastError() != ERROR_IO_INCOMPLETE) {
      pending = false;
      open = false;
    }
  };

  start_reads();
  for (;;) {
    HANDLE waits[2] = {process, event};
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
    if (pending && WaitForSingleObject(event, 500) != WAIT_OBJECT_0) {
      CancelIo(pipe);
      DWORD got = 0;
      if (GetOverlappedResult(pipe, &overlapped, &got, TRUE) && got > 0) {
        on_stderr(std::string_view(buffer, got));
      }
      break;
    }
    if (pending) finish_read();
    start_reads();
  }
  SetConsoleCtrlHandler(ignoreInterrupt, FALSE);

  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return Fail(LastError("GetExitCodeProcess"));
  CopyEnd end;
  end.status = static_cast<int>(code);
  return end;
}

}  // namespace platform
