// Implementation here must contain only Win32 specific code.
#include <windows.h>

#include "platform/base/clock.h"
#include "platform/base/ticks.h"

namespace platform {
namespace {

FILETIME toFileTime(long long ticks) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xffffffff);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<unsigned long long>(ticks) >> 32);
  return ft;
}

long long fromFileTime(const FILETIME& ft) {
  return (static_cast<long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

long long ticks(std::chrono::system_clock::time_point time) {
  return static_cast<long long>(TicksOf(time));
}

// The local reading of a UTC time: its calendar fields, and the ticks of its wall-clock time.
long long toLocal(long long utc_ticks, SYSTEMTIME* local_st) {
  FILETIME utc = toFileTime(utc_ticks);
  SYSTEMTIME utc_st;
  FileTimeToSystemTime(&utc, &utc_st);
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc_st, local_st)) *local_st = utc_st;
  FILETIME local_ft;
  SystemTimeToFileTime(local_st, &local_ft);
  return fromFileTime(local_ft);
}

}  // namespace

LocalTime ToLocalTime(std::chrono::system_clock::time_point time) {
  long long utc_ticks = ticks(time);
  SYSTEMTIME local_st;
  const long long local_ticks = toLocal(utc_ticks, &local_st);
  // The offset, from the whole-millisecond difference of the two readings.
  long long utc_ms = utc_ticks / 10000;
  long long local_ms = local_ticks / 10000;
  LocalTime out;
  out.year = local_st.wYear;
  out.month = local_st.wMonth;
  out.day = local_st.wDay;
  out.hour = local_st.wHour;
  out.minute = local_st.wMinute;
  out.second = local_st.wSecond;
  out.millisecond = local_st.wMilliseconds;
  out.utc_offset_minutes = static_cast<int>((local_ms - utc_ms) / 60000);
  return out;
}

std::chrono::system_clock::time_point SubtractLocalDays(std::chrono::system_clock::time_point time,
                                                        int days) {
  // Move the local calendar date back, keep the wall-clock time, and convert back to UTC.
  long long utc_ticks = ticks(time);
  SYSTEMTIME local_st;
  long long moved_local =
      toLocal(utc_ticks, &local_st) - static_cast<long long>(days) * 864000000000LL;
  FILETIME moved_ft = toFileTime(moved_local);
  SYSTEMTIME moved_local_st;
  SYSTEMTIME moved_utc_st;
  FileTimeToSystemTime(&moved_ft, &moved_local_st);
  if (!TzSpecificLocalTimeToSystemTime(nullptr, &moved_local_st, &moved_utc_st))
    moved_utc_st = moved_local_st;
  FILETIME out_ft;
  SystemTimeToFileTime(&moved_utc_st, &out_ft);
  long long sub_ms = utc_ticks % 10000;  // SYSTEMTIME keeps milliseconds only.
  return TimeOfTicks(static_cast<std::uint64_t>(fromFileTime(out_ft) + sub_ms));
}

}  // namespace platform
