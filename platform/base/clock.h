// Local time with its zone offset.
#pragma once

#include <chrono>

namespace platform {

// A moment in the machine's local time zone.
struct LocalTime {
  int year = 0;
  int month = 0;  // 1 to 12.
  int day = 0;    // 1 to 31.
  int hour = 0;   // 0 to 23.
  int minute = 0;
  int second = 0;
  int millisecond = 0;         // Cut, never rounded.
  int utc_offset_minutes = 0;  // Local time minus UTC.
};

LocalTime ToLocalTime(std::chrono::system_clock::time_point time);

// The same wall-clock time `days` calendar days earlier in local time (a day across a daylight
// saving change is then not 24 hours long).
std::chrono::system_clock::time_point SubtractLocalDays(std::chrono::system_clock::time_point time,
                                                        int days);

}  // namespace platform
