// The wake-up LV1's threads give worker threads on every move: a signal while a wake
// is pending sets nothing, and none is ever lost.
#include "os/pending_wake.h"

#include <gtest/gtest.h>

#include <vector>

#include "os/tests/support/wake_script.h"

namespace ks {
namespace {

TEST(PendingWake, ASignalWhileAWakeIsPendingSetsNothingUntilTheWorkerRearms) {
  PendingWake wake;
  ASSERT_TRUE(wake.create());
  Clock& clock = system_clock();
  EXPECT_FALSE(wake.wait(clock, 0));
  wake.signal();
  EXPECT_TRUE(wake.wait(clock, 0));
  wake.signal();  // the worker has not re-armed: only marked
  wake.signal();
  EXPECT_FALSE(wake.wait(clock, 0));
  wake.rearm();
  EXPECT_FALSE(wake.wait(clock, 0));
  wake.signal();
  EXPECT_TRUE(wake.wait(clock, 0));
  // A stop's interrupt wakes the worker even while the last wake is still pending.
  wake.interrupt();
  EXPECT_TRUE(wake.wait(clock, 0));
}

TEST(PendingWake, NoSignalFromManyThreadsIsLost) {
  PendingWake wake;
  ASSERT_TRUE(wake.create());
  storm_sees_every_signal(
      [&](const StormRead& read) {
        if (!wake.wait(system_clock(), 100)) return;
        wake.rearm();
        read();
      },
      [&] { wake.signal(); });
}

TEST(ServeRound, KeepsLookingWhileMarksComeAndTheyWakeNobody) {
  PendingWake wake;
  ASSERT_TRUE(wake.create());
  int marks = 0, served = 0;
  // A burst of marks 0-25 ms, one more at 100 ms.
  ScriptedClock clock(
      [&](Clock&) {
        ++marks;
        wake.signal();
      },
      {0, 5, 12, 25, 100});
  std::vector<uint64_t> looks_with_work;
  auto serve = [&] {
    if (served == marks) return false;
    served = marks;
    looks_with_work.push_back(clock.now64());
    return true;
  };
  serve_round(wake, clock, 10, serve);
  EXPECT_EQ(looks_with_work, (std::vector<uint64_t>{10, 20, 30}));
  EXPECT_EQ(clock.now64(), 40u) << "one look more that found nothing";
  EXPECT_EQ(served, 4);
  // The marks during the round set no event: nothing wakes the worker before the next mark.
  EXPECT_FALSE(wake.wait(clock, 50));
  serve_round(wake, clock, 10, serve);
  EXPECT_EQ(looks_with_work.back(), 110u);
  EXPECT_EQ(served, 5);
}

TEST(ServeRound, AMarkBetweenTheLastLookAndTheRearmIsServed) {
  PendingWake wake;
  ASSERT_TRUE(wake.create());
  int marks = 0, served = 0, looks = 0;
  ScriptedClock clock(
      [&](Clock&) {
        ++marks;
        wake.signal();
      },
      {0});
  serve_round(wake, clock, 10, [&] {
    const bool work = served != marks;
    served = marks;
    // A producer marks just after the look that found nothing, before the worker re-arms: its
    // signal finds the wake still pending and sets nothing.
    if (++looks == 2) {
      ++marks;
      wake.signal();
    }
    return work;
  });
  EXPECT_EQ(served, 2);
  EXPECT_EQ(looks, 3);
}

TEST(ServeRound, NoMarkFromManyThreadsIsLost) {
  PendingWake wake;
  ASSERT_TRUE(wake.create());
  storm_sees_every_signal(
      [&](const StormRead& read) { serve_round(wake, system_clock(), 1, read); },
      [&] { wake.signal(); });
}

}  // namespace
}  // namespace ks
