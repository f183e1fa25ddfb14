#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/process/start.h"

extern char** environ;

namespace platform {
namespace {

// What the child needs, all of it prepared before the start. The child shares this process's
// memory until its exec (CLONE_VM, below), while this thread waits: it may only make
// async-signal-safe calls, allocate nothing and change nothing here but `failure` (other
// threads of this process go on meanwhile, and may hold locks such as the allocator's).
struct ChildPlan {
  int program = -1;  // The descriptor to start.
  int input = -1;    // Becomes standard input.
  int output = -1;   // Becomes standard output.
  int error = -1;    // Becomes standard error.
  char** argv = nullptr;
  char** envp = nullptr;
  int highest_fd = 0;  // For closing descriptors where close_range is missing.
  // Set by the child when the start fails: the errno of the step that failed. Left at 0 by a
  // child whose exec succeeded. This thread reads it once the child has execed or ended.
  volatile int failure = 0;
};

[[noreturn]] void failInChild(ChildPlan& plan) {
  plan.failure = errno != 0 ? errno : EIO;
  ::_exit(127);
}

// Runs in the child: standard streams in place, every other descriptor closed at the exec,
// signals as a new program expects them, then the held file itself is started. The child has
// a descriptor table of its own (no CLONE_FILES), so what it opens or closes stays its own.
int startChild(void* argument) {
  ChildPlan& plan = *static_cast<ChildPlan*>(argument);
  // Copies above the standard numbers first, so that no dup2 below overwrites a source that
  // happens to sit on 0, 1 or 2 (as it does when this process was started without them, or
  // when a stream is passed on as it is).
  int program = ::fcntl(plan.program, F_DUPFD_CLOEXEC, 3);
  int input = ::fcntl(plan.input, F_DUPFD_CLOEXEC, 3);
  int output = ::fcntl(plan.output, F_DUPFD_CLOEXEC, 3);
  int error = ::fcntl(plan.error, F_DUPFD_CLOEXEC, 3);
  if (program < 0 || input < 0 || output < 0 || error < 0) failInChild(plan);
  if (::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(error, 2) < 0) failInChild(plan);
  // Whatever else is open (a library's socket, the program file itself) closes at the exec:
  // only the three standard streams reach the new program.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd <= plan.highest_fd; ++fd) (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  // The child has its own copy of the signal dispositions (no CLONE_SIGHAND). Caught signals
  // go back to their defaults at the exec anyway; these must not run meanwhile, least of all
  // in this process's memory. This process ignores SIGPIPE and SIGXFSZ (its writes report a
  // gone reader or the file-size limit instead), and an ignored signal would stay ignored
  // across the exec, so the child gets the default.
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
  failInChild(plan);
}

// The child's own stack (it must not run on this thread's, whose frames are in use): mapped for
// the start and unmapped after it, with a page at its bottom that faults rather than lets the
// child write past it.
class ChildStack {
 public:
  static constexpr size_t kSize = 256 * 1024;  // Far more than the child's few calls take.
  ChildStack() {
    void* p = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (p == MAP_FAILED) return;
    base_ = static_cast<char*>(p);
    if (::mprotect(base_, static_cast<size_t>(::sysconf(_SC_PAGESIZE)), PROT_NONE) != 0) {
      ::munmap(base_, kSize);
      base_ = nullptr;
    }
  }
  ~ChildStack() {
    if (base_ != nullptr) ::munmap(base_, kSize);
  }
  ChildStack(const ChildStack&) = delete;
  ChildStack& operator=(const ChildStack&) = delete;

  bool Valid() const { return base_ != nullptr; }
  void* Top() const { return base_ + kSize; }  // Stacks grow down; the mapping is page-aligned.

 private:
  char* base_ = nullptr;
};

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
  ChildStack stack;
  if (!stack.Valid()) return Fail(LastError(plan.context + ": a stack for the start"));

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
  child.argv = argv.data();
  child.envp = plan.variable ? envp.data() : environ;
  long open_max = ::sysconf(_SC_OPEN_MAX);
  child.highest_fd = open_max > 0 && open_max < 65536 ? static_cast<int>(open_max) - 1 : 65535;

  // A process that shares this one's memory until its exec, while this thread waits
  // (CLONE_VFORK): no copy of this process's page tables, whatever its size, as a fork would
  // make. No signal handler may run in the child before its exec: every signal stays blocked on
  // this thread from before the start until the child has execed or ended, and the child
  // unblocks them only after it has reset their handlers. No fork handlers of the libraries
  // run, and the child makes only async-signal-safe calls.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t pid = ::clone(startChild, stack.Top(), CLONE_VM | CLONE_VFORK | SIGCHLD, &child);
  int start_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return Fail(SystemError(start_error, plan.context));

  // The child has execed (and runs the program) or ended, with its reason in `failure`.
  if (child.failure != 0) {
    // The child has ended (or is about to) with status 127; collect it, since nothing else
    // will.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return Fail(SystemError(child.failure, plan.context));
  }
  StartedProgram started;
  started.pid = static_cast<long>(pid);
  return started;
}

}  // namespace platform
