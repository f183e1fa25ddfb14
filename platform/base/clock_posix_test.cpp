#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/base/clock.h"

namespace platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::system_clock;

// Puts the process in a time zone for the life of the object, and back after.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// Central Europe, written out as rules so that no time zone files are needed: UTC+1, and UTC+2
// from the last Sunday of March (02:00) to the last Sunday of October (03:00).
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
// The eastern United States: UTC-5, and UTC-4 from the second Sunday of March to the first of
// November.
constexpr const char* kEasternUs = "EST5EDT,M3.2.0,M11.1.0";

// Each answer worked out by hand, as UTC seconds: a day across a change of the clocks is 23 or
// 25 hours long, and the date is the local one.
TEST(SubtractLocalDays, MovesTheLocalDateAndKeepsTheWallClockTime) {
  const struct {
    const char* zone;
    long long from;  // UTC seconds.
    int days;
    long long to;
  } cases[] = {
      // 2021-03-01 12:00 CET to 2021-02-28 12:00 CET.
      {kCentralEurope, 1614596400, 1, 1614510000},
      // 2024-03-01 12:00 CET to the leap day 2024-02-29 12:00 CET.
      {kCentralEurope, 1709290800, 1, 1709204400},
      // 2021-01-01 00:30 CET (still 2020 in UTC) to 2020-12-31 00:30 CET.
      {kCentralEurope, 1609457400, 1, 1609371000},
      // 2021-03-29 12:00 CEST to 2021-03-27 12:00 CET: 47 hours.
      {kCentralEurope, 1617012000, 2, 1616842800},
      // 2021-11-01 12:00 CET to 2021-10-25 12:00 CEST: 7 days and an hour.
      {kCentralEurope, 1635764400, 7, 1635156000},
      // 2021-04-15 08:00 CEST to 2021-03-16 08:00 CET: the clean-up's 30 days.
      {kCentralEurope, 1618466400, 30, 1615878000},
      // 2021-03-31 23:30 CEST to 2021-03-01 23:30 CET: across a month's end as well.
      {kCentralEurope, 1617226200, 30, 1614637800},
      // 2021-03-02 00:00 UTC is 2021-03-01 19:00 EST: to 2021-02-28 19:00 EST.
      {kEasternUs, 1614643200, 1, 1614556800},
      // 2021-03-15 12:00 EDT to 2021-03-13 12:00 EST: 47 hours, across America's change (two
      // weeks before Europe's).
      {kEasternUs, 1615824000, 2, 1615654800},
  };
  for (const auto& c : cases) {
    ScopedZone zone(c.zone);
    const Clock::time_point from = Clock::time_point(seconds(c.from) + milliseconds(250));
    EXPECT_EQ(SubtractLocalDays(from, c.days), Clock::time_point(seconds(c.to) + milliseconds(250)))
        << c.zone << " " << c.from << " - " << c.days;
  }
}

TEST(ToLocalTime, GivesTheZonesFieldsAndOffset) {
  const struct {
    const char* zone;
    Clock::time_point time;
    LocalTime local;
  } cases[] = {
      // 2021-03-29 10:30:00.250 UTC.
      {kCentralEurope,
       Clock::time_point(seconds(1617013800) + milliseconds(250)),
       {2021, 3, 29, 12, 30, 0, 250, 120}},
      // 2021-01-01 00:30 CET, still 2020 in UTC.
      {kCentralEurope, Clock::time_point(seconds(1609457400)), {2021, 1, 1, 0, 30, 0, 0, 60}},
      // A millisecond before 1970, in UTC+1: the second and the millisecond are cut downward.
      {kCentralEurope, Clock::time_point(milliseconds(-1)), {1970, 1, 1, 0, 59, 59, 999, 60}},
      // 2021-03-02 00:00 UTC.
      {kEasternUs, Clock::time_point(seconds(1614643200)), {2021, 3, 1, 19, 0, 0, 0, -300}},
  };
  for (const auto& c : cases) {
    ScopedZone zone(c.zone);
    const LocalTime t = ToLocalTime(c.time);
    const auto at = c.time.time_since_epoch().count();
    EXPECT_EQ(t.year, c.local.year) << at;
    EXPECT_EQ(t.month, c.local.month) << at;
    EXPECT_EQ(t.day, c.local.day) << at;
    EXPECT_EQ(t.hour, c.local.hour) << at;
    EXPECT_EQ(t.minute, c.local.minute) << at;
    EXPECT_EQ(t.second, c.local.second) << at;
    EXPECT_EQ(t.millisecond, c.local.millisecond) << at;
    EXPECT_EQ(t.utc_offset_minutes, c.local.utc_offset_minutes) << at;
  }
}

}  // namespace
}  // namespace platform
