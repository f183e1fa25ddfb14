#include "platform/base/clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::system_clock;

// The calendar date of a local time, for the standard library's calendar arithmetic.
std::chrono::sys_days DateOf(const LocalTime& t) {
  return std::chrono::year{t.year} / t.month / t.day;
}

// In whatever zone the machine is in: the result keeps the wall-clock time to the millisecond and
// lies `days` calendar days earlier. The moments are middays and mornings, which no daylight
// saving change of any zone skips, chosen across month, year and leap day boundaries.
TEST(SubtractLocalDays, KeepsTheWallClockTimeOnAnEarlierDateInTheMachinesZone) {
  const struct {
    long long utc_seconds;
    int days;
  } cases[] = {
      {1614596400, 1},    // 2021-03-01 about midday: back into February.
      {1709290800, 1},    // 2024-03-01: back to the leap day.
      {1709290800, 366},  // 2024-03-01: a year and a leap day back.
      {1609502400, 1},    // 2021-01-01 12:00 UTC: back into 2020.
      {1617012000, 2},    // 2021-03-29: across Europe's change to summer time.
      {1635764400, 7},    // 2021-11-01: across the change back, in Europe and America.
      {1618466400, 30},   // 2021-04-15: the clean-up's age, across a change.
      {1618466400, 0},
  };
  for (const auto& c : cases) {
    const Clock::time_point time = Clock::time_point(seconds(c.utc_seconds) + milliseconds(250));
    const LocalTime before = ToLocalTime(time);
    const LocalTime after = ToLocalTime(SubtractLocalDays(time, c.days));
    EXPECT_EQ(DateOf(before) - DateOf(after), std::chrono::days(c.days)) << c.utc_seconds;
    EXPECT_EQ(after.hour, before.hour) << c.utc_seconds;
    EXPECT_EQ(after.minute, before.minute) << c.utc_seconds;
    EXPECT_EQ(after.second, before.second) << c.utc_seconds;
    EXPECT_EQ(after.millisecond, 250) << c.utc_seconds;
  }
}

}  // namespace
}  // namespace platform
