#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/start.h"

extern char** environ;

namespace platform {
namespace {

// What the child needs, all of it prepared before the fork: between fork and exec the child
// may only make async-signal-safe calls (other threads of this process may have held locks,
// such as the allocator's, at the fork).
struct ChildPlan {
  int program = -1;  // The descriptor to start.
  int input = -1;    // Becomes standard input.
  int output = -1;   // Becomes standard output.
  int error = -1;    // Becomes standard error.
  int report = -1;   // Writing end of the pipe that tells the parent why the start failed.
  char** argv = nullptr;
  char** envp = nullptr;
  int highest_fd = 0;  // For closing descriptors where close_range is missing.
};

[[noreturn]] void failInChild(int report) {
  int error = errno;
  // The parent reads the whole number or nothing: 4 bytes fit a pipe's atomic write.
  while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Runs in the child: standard streams in place, every other descriptor closed at the exec,
// signals as a new program expects them, then the held file itself is started.
[[noreturn]] void startChild(const ChildPlan& plan) {
  // Copies above the standard numbers first, so that no dup2 below overwrites a source that
  // happens to sit on 0, 1 or 2 (as it does when this process was started without them, or
  // when a stream is passed on as it is).
  // Without a descriptor left for the copy, the pipe's own end still carries the reason: the
  // parent must learn that the start failed, never take the child's end for the program's.
  int report = ::fcntl(plan.report, F_DUPFD_CLOEXEC, 3);
  if (report < 0) failInChild(plan.report);
  int program = ::fcntl(plan.program, F_DUPFD_CLOEXEC, 3);
  int input = ::fcntl(plan.input, F_DUPFD_CLOEXEC, 3);
  int output = ::fcntl(plan.output, F_DUPFD_CLOEXEC, 3);
  int error = ::fcntl(plan.error, F_DUPFD_CLOEXEC, 3);
  if (program < 0 || input < 0 || output < 0 || error < 0) failInChild(report);
  if (::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(error, 2) < 0) {
    failInChild(report);
  }
  // Whatever else is open (a library's socket, the program file itself) closes at the exec:
  // only the three standard streams reach the new program.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd <= plan.highest_fd; ++fd) (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  // Caught signals go back to their defaults at the exec anyway; these must not run meanwhile.
  // This process ignores SIGPIPE and SIGXFSZ (its writes report a gone reader or the file-size
  // limit instead), and an ignored signal would stay ignored across the exec, so the child gets
  // the default.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0) continue;
    bool caught = (current.sa_flags & SA_SIGINFO) != 0 ||
                  (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
    if (caught || sig == SIGPIPE || sig == SIGXFSZ) {
      struct sigaction fresh {};
      fresh.sa_handler = SIG_DFL;
      (void)::sigaction(sig, &fresh, nullptr);
    }
  }
  sigset_t no_mask;
  sigemptyset(&no_mask);
  (void)::sigprocmask(SIG_SETMASK, &no_mask, nullptr);
  ::fexecve(program, plan.argv, plan.envp);
  // A script's interpreter is handed the file as /dev/fd/N, which a descriptor closed at the
  // exec no longer names: the kernel refuses with ENOENT before anything is replaced. Then the
  // held file is passed on open (to the interpreter alone: the kernel has read the script's
  // first line by then), and it is still that very file that runs.
  if (errno == ENOENT) {
    int open_program = ::fcntl(program, F_DUPFD, 3);
    if (open_program >= 0) ::fexecve(open_program, plan.argv, plan.envp);
    errno = ENOENT;  // What the first try met: the interpreter itself may be missing.
  }
  failInChild(report);
}

// Pointers into `strings`, followed by the null pointer that ends an exec's array.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Expected<UniqueHandle> OpenNullDevice() {
  int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) return Fail(LastError("open /dev/null"));
  return UniqueHandle(fd);
}

Expected<StartedProgram> StartProgram(const StartPlan& plan) {
  UniqueHandle opened;
  int program_fd = static_cast<int>(plan.program_file);
  if (plan.program_file == kInvalidHandle) {
    // O_PATH: a file that may be run but not read still starts.
    int fd = ::open(plan.program.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return Fail(LastError(plan.context));
    opened.Reset(fd);
    program_fd = fd;
  }
  // Every descriptor of ours is close-on-exec; the child places its copies on 0, 1 and 2.
  auto report = CreatePipe();
  if (!report) return Fail(report.error());

  std::vector<std::string> argv_strings;
  argv_strings.reserve(plan.args.size() + 1);
  argv_strings.push_back(plan.name);
  argv_strings.insert(argv_strings.end(), plan.args.begin(), plan.args.end());
  std::vector<char*> argv = pointers(argv_strings);

  std::vector<std::string> env_strings;
  std::vector<char*> envp;
  if (plan.variable) {
    std::vector<std::string_view> current;
    for (char** p = environ; p != nullptr && *p != nullptr; ++p) current.emplace_back(*p);
    env_strings = WithVariable<char>(current, plan.variable->name, plan.variable->value, false);
    envp = pointers(env_strings);
  }

  ChildPlan child;
  child.program = program_fd;
  child.input = static_cast<int>(plan.input);
  child.output = static_cast<int>(plan.output);
  child.error = static_cast<int>(plan.error);
  child.report = static_cast<int>(report->write.Get());
  child.argv = argv.data();
  child.envp = plan.variable ? envp.data() : environ;
  long open_max = ::sysconf(_SC_OPEN_MAX);
  child.highest_fd = open_max > 0 && open_max < 65536 ? static_cast<int>(open_max) - 1 : 65535;

  // No signal handler may run in the child before its exec: every signal stays blocked on
  // this thread from before the fork until the parent's side is done, and the child unblocks
  // them only after it has reset their handlers. _Fork, not fork: no fork handlers of the
  // libraries run, and the child makes only async-signal-safe calls.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t pid = ::_Fork();
  if (pid == 0) startChild(child);
  int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return Fail(SystemError(fork_error, plan.context));

  // The report pipe's writer is gone from the child once the exec succeeds (close-on-exec), so
  // a read of nothing means the child runs the program; a number is the exec's errno.
  report->write.Reset();
  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(static_cast<int>(report->read.Get()), &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    // The child has ended (or is about to) with status 127; collect it, since nothing else
    // will.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return Fail(SystemError(got == sizeof child_error ? child_error : EIO, plan.context));
  }
  StartedProgram started;
  started.pid = static_cast<long>(pid);
  return started;
}

}  // namespace platform
