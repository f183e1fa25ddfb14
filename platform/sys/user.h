// The current user and machine.
#pragma once

#include <string>

#include "platform/base/error.h"

namespace platform {

// The current user's home folder from the system's record of the user: the profile folder of
// the process token on Windows; on POSIX $HOME when it is a folder that the user the program runs
// as owns (a developer's or a test's own home), else the password database's entry of that user.
Expected<std::string> HomeFolder();

// The machine's host name, empty when it cannot be told.
std::string HostName();

// Whether the program runs under Wine rather than on Windows itself; always false on POSIX.
// Only for what Wine cannot show as Windows does (tests that need a profile folder of their own).
bool RunningUnderWine();

// Folders that installs register, so never taken from a variable the caller of the program
// controls and always absolute. On Windows they are the system's known folders: the one for
// programs of every user (for a 32-bit program, the folder for 32-bit programs) and the current
// user's roaming application data. The POSIX stand-ins take $PROGRAMFILES and $APPDATA, since
// the system has no such folders, and refuse a value that is not an absolute path.
Expected<std::string> ProgramFilesFolder();
Expected<std::string> RoamingDataFolder();

}  // namespace platform
