#include <pwd.h>
#include <unistd.h>

#include <climits>

#include "platform/environ.h"
#include "platform/user.h"

namespace platform {

Expected<std::string> HomeFolder() {
  if (auto home = GetEnv("HOME"); home && !home->empty()) return *home;
  struct passwd pw;
  struct passwd* result = nullptr;
  char buffer[16384];
  if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr && result->pw_dir[0] != '\0')
    return std::string(result->pw_dir);
  return Fail("cannot tell the current user's home folder");
}

std::string HostName() {
  char buffer[HOST_NAME_MAX + 1] = {};
  if (gethostname(buffer, sizeof buffer - 1) != 0) return "";
  return buffer;
}

}  // namespace platform
