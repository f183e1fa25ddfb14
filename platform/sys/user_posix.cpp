#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "platform/process/environ.h"
#include "platform/sys/user.h"

namespace platform {

Expected<std::string> HomeFolder() {
  // HOME is taken only when it is a folder of the user the program runs as: a run as root that
  // kept its caller's HOME (sudo -E), or a set-user-id run, takes the user's record instead.
  const uid_t self = ::geteuid();
  if (auto home = GetEnv("HOME"); home && !home->empty()) {
    struct stat st;
    if (::stat(home->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == self) return *home;
  }
  struct passwd pw;
  struct passwd* result = nullptr;
  char buffer[16384];
  if (getpwuid_r(self, &pw, buffer, sizeof buffer, &result) == 0 && result != nullptr &&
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
