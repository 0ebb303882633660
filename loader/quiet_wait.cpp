/*
 * Debounces signals: signal stamps the newest time and wakes the waiter, and wait blocks for that
 * wake, then sleeps until quiet_ms pass after the last stamp.
 */
#include "loader/quiet_wait.h"

namespace ks {

void QuietPeriod::signal(Clock& clock) {
  // The latest time wins: two signallers may store theirs out of order.
  const uint64_t now = clock.now_us();
  uint64_t was = last_us_.load(std::memory_order_relaxed);
  while (was < now && !last_us_.compare_exchange_weak(was, now, std::memory_order_release,
                                                      std::memory_order_relaxed)) {}
  wake_.signal();
}

void QuietPeriod::wait(Clock& clock, uint32_t quiet_ms) {
  wake_.wait(clock, kInfinite);
  const uint64_t quiet_us = uint64_t(quiet_ms) * 1000;
  for (;;) {
    const uint64_t last = last_us_.load(std::memory_order_acquire);
    const uint64_t now = clock.now_us();
    // A stamp later than now counts as zero elapsed, never as an unsigned wrap.
    const uint64_t since = now > last ? now - last : 0;
    if (since >= quiet_us) break;
    // Rounds the remaining time up to whole ms, so the sleep is never zero: 1500 us left gives
    // (1500+999)/1000 = 2 ms.
    clock.sleep(static_cast<uint32_t>((quiet_us - since + 999) / 1000));
  }
  wake_.rearm();
}

}  // namespace ks
