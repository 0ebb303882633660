// A log line's local time of day from UTC, with the zone's offset asked for at most once a second.
#include "loader/log_clock.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace ks {
namespace {

constexpr int64_t kSecond = kTicksPerSecond;
constexpr int64_t kHour = 3600 * kSecond;
// 2026-03-29 00:59:59.250 UTC, as 100 ns ticks since 1601: a moment before a summer-time change.
constexpr int64_t kMoment = 134192195992500000;

uint32_t ms_of_day(int h, int m, int s, int ms) {
  return uint32_t(((h * 60 + m) * 60 + s) * 1000 + ms);
}

TEST(LocalTimeOfDay, IsUtcPlusTheOffsetAsMillisecondsOfTheDay) {
  struct Case {
    int64_t offset;
    uint32_t want;
  } cases[] = {
      {0, ms_of_day(0, 59, 59, 250)},
      {1 * kHour, ms_of_day(1, 59, 59, 250)},
      {-5 * kHour, ms_of_day(19, 59, 59, 250)},  // west of UTC: the day before
      {(5 * 60 + 45) * 60 * kSecond, ms_of_day(6, 44, 59, 250)},
      {int64_t(200) * kHour, ms_of_day(0, 59, 59, 250)},  // no real zone: taken as UTC
  };
  for (const Case& c : cases) {
    LocalTimeOfDay clock;
    EXPECT_EQ(clock.stamp_ms(kMoment, [&](int64_t) { return c.offset; }), c.want) << c.offset;
  }
}

TEST(LocalTimeOfDay, AsksForTheOffsetOnceASecondAndWhenTheClockGoesBack) {
  LocalTimeOfDay clock;
  int asked = 0;
  int64_t offset = kHour;
  auto ask = [&](int64_t) {
    ++asked;
    return offset;
  };
  clock.stamp_ms(kMoment, ask);
  clock.stamp_ms(kMoment + 7000000, ask);  // 0.7 s later, the same second
  EXPECT_EQ(asked, 1);

  offset = 2 * kHour;  // summer time begins
  EXPECT_EQ(clock.stamp_ms(kMoment + 7500000, ask), ms_of_day(3, 0, 0, 0));
  EXPECT_EQ(asked, 2) << "a new second asks again";

  EXPECT_EQ(clock.stamp_ms(kMoment, ask), ms_of_day(2, 59, 59, 250));
  EXPECT_EQ(asked, 3) << "a clock set back asks again";
}

}  // namespace
}  // namespace ks
