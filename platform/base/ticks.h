// Windows' FILETIME ticks (100 nanoseconds since 1601-01-01 UTC) against this program's times.
// No system header here: the conversions are portable, so that both builds test them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/fs/fs.h"

namespace platform {

// Ticks as a FileTime: every value fits.
FileTime FromTicks(std::uint64_t ticks);
// The other way: none for a time before 1601 or past what a FILETIME can hold (year 30828).
std::optional<std::uint64_t> ToTicks(FileTime time);

// A reading of the system clock as ticks. Every reading fits: the clock spans the years 1677
// to 2262 at most.
std::uint64_t TicksOf(std::chrono::system_clock::time_point time);
// Ticks as a reading of the system clock, held to the clock's range.
std::chrono::system_clock::time_point TimeOfTicks(std::uint64_t ticks);

}  // namespace platform
