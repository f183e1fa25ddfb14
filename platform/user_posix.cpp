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

namespace {

// The stand-in's rule for a known folder: the variable, when it names an absolute path.
Expected<std::string> folderFromVariable(const char* variable, const char* what) {
  auto value = GetEnv(variable);
  if (!value || value->empty())
    return Fail(std::string("cannot tell the ") + what + " folder: " + variable + " is not set");
  if ((*value)[0] != '/')
    return Fail(std::string("cannot tell the ") + what + " folder: " + variable + " is not an " +
                "absolute path: " + *value);
  return *value;
}

}  // namespace

Expected<std::string> ProgramFilesFolder() {
  return folderFromVariable("PROGRAMFILES", "program files");
}

Expected<std::string> RoamingDataFolder() {
  return folderFromVariable("APPDATA", "roaming application data");
}

std::string HostName() {
  char buffer[HOST_NAME_MAX + 1] = {};
  if (gethostname(buffer, sizeof buffer - 1) != 0) return "";
  return buffer;
}

bool RunningUnderWine() { return false; }

}  // namespace platform
