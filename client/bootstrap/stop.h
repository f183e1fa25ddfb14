// The stop at once: an unrecoverable start-up fault.
#pragma once

#include <string_view>

namespace bootstrap {

// Writes the message and a line feed to standard error and ends the process at once with
// status 2: no final message to the browser, no Shutdown.
[[noreturn]] void StopAtOnce(std::string_view message);

}  // namespace bootstrap
