// The current user and machine.
#pragma once

#include <string>

#include "platform/error.h"

namespace platform {

// The current user's home folder from the system's record of the user: the profile folder of
// the process token on Windows; $HOME, else the password database, on POSIX.
Expected<std::string> HomeFolder();

// The machine's host name, empty when it cannot be told.
std::string HostName();

}  // namespace platform
