// Test helpers for wake-ups: a clock that plays a script of signal times, and a
// storm of signalling threads that shows whether a wake was lost.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "os/clock.h"
#include "os/event.h"
#include "os/thread.h"

namespace ks {

// Time moves only by the worker's own waits and sleeps; a scripted signal that falls within one
// is sent at its time through `signal`.
class ScriptedClock : public Clock {
public:
  ScriptedClock(std::function<void(Clock&)> signal, std::deque<uint64_t> times)
      : signal_(std::move(signal)), times_(std::move(times)) {}
  Tick now() override { return static_cast<Tick>(now_); }
  uint64_t now64() override { return now_; }
  void sleep(uint32_t ms) override {
    ++sleeps;
    run_to(now_ + ms);
  }
  bool wait(Event& ev, uint32_t ms) override {
    const uint64_t deadline = ms == kInfinite ? UINT64_MAX : now_ + ms;
    if (!times_.empty() && times_.front() <= deadline) {
      run_to(times_.front());
    } else {
      if (ms == kInfinite) ADD_FAILURE() << "waiting for ever";
      run_to(deadline);
    }
    return ev.wait(0);
  }
  int sleeps = 0;

private:
  void run_to(uint64_t t) {
    while (!times_.empty() && times_.front() <= t) {
      now_ = times_.front();
      times_.pop_front();
      signal_(*this);
    }
    now_ = t;
  }
  std::function<void(Clock&)> signal_;
  std::deque<uint64_t> times_;
  uint64_t now_ = 0;
};

// Producers raise their counter and signal; the worker (one call of `turn` after the other)
// reads the counters, through the `read` it is given, only after a wake; read() returns whether
// there was anything new. A wake lost (a signal that
// set nothing while the worker was past the point where it would still see the count) leaves the
// worker asleep with a count it never read. A lost wake needs an unlucky interleaving, so the
// storm runs a few rounds.
using StormRead = std::function<bool()>;
inline void storm_sees_every_signal(const std::function<void(const StormRead&)>& turn,
                                    const std::function<void()>& signal) {
  constexpr int kProducers = 4, kSignals = 20000;
  for (int round = 0; round < 5 && !testing::Test::HasFailure(); ++round) {
    std::atomic<uint64_t> made[kProducers] = {};
    std::atomic<uint64_t> seen{0};
    std::atomic<bool> stop{false};
    const StormRead read = [&] {
      uint64_t sum = 0;
      for (auto& m : made) sum += m.load(std::memory_order_relaxed);
      return seen.exchange(sum) != sum;
    };
    Thread worker;
    ASSERT_TRUE(worker.start([&] {
      while (!stop.load()) turn(read);
    }));
    std::vector<Thread> producers(kProducers);
    for (int p = 0; p < kProducers; ++p)
      ASSERT_TRUE(producers[p].start([&, p] {
        for (int i = 0; i < kSignals; ++i) {
          made[p].fetch_add(1, std::memory_order_relaxed);
          signal();
        }
      }));
    for (Thread& t : producers) ASSERT_TRUE(t.join(60000));
    const uint64_t start = tick_now64();
    while (seen.load() != uint64_t(kProducers) * kSignals && tick_now64() - start < 5000)
      sleep_ms(1);
    EXPECT_EQ(seen.load(), uint64_t(kProducers) * kSignals) << "round " << round;
    stop.store(true);
    signal();  // a worker that blocks until woken ends too
    ASSERT_TRUE(worker.join(5000));
  }
}

}  // namespace ks
