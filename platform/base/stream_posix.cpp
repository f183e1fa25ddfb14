#include <fcntl.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/base/stream.h"

namespace platform {
namespace {

// A write to a pipe whose reader has gone must fail with EPIPE rather than kill the process, and
// one past the file-size limit (RLIMIT_FSIZE) with EFBIG: a write error that the program reports.
const bool kSigpipeIgnored = [] {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  return true;
}();

constexpr int kPipeBuffer = 1 << 20;

}  // namespace

NativeHandle StdIn() { return STDIN_FILENO; }
NativeHandle StdOut() { return STDOUT_FILENO; }
NativeHandle StdErr() { return STDERR_FILENO; }

Expected<size_t> Read(NativeHandle handle, void* buffer, size_t size) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle), buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    return Fail(LastError("read"));
  }
}

Status WriteAll(NativeHandle handle, const void* data, size_t size) {
  (void)kSigpipeIgnored;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(static_cast<int>(handle), p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(LastError("write"));
    }
    if (n == 0) return Fail("write: short write", 0);
    p += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

Status WriteAll(NativeHandle handle, std::string_view first, std::string_view second) {
  (void)kSigpipeIgnored;
  iovec parts[2] = {{const_cast<char*>(first.data()), first.size()},
                    {const_cast<char*>(second.data()), second.size()}};
  iovec* next = parts;
  int left = 2;
  while (left > 0) {
    if (next->iov_len == 0) {
      ++next;
      --left;
      continue;
    }
    ssize_t n = ::writev(static_cast<int>(handle), next, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(LastError("write"));
    }
    if (n == 0) return Fail("write: short write", 0);
    // A short write: skip what was taken and go on with the rest.
    for (auto taken = static_cast<size_t>(n); taken > 0;) {
      size_t step = std::min(taken, next->iov_len);
      next->iov_base = static_cast<char*>(next->iov_base) + step;
      next->iov_len -= step;
      taken -= step;
      if (next->iov_len == 0 && left > 0) {
        ++next;
        --left;
      }
    }
  }
  return {};
}

void Close(NativeHandle handle) { ::close(static_cast<int>(handle)); }

Expected<Pipe> CreatePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(LastError("pipe"));
  // As on Windows, a buffer of 1 MiB keeps a 1 MiB frame from being split into many small
  // transfers (the default is 64 KiB). Only a wish: the system may refuse or lower it.
  (void)::fcntl(fds[1], F_SETPIPE_SZ, kPipeBuffer);
  return Pipe{UniqueHandle(fds[0]), UniqueHandle(fds[1])};
}

Expected<size_t> PipeCapacity(NativeHandle write_end) {
  int size = ::fcntl(static_cast<int>(write_end), F_GETPIPE_SZ);
  if (size < 0) return Fail(LastError("pipe size"));
  return static_cast<size_t>(size);
}

void WriteStderr(std::string_view text) { (void)WriteAll(StdErr(), text); }

}  // namespace platform
