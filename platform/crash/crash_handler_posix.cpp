#include <cxxabi.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/base/crash_stack.h"
#include "platform/crash/crash_handler.h"
#include "platform/crash/stack_walk.h"
#include "platform/crash/terminate_cause.h"

namespace platform {
namespace {

void writeRaw(const char* text, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(STDERR_FILENO, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    size -= static_cast<size_t>(n);
  }
}

// What the crash handler writes, kept where a signal handler may read it: filled once by
// InstallCrashHandler and never changed or freed afterwards.
struct CrashText {
  CrashMarkers markers;
  CrashLineWriter writer{markers, writeRaw};
  void* own_base = nullptr;  // Where this program's executable is loaded.
};
CrashText* crash_text = nullptr;

const char* signalName(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
  }
  return "signal";
}

const char* signalMeaning(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "segmentation violation";
    case SIGBUS:
      return "bus error";
    case SIGILL:
      return "illegal instruction";
    case SIGFPE:
      return "arithmetic exception";
    case SIGABRT:
      return "aborted";
  }
  return "fatal signal";
}

// Writes the frame line of the code at `address`: its module, and its symbol or its offset.
void writeFrame(std::uintptr_t address) {
  Dl_info where{};
  CrashLineWriter& out = crash_text->writer;
  if (dladdr(reinterpret_cast<void*>(address), &where) != 0 && where.dli_fname != nullptr) {
    out.Frame(where.dli_fname, where.dli_fbase == crash_text->own_base, where.dli_sname,
              address - reinterpret_cast<std::uintptr_t>(where.dli_fbase));
  } else {
    out.Frame("", false, nullptr, address);
  }
}

bool writeWalkedFrame(const RawFrame& frame, void* data) {
  auto& written = *static_cast<int*>(data);
  writeFrame(frame.pc);
  return ++written < 64;
}

// Runs on the dying task, on the alternate stack. Only calls that are safe in a signal handler,
// the unwinder (its tables found before) and dladdr, which take no lock that the program itself
// could be holding while it crashes (unless it crashes inside the dynamic loader or the unwinder,
// where a report is lost anyway).
void onCrash(int sig, siginfo_t* info, void*) {
  CrashLineWriter& out = crash_text->writer;
  const char* name = signalName(sig);
  out.Begin(name);
  out.Text("Fatal signal ");
  out.Text(name);
  out.Text(" (");
  out.Text(signalMeaning(sig));
  out.Text(")");
  if (sig != SIGABRT) {
    out.Text(" at address ");
    out.Hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
  }
  out.EndLine();

  // From the interrupted code on: the frames of this handler, of the signal's return trampoline
  // and of anything between them (a sanitizer's wrapper) are left out.
  int written = 0;
  UnwindFrames(writeWalkedFrame, &written, true);
  out.End();
  // The action is back at its default (SA_RESETHAND): the signal, blocked while this handler
  // runs, ends the process as soon as the handler returns. A fault caused by an instruction
  // would also come again when that instruction is retried.
  ::raise(sig);
}

// Whether the frame lies in std::terminate, which the library may call through its own alias.
bool inTerminate(const RawFrame& frame) {
  if (frame.function ==
      reinterpret_cast<std::uintptr_t>(static_cast<void (*)() noexcept>(&std::terminate))) {
    return true;
  }
  Dl_info where{};
  return dladdr(reinterpret_cast<void*>(frame.pc), &where) != 0 && where.dli_sname != nullptr &&
         std::strcmp(where.dli_sname, "_ZSt9terminatev") == 0;
}

// Whether the frame lies in the library's throw, which is where the throwing code called it.
bool inThrow(const RawFrame& frame) {
  if (frame.function == reinterpret_cast<std::uintptr_t>(&abi::__cxa_throw) ||
      frame.function == reinterpret_cast<std::uintptr_t>(&abi::__cxa_rethrow)) {
    return true;
  }
  Dl_info where{};
  return dladdr(reinterpret_cast<void*>(frame.pc), &where) != 0 && where.dli_sname != nullptr &&
         (std::strcmp(where.dli_sname, "__cxa_throw") == 0 ||
          std::strcmp(where.dli_sname, "__cxa_rethrow") == 0);
}

// An exception that nothing caught, or another reason to terminate: the report names the
// exception, with the stack of the code that threw it (the unwinder has not unwound it yet),
// and the process ends by SIGABRT, as the default handler's abort would end it.
[[noreturn]] void onTerminate() {
  // One report: another task that terminates meanwhile waits for the end; this task coming
  // back here (std::terminate from inside the report) ends the process at once.
  static std::atomic<long> reporting_task{0};
  long self = ::syscall(SYS_gettid);
  long none = 0;
  if (reporting_task.compare_exchange_strong(none, self)) {
    CrashLineWriter& out = crash_text->writer;
    TerminateCause cause = DescribeTerminate();
    out.Begin(cause.error_class.c_str());
    out.Text(cause.message.data(), cause.message.size());
    out.EndLine();
    // The frames inside std::terminate and this handler are left out; the next is the code
    // that threw (or called std::terminate).
    RawFrames frames;
    WalkStack(KeepFrame, &frames);
    size_t first = 1;  // Without a frame of std::terminate: all but this handler's own.
    for (size_t i = 0; i < frames.count; ++i) {
      if (inTerminate(frames.frames[i])) first = i + 1;
    }
    if (first < frames.count && inThrow(frames.frames[first])) ++first;
    for (size_t i = first; i < frames.count; ++i) writeFrame(frames.frames[i].pc);
    out.End();
  } else if (none != self) {
    for (;;) ::pause();
  }
  // Only this report: the abort that ends the process goes past the crash handler.
  ::signal(SIGABRT, SIG_DFL);
  std::abort();
}

}  // namespace

void InstallCrashHandler(const CrashMarkers& markers) {
  if (crash_text != nullptr) return;
  crash_text = new CrashText{markers};
  Dl_info own{};
  if (dladdr(reinterpret_cast<void*>(&InstallCrashHandler), &own) != 0)
    crash_text->own_base = own.dli_fbase;
  // The unwinder finds its tables on its first use, which must not happen inside the handler.
  WalkStack([](const RawFrame&, void*) { return false; }, nullptr);
  std::set_terminate(onTerminate);

  // This task's for its whole life, never freed; every other task makes its own.
  static CrashStack* const first_task_stack = new CrashStack();
  (void)first_task_stack;

  struct sigaction action {};
  action.sa_sigaction = onCrash;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) ::sigaction(sig, &action, nullptr);
}

}  // namespace platform
