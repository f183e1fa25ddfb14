#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/base/stream.h"
#include "platform/process/process.h"

namespace platform {
namespace {

std::vector<std::string>& StoredArguments() {
  static std::vector<std::string> arguments;
  return arguments;
}

}  // namespace

void StartProcess() {
  // In order, so that the lowest free descriptor, which open takes, is the one to fill.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    UniqueHandle opened(::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY));
    // Mostly the open fills the very descriptor, which then stays open.
    if (opened.Get() == fd) {
      (void)opened.Release();
    } else if (opened.Valid()) {
      ::dup2(static_cast<int>(opened.Get()), fd);
    }
  }
}

void InitArguments(int argc, char** argv) {
  auto& args = StoredArguments();
  args.assign(argv, argv + argc);
}

const std::vector<std::string>& Arguments() { return StoredArguments(); }

void ExitNow(int status) { ::_exit(status); }

Expected<std::string> ExecutablePath() {
  std::string buffer(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return Fail(LastError("readlink /proc/self/exe"));
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

}  // namespace platform
