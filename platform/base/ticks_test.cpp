#include "platform/base/ticks.h"

#include <gtest/gtest.h>

#include <chrono>

namespace platform {
namespace {

TEST(FileTicks, HoldEveryFileTimeAndRefuseWhatNoneCanBe) {
  // A zeroed FILETIME is 1601-01-01, not a time near 2185.
  EXPECT_EQ(FromTicks(0), (FileTime{-11644473600LL, 0}));
  EXPECT_EQ(FromTicks(116444736000000000ULL), (FileTime{0, 0}));
  EXPECT_EQ(FromTicks(0x7fffffffffffffffULL), (FileTime{910692730085LL, 477580700}));
  // The full unsigned range still converts without wrapping.
  EXPECT_EQ(FromTicks(0xffffffffffffffffULL).seconds, 1844674407370LL - 11644473600LL);
  for (std::uint64_t ticks : {0ULL, 1ULL, 116444736000000000ULL, 0x7fffffffffffffffULL})
    EXPECT_EQ(ToTicks(FromTicks(ticks)), ticks);
  EXPECT_EQ(ToTicks(FileTime{-11644473601LL, 999999999}), std::nullopt);
  EXPECT_EQ(ToTicks(FileTime{910692730086LL, 0}), std::nullopt);
  EXPECT_EQ(ToTicks(FileTime{910692730085LL, 477580800}), std::nullopt);
  EXPECT_EQ(ToTicks(FileTime{INT64_MIN, 0}), std::nullopt);
  EXPECT_EQ(ToTicks(FileTime{INT64_MAX, 0}), std::nullopt);
}

TEST(FileTicks, EveryClockReadingGoesAndComesBack) {
  using Clock = std::chrono::system_clock;
  using std::chrono::nanoseconds;
  EXPECT_EQ(TicksOf(Clock::time_point()), 116444736000000000ULL);
  // A moment in December 2026 with nanoseconds, cut to whole ticks.
  const Clock::time_point now(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(1798200000) + nanoseconds(123456789)));
  EXPECT_EQ(TicksOf(now), 116444736000000000ULL + 17982000001234567ULL);
  EXPECT_EQ(TimeOfTicks(TicksOf(now)),
            Clock::time_point(std::chrono::duration_cast<Clock::duration>(
                std::chrono::seconds(1798200000) + nanoseconds(123456700))));
  for (auto time : {Clock::time_point(), now, Clock::time_point() - std::chrono::hours(24 * 365)})
    EXPECT_EQ(TicksOf(TimeOfTicks(TicksOf(time))), TicksOf(time));
  // The clock's own range bounds what ticks can give: never a wrapped time.
  EXPECT_EQ(TimeOfTicks(0), Clock::time_point::min());
  EXPECT_EQ(TimeOfTicks(0x7fffffffffffffffULL), Clock::time_point::max());
  EXPECT_LT(TimeOfTicks(190000000000000000ULL), Clock::time_point::max());
  EXPECT_GT(TimeOfTicks(190000000000000000ULL), now);
}

}  // namespace
}  // namespace platform
