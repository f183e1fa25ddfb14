#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/piped_child.h"

namespace platform {

Expected<UniqueHandle> OpenProgramFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(LastError("open " + path));
  return UniqueHandle(fd);
}

Expected<UniqueHandle> OpenProgramFile(const Folder& folder, std::string_view name) {
  const std::string entry(name);
  int fd = ::openat(folder.Handle(), entry.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Fail(LastError("open " + JoinPath({folder.Path(), name})));
  return UniqueHandle(fd);
}

}  // namespace platform
