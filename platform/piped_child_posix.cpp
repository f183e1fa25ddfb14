#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/piped_child.h"

extern char** environ;

namespace platform {
namespace {

// What the child needs, all of it prepared before the fork: between fork and exec the child
// may only make async-signal-safe calls (other threads of this process may have held locks,
// such as the allocator's, at the fork).
struct ChildPlan {
  int program = -1;      // The descriptor to start.
  int input = -1;        // Becomes standard input.
  int output = -1;       // Becomes standard output.
  int null_device = -1;  // Becomes standard error.
  int report = -1;       // Writing end of the pipe that tells the parent why the start failed.
  char** argv = nullptr;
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
  // happens to sit on 0, 1 or 2 (as it does when this process was started without them).
  int report = ::fcntl(plan.report, F_DUPFD_CLOEXEC, 3);
  if (report < 0) ::_exit(127);
  int program = ::fcntl(plan.program, F_DUPFD_CLOEXEC, 3);
  int input = ::fcntl(plan.input, F_DUPFD_CLOEXEC, 3);
  int output = ::fcntl(plan.output, F_DUPFD_CLOEXEC, 3);
  int null_device = ::fcntl(plan.null_device, F_DUPFD_CLOEXEC, 3);
  if (program < 0 || input < 0 || output < 0 || null_device < 0) failInChild(report);
  if (::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(null_device, 2) < 0) {
    failInChild(report);
  }
  // Whatever else is open (a library's socket, the program file itself) closes at the exec:
  // only the three standard streams reach the new program.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd <= plan.highest_fd; ++fd) (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  // Caught signals go back to their defaults at the exec anyway; these must not run meanwhile.
  // This process ignores SIGPIPE (its writes report a gone reader instead), and an ignored
  // signal would stay ignored across the exec, so the child gets the default.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0) continue;
    bool caught = (current.sa_flags & SA_SIGINFO) != 0 ||
                  (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
    if (caught || sig == SIGPIPE) {
      struct sigaction fresh {};
      fresh.sa_handler = SIG_DFL;
      (void)::sigaction(sig, &fresh, nullptr);
    }
  }
  sigset_t no_mask;
  sigemptyset(&no_mask);
  (void)::sigprocmask(SIG_SETMASK, &no_mask, nullptr);
  ::fexecve(program, plan.argv, environ);
  failInChild(report);
}

}  // namespace

Expected<UniqueHandle> OpenProgramFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(LastError("open " + path));
  return UniqueHandle(fd);
}

Expected<PipedChild> SpawnWithPipes(const std::string& program,
                                    const std::vector<std::string>& args) {
  // O_PATH: a file that may be run but not read still starts.
  int fd = ::open(program.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return Fail(LastError("start " + program));
  UniqueHandle file(fd);
  return SpawnWithPipes(file.Get(), program, args);
}

Expected<PipedChild> SpawnWithPipes(NativeHandle program_file, const std::string& program,
                                    const std::vector<std::string>& args) {
  // Every descriptor here is close-on-exec; the child places its copies on 0, 1 and 2.
  auto input = CreatePipe();
  if (!input) return Fail(input.error());
  auto output = CreatePipe();
  if (!output) return Fail(output.error());
  auto report = CreatePipe();
  if (!report) return Fail(report.error());
  int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0) return Fail(LastError("open /dev/null"));
  UniqueHandle null_device(null_fd);

  std::vector<std::string> argv_strings;
  argv_strings.reserve(args.size() + 1);
  argv_strings.push_back(program);
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);

  ChildPlan plan;
  plan.program = static_cast<int>(program_file);
  plan.input = static_cast<int>(input->read.Get());
  plan.output = static_cast<int>(output->write.Get());
  plan.null_device = null_fd;
  plan.report = static_cast<int>(report->write.Get());
  plan.argv = argv.data();
  long open_max = ::sysconf(_SC_OPEN_MAX);
  plan.highest_fd = open_max > 0 && open_max < 65536 ? static_cast<int>(open_max) - 1 : 65535;

  // No signal handler may run in the child before its exec: every signal stays blocked on
  // this thread from before the fork until the parent's side is done, and the child unblocks
  // them only after it has reset their handlers. _Fork, not fork: no fork handlers of the
  // libraries run, and the child makes only async-signal-safe calls.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t pid = ::_Fork();
  if (pid == 0) startChild(plan);
  int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return Fail(SystemError(fork_error, "start " + program));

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
    return Fail(SystemError(got == sizeof child_error ? child_error : EIO, "start " + program));
  }

  // The child has its own copies of these ends now. Closing ours is what lets each side see
  // the other go: the child's output ends only when no writer is left, so a writing end kept
  // here would hide the child's end from the relay; and with our reading end of its input
  // gone, writes to a child that has ended fail instead of filling the pipe.
  input->read.Reset();
  output->write.Reset();

  PipedChild child;
  child.to_child = std::move(input->write);
  child.from_child = std::move(output->read);
  child.pid = static_cast<long>(pid);
  return child;
}

}  // namespace platform
