#include <ctime>

#include "platform/base/clock.h"

namespace platform {

LocalTime ToLocalTime(std::chrono::system_clock::time_point time) {
  auto ms = std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  struct tm tm;
  localtime_r(&seconds, &tm);
  LocalTime out;
  out.year = tm.tm_year + 1900;
  out.month = tm.tm_mon + 1;
  out.day = tm.tm_mday;
  out.hour = tm.tm_hour;
  out.minute = tm.tm_min;
  out.second = tm.tm_sec;
  out.millisecond = static_cast<int>(ms - static_cast<long long>(seconds) * 1000);
  out.utc_offset_minutes = static_cast<int>(tm.tm_gmtoff / 60);
  return out;
}

std::chrono::system_clock::time_point SubtractLocalDays(std::chrono::system_clock::time_point time,
                                                        int days) {
  auto since = time.time_since_epoch();
  auto whole = std::chrono::floor<std::chrono::seconds>(since);
  std::time_t seconds = static_cast<std::time_t>(whole.count());
  struct tm tm;
  localtime_r(&seconds, &tm);
  tm.tm_mday -= days;
  tm.tm_isdst = -1;
  std::time_t moved = mktime(&tm);
  return std::chrono::system_clock::time_point(std::chrono::seconds(moved)) + (since - whole);
}

}  // namespace platform
