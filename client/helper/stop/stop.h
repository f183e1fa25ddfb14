// The stop at once: an unrecoverable start-up fault. A leaf below the log and the error
// reporting: the crash watch, when it runs, hands in the writer that reports the stop.
#pragma once

#include <source_location>
#include <string_view>

namespace stop {

// Writes the message and a line feed to standard error (through the writer, when one is set)
// and ends the process at once with status 2: no final message to the browser, no Shutdown.
[[noreturn]] void AtOnce(std::string_view message,
                         std::source_location where = std::source_location::current());

// Writes a stop's message line (line feed included) for the code at `where`.
using Writer = void (*)(std::string_view line, std::source_location where);

// The writer of every later stop; nullptr writes the line to standard error alone. Set once,
// early in start-up, before other tasks run.
void SetWriter(Writer writer);

}  // namespace stop
