// File times, and Windows' FILETIME ticks (100 nanoseconds since 1601-01-01 UTC) against this
// program's times.
// No system header here: the conversions are portable, so that both builds test them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace platform {

// A moment as file systems keep it: whole seconds since 1970-01-01 00:00:00 UTC and the
// nanoseconds past them. It holds every time of both platforms (Windows file times run from 1601
// to 30828, POSIX seconds are 64 bits), which a clock's 64-bit nanosecond count cannot: that one
// wraps outside 1677 to 2262.
struct FileTime {
  std::int64_t seconds = 0;      // Negative before 1970.
  std::int32_t nanoseconds = 0;  // 0 to 999,999,999.

  constexpr FileTime() = default;
  constexpr FileTime(std::int64_t s, std::int32_t ns) : seconds(s), nanoseconds(ns) {}
  // Every reading of the system clock fits, so this converts implicitly.
  FileTime(std::chrono::system_clock::time_point time);  // NOLINT(google-explicit-constructor)

  friend constexpr auto operator<=>(const FileTime&, const FileTime&) = default;
};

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
