// The running process: its start, its arguments, its executable, and the way out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace platform {

// The first act of main, before anything can load a library or open a file.
//
// Windows: every library loaded from now on comes from the system folder alone, never from the
// executable's folder or the current one, where anyone may have put a library of the same name
// (libraries outside the KnownDLLs are delay-loaded, and so load only after this). Standard
// handles that name nothing are replaced by the null device.
//
// POSIX: descriptors 0, 1 and 2 that are closed are opened on the null device, so that no file
// this process opens later becomes its standard input, output or error.
void StartProcess();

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
