#include <cxxabi.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/process.h"
#include "platform/stack_walk.h"
#include "platform/stream.h"
#include "platform/terminate_cause.h"
#include "platform/watch.h"

extern char** environ;

namespace platform {
namespace {

// A descriptor that becomes readable when the process ends, or -1 where the kernel has none.
int OpenProcessFd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  (void)pid;
  return -1;
}

// Hands every byte that can still be read to the sink, without waiting for more.
void Drain(int fd, const StderrSink& on_stderr) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      on_stderr(std::string_view(buffer, static_cast<size_t>(n)));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

// What the crash handler writes, kept where a signal handler may read it: filled once by
// InstallCrashHandler and never changed or freed afterwards.
struct CrashText {
  std::string begin;
  std::string frame;
  std::string end;
  void* own_base = nullptr;  // Where this program's executable is loaded.
};
CrashText* crash_text = nullptr;

void WriteRaw(const char* text, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(STDERR_FILENO, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    size -= static_cast<size_t>(n);
  }
}
void WriteRaw(const char* text) { WriteRaw(text, std::strlen(text)); }
void WriteRaw(const std::string& text) { WriteRaw(text.data(), text.size()); }

void WriteHex(std::uintptr_t value) {
  char digits[2 + 2 * sizeof value];
  size_t n = sizeof digits;
  do {
    digits[--n] = "0123456789abcdef"[value & 0xf];
    value >>= 4;
  } while (value != 0);
  digits[--n] = 'x';
  digits[--n] = '0';
  WriteRaw(digits + n, sizeof digits - n);
}

const char* SignalName(int sig) {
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

const char* SignalMeaning(int sig) {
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
void WriteFrame(std::uintptr_t address) {
  Dl_info where{};
  WriteRaw(crash_text->frame);
  if (dladdr(reinterpret_cast<void*>(address), &where) != 0 && where.dli_fname != nullptr) {
    // The module by its file name alone: its folder would tell the user's name.
    const char* slash = std::strrchr(where.dli_fname, '/');
    WriteRaw(slash != nullptr ? slash + 1 : where.dli_fname);
    WriteRaw(where.dli_fbase == crash_text->own_base ? "\t0\t1\t" : "\t0\t0\t");
    if (where.dli_sname != nullptr) {
      WriteRaw(where.dli_sname);
    } else {
      WriteHex(address - reinterpret_cast<std::uintptr_t>(where.dli_fbase));
    }
  } else {
    WriteRaw("\t0\t0\t");
    WriteHex(address);
  }
  WriteRaw("\n");
}

bool WriteWalkedFrame(const RawFrame& frame, void* data) {
  auto& written = *static_cast<int*>(data);
  WriteFrame(frame.pc);
  return ++written < 64;
}

// Runs on the dying task, on the alternate stack. Only calls that are safe in a signal handler,
// the unwinder (its tables found before) and dladdr, which take no lock that the program itself
// could be holding while it crashes (unless it crashes inside the dynamic loader or the unwinder,
// where a report is lost anyway).
void OnCrash(int sig, siginfo_t* info, void*) {
  const CrashText& text = *crash_text;
  const char* name = SignalName(sig);
  WriteRaw(text.begin);
  WriteRaw(name);
  WriteRaw("\n");
  WriteRaw("Fatal signal ");
  WriteRaw(name);
  WriteRaw(" (");
  WriteRaw(SignalMeaning(sig));
  WriteRaw(")");
  if (sig != SIGABRT) {
    WriteRaw(" at address ");
    WriteHex(reinterpret_cast<std::uintptr_t>(info->si_addr));
  }
  WriteRaw("\n");

  // From the interrupted code on: the frames of this handler, of the signal's return trampoline
  // and of anything between them (a sanitizer's wrapper) are left out.
  int written = 0;
  UnwindFrames(WriteWalkedFrame, &written, true);
  WriteRaw(text.end);
  WriteRaw("\n");
  // The action is back at its default (SA_RESETHAND): the signal, blocked while this handler
  // runs, ends the process as soon as the handler returns. A fault caused by an instruction
  // would also come again when that instruction is retried.
  ::raise(sig);
}

// Whether the frame lies in std::terminate, which the library may call through its own alias.
bool InTerminate(const RawFrame& frame) {
  if (frame.function ==
      reinterpret_cast<std::uintptr_t>(static_cast<void (*)() noexcept>(&std::terminate))) {
    return true;
  }
  Dl_info where{};
  return dladdr(reinterpret_cast<void*>(frame.pc), &where) != 0 && where.dli_sname != nullptr &&
         std::strcmp(where.dli_sname, "_ZSt9terminatev") == 0;
}

// Whether the frame lies in the library's throw, which is where the throwing code called it.
bool InThrow(const RawFrame& frame) {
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
[[noreturn]] void OnTerminate() {
  // One report: another task that terminates meanwhile waits for the end; this task coming
  // back here (std::terminate from inside the report) ends the process at once.
  static std::atomic<long> reporting_task{0};
  long self = ::syscall(SYS_gettid);
  long none = 0;
  if (reporting_task.compare_exchange_strong(none, self)) {
    TerminateCause cause = DescribeTerminate();
    WriteRaw(crash_text->begin);
    WriteRaw(cause.error_class);
    WriteRaw("\n");
    WriteRaw(cause.message);
    WriteRaw("\n");
    // The frames inside std::terminate and this handler are left out; the next is the code
    // that threw (or called std::terminate).
    RawFrames frames;
    WalkStack(KeepFrame, &frames);
    size_t first = 1;  // Without a frame of std::terminate: all but this handler's own.
    for (size_t i = 0; i < frames.count; ++i) {
      if (InTerminate(frames.frames[i])) first = i + 1;
    }
    if (first < frames.count && InThrow(frames.frames[first])) ++first;
    for (size_t i = first; i < frames.count; ++i) WriteFrame(frames.frames[i].pc);
    WriteRaw(crash_text->end);
    WriteRaw("\n");
  } else if (none != self) {
    for (;;) ::pause();
  }
  // Only this report: the abort that ends the process goes past the crash handler.
  ::signal(SIGABRT, SIG_DFL);
  std::abort();
}

}  // namespace

Expected<CopyEnd> RunWatchedCopy(const std::vector<std::string>& args, const std::string& marker,
                                 const std::string& value, const StderrSink& on_stderr) {
  // The running executable itself, whatever may have been put at its path since it started.
  const std::string program = "/proc/self/exe";
  const std::vector<std::string>& own = Arguments();
  std::string name = own.empty() ? ExecutablePath().value_or(program) : own.front();
  auto pipe = CreatePipe();
  if (!pipe) return Fail(pipe.error());

  std::vector<std::string> argv_strings = {name};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  const std::string prefix = marker + "=";
  std::vector<std::string> env_strings;
  for (char** p = environ; p != nullptr && *p != nullptr; ++p) {
    if (std::strncmp(*p, prefix.c_str(), prefix.size()) != 0) env_strings.emplace_back(*p);
  }
  env_strings.push_back(prefix + value);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both ends are close-on-exec; the copy of the writing end on descriptor 2 is not.
  posix_spawn_file_actions_adddup2(&actions, static_cast<int>(pipe->write.Get()), STDERR_FILENO);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return Fail(SystemError(spawned, "posix_spawn " + program));
  // Only the copy may hold the writing end, so that its end is the end of the stream.
  pipe->write.Reset();

  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGINT, &ignore, &previous);

  const int err_fd = static_cast<int>(pipe->read.Get());
  const int process_fd = OpenProcessFd(pid);
  pollfd fds[2] = {{err_fd, POLLIN, 0}, {process_fd, POLLIN, 0}};
  bool stream_open = true;
  bool ended = false;
  char buffer[4096];
  while (!ended && (stream_open || process_fd >= 0)) {
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) {
      ssize_t n = ::read(err_fd, buffer, sizeof buffer);
      if (n > 0) {
        on_stderr(std::string_view(buffer, static_cast<size_t>(n)));
      } else if (n == 0 || errno != EINTR) {
        stream_open = false;
        fds[0].fd = -1;
      }
    }
    if (fds[1].revents != 0) ended = true;
  }
  // Whatever the copy wrote is in the pipe by now. A process that the copy started may still
  // hold the pipe open, so take only what is there.
  if (stream_open) Drain(err_fd, on_stderr);
  if (process_fd >= 0) ::close(process_fd);

  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  ::sigaction(SIGINT, &previous, nullptr);

  CopyEnd end;
  if (WIFSIGNALED(wait_status)) {
    end.signaled = true;
    end.status = 128 + WTERMSIG(wait_status);
  } else {
    end.status = WEXITSTATUS(wait_status);
  }
  return end;
}

void InstallCrashHandler(const CrashMarkers& markers) {
  if (crash_text != nullptr) return;
  crash_text = new CrashText{markers.begin, markers.frame, markers.end};
  Dl_info own{};
  if (dladdr(reinterpret_cast<void*>(&InstallCrashHandler), &own) != 0)
    crash_text->own_base = own.dli_fbase;
  // The unwinder finds its tables on its first use, which must not happen inside the handler.
  WalkStack([](const RawFrame&, void*) { return false; }, nullptr);
  std::set_terminate(OnTerminate);

  // A stack overflow leaves no stack to run the handler on.
  static char alternate_stack[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  ::sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_sigaction = OnCrash;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) ::sigaction(sig, &action, nullptr);
}

}  // namespace platform
