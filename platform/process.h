// The running process: its arguments, its executable, and the way out.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"

namespace platform {

// Records the command line that main() received. On Windows the arguments are read from the
// process's own UTF-16 command line instead, so only the POSIX build uses argc and argv.
void InitArguments(int argc, char** argv);

// The whole command line in UTF-8, the program as it was invoked first.
const std::vector<std::string>& Arguments();

// Ends the process at once with the given status: no destructors, no handlers registered to run
// at exit, no flushing of C runtime buffers (the program writes through raw handles).
[[noreturn]] void ExitNow(int status);

// The absolute path of the running executable.
Expected<std::string> ExecutablePath();

}  // namespace platform
