#include <fcntl.h>
#include <unistd.h>

#include "platform/piped_child.h"

namespace platform {

Expected<UniqueHandle> OpenProgramFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(LastError("open " + path));
  return UniqueHandle(fd);
}

}  // namespace platform
