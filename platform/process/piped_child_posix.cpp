#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/fs/fs_posix_internal.h"
#include "platform/process/piped_child.h"

namespace platform {
namespace {

// Takes the program file open as `fd` when it is one to start: a regular file of one name, the
// user's own and written by no one else. O_NONBLOCK, with which it was opened so that a pipe at
// its name cannot hold the open, is cleared again.
Expected<UniqueHandle> programFile(int fd, const std::string& path) {
  UniqueHandle file(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return Fail(LastError("stat " + path));
  if (!S_ISREG(st.st_mode)) return Fail(path + " is not a plain file: refused", EINVAL);
  if (st.st_nlink != 1) return Fail(path + " is a file with more than one name: refused", EMLINK);
  if (auto refused = internal::NotOwn(st, path)) return Fail(*refused);
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    return Fail(LastError("open " + path));
  return file;
}

}  // namespace

Expected<UniqueHandle> OpenProgramFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(LastError("open " + path));
  return programFile(fd, path);
}

Expected<UniqueHandle> OpenProgramFile(const Folder& folder, std::string_view name) {
  const std::string entry(name);
  const std::string path = JoinPath({folder.Path(), name});
  int fd = ::openat(folder.Handle(), entry.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return Fail(LastError("open " + path));
  return programFile(fd, path);
}

}  // namespace platform
