// The stop at once: an unrecoverable start-up fault.
#pragma once

#include <source_location>
#include <string_view>

namespace bootstrap {

// Writes the message and a line feed to standard error and ends the process at once with
// status 2: no final message to the browser, no Shutdown. In a watched copy the crash watch
// reports it, with the stack of the code at `where`.
[[noreturn]] void StopAtOnce(std::string_view message,
                             std::source_location where = std::source_location::current());

}  // namespace bootstrap
