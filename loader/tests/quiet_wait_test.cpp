// The device-state notice's debounce: one notice a quiet period after the last signal of a
// burst, signals within the period cost the signaller no wake-up, and none is lost.
#include "loader/quiet_wait.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "os/tests/support/wake_script.h"

namespace ks {
namespace {

TEST(QuietWait, ReturnsAQuietPeriodAfterTheLastSignalOfABurst) {
  struct Case {
    std::deque<uint64_t> signals;
    std::vector<uint64_t> returns_at;  // one wait after the other
  } cases[] = {
      {{50}, {450}},
      {{50, 150, 250, 350}, {750}},  // a move every 100 ms: one notice after the last
      {{0, 399, 798}, {1198}},       // just inside the window each time
      {{0, 401}, {400, 801}},        // the next signal starts a new burst
      {{0, 400}, {800}},             // at the very end of the period: still the same burst
      {{10, 10, 10, 20}, {420}},     // several signals at once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.signals.size() << " signals from " << c.signals.front());
    QuietPeriod period;
    ASSERT_TRUE(period.create());
    ScriptedClock clock([&](Clock& at) { period.signal(at); }, c.signals);
    for (uint64_t at : c.returns_at) {
      period.wait(clock, kStateQuietMs);
      EXPECT_EQ(clock.now64(), at);
    }
  }
}

TEST(QuietWait, ASignalDuringThePeriodOnlyStampsItsTime) {
  // Signals within the period set no event: the waiter sleeps to the end of the quiet from the
  // last stamp instead of being woken by each (a wake for each would cost LV1's thread a system
  // call per move).
  QuietPeriod period;
  ASSERT_TRUE(period.create());
  std::deque<uint64_t> burst;
  for (uint64_t t = 0; t < 1000; t += 2) burst.push_back(t);
  burst.push_back(5000);
  ScriptedClock clock([&](Clock& at) { period.signal(at); }, burst);
  period.wait(clock, kStateQuietMs);
  EXPECT_EQ(clock.now64(), 998u + kStateQuietMs);
  EXPECT_LE(clock.sleeps, 4);
  // Nothing of the burst is left set: the next wait lasts until the next signal.
  period.wait(clock, kStateQuietMs);
  EXPECT_EQ(clock.now64(), 5000u + kStateQuietMs);
}

TEST(QuietWait, NoSignalFromManyThreadsIsLost) {
  QuietPeriod period;
  ASSERT_TRUE(period.create());
  storm_sees_every_signal(
      [&](const StormRead& read) {
        period.wait(system_clock(), 1);
        read();
      },
      [&] { period.signal(system_clock()); });
}

}  // namespace
}  // namespace ks
