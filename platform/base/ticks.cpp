#include "platform/base/ticks.h"

#include <limits>

namespace platform {
namespace {

// Seconds between 1601-01-01 and 1970-01-01, and FILETIME ticks in a second.
constexpr std::int64_t kEpochSeconds = 11644473600LL;
constexpr std::int64_t kTicksPerSecond = 10000000LL;

}  // namespace

FileTime::FileTime(std::chrono::system_clock::time_point time) {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
  const auto whole = std::chrono::floor<std::chrono::seconds>(since);
  seconds = whole.count();
  nanoseconds = static_cast<std::int32_t>((since - whole).count());
}

FileTime FromTicks(std::uint64_t ticks) {
  return FileTime(static_cast<std::int64_t>(ticks / kTicksPerSecond) - kEpochSeconds,
                  static_cast<std::int32_t>(ticks % kTicksPerSecond) * 100);
}

std::optional<std::uint64_t> ToTicks(FileTime time) {
  // Windows takes FILETIME values up to 0x7fffffffffffffff (in year 30828).
  constexpr std::uint64_t kMaxTicks = static_cast<std::uint64_t>(INT64_MAX);
  constexpr std::int64_t kMaxSeconds = INT64_MAX / kTicksPerSecond - kEpochSeconds;
  if (time.seconds < -kEpochSeconds || time.seconds > kMaxSeconds) return std::nullopt;
  if (time.nanoseconds < 0 || time.nanoseconds > 999999999) return std::nullopt;
  const std::uint64_t ticks =
      static_cast<std::uint64_t>(time.seconds + kEpochSeconds) * kTicksPerSecond +
      static_cast<std::uint64_t>(time.nanoseconds / 100);
  if (ticks > kMaxTicks) return std::nullopt;
  return ticks;
}

std::uint64_t TicksOf(std::chrono::system_clock::time_point time) {
  // Within the clock's range ToTicks never refuses; 0 would only stand for an impossible time.
  return ToTicks(FileTime(time)).value_or(0);
}

std::chrono::system_clock::time_point TimeOfTicks(std::uint64_t ticks) {
  using Clock = std::chrono::system_clock;
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
  const FileTime time = FromTicks(ticks);
  const auto lowest = std::chrono::floor<std::chrono::seconds>(Clock::time_point::min());
  const auto highest = std::chrono::floor<std::chrono::seconds>(Clock::time_point::max());
  if (time.seconds <= lowest.time_since_epoch().count() + 1) return Clock::time_point::min();
  if (time.seconds >= highest.time_since_epoch().count() - 1) return Clock::time_point::max();
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(time.seconds) + Ticks(time.nanoseconds / 100)));
}

}  // namespace platform
