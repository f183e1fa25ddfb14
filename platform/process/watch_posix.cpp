#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/stream.h"
#include "platform/process/process.h"
#include "platform/process/start.h"
#include "platform/process/watch.h"

namespace platform {
namespace {

// A descriptor that becomes readable when the process ends, or none where the kernel has none.
UniqueHandle openProcessFd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return UniqueHandle(static_cast<NativeHandle>(fd));
  }
#endif
  (void)pid;
  return UniqueHandle();
}

// Hands every byte that can still be read to the sink, without waiting for more.
void drain(int fd, const StderrSink& on_stderr) {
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

}  // namespace

Expected<CopyEnd> RunWatchedCopy(const std::vector<std::string>& args, const std::string& marker,
                                 const std::string& value, const StderrSink& on_stderr) {
  // The running executable itself, whatever may have been put at its path since it started.
  const std::string program = "/proc/self/exe";
  const std::vector<std::string>& own = Arguments();
  std::string name = own.empty() ? ExecutablePath().value_or(program) : own.front();
  auto pipe = CreatePipe();
  if (!pipe) return Fail(pipe.error());

  StartPlan plan;
  plan.program = program;
  plan.name = name;
  plan.args = args;
  plan.variable = ExtraVariable{marker, value};
  plan.input = StdIn();
  plan.output = StdOut();
  plan.error = pipe->write.Get();
  plan.context = "start " + program;
  // An interrupt that reaches the copy as soon as it runs must not end this process: it is held
  // back from before the start until it is ignored, and one that came meanwhile is then dropped.
  // The copy starts with the disposition this process had (the start empties its mask).
  sigset_t interrupt;
  sigset_t mask_before;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &interrupt, &mask_before);
  auto started = StartProgram(plan);
  struct sigaction ignore {};
  struct sigaction previous {};
  if (started) {
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &previous);
  }
  ::pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
  if (!started) return Fail(started.error());
  const pid_t pid = static_cast<pid_t>(started->pid);
  // Only the copy may hold the writing end, so that its end is the end of the stream.
  pipe->write.Reset();

  const int err_fd = static_cast<int>(pipe->read.Get());
  UniqueHandle process = openProcessFd(pid);
  const int process_fd = process.Valid() ? static_cast<int>(process.Get()) : -1;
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
  if (stream_open) drain(err_fd, on_stderr);
  process.Reset();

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

}  // namespace platform
