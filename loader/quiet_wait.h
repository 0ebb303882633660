// The device-state notifier's debounce: after a first signal, wait until a whole quiet period
// passes without another one, so a burst of gain moves gives LV1 one notice. A signal during the
// period only stamps its time (no system call on the signalling thread); the notifier measures
// the quiet from the last stamp.
#pragma once

#include <atomic>
#include <cstdint>

#include "os/pending_wake.h"
#include "os/clock.h"

namespace ks {

constexpr uint32_t kStateQuietMs = 400;

class QuietPeriod {
public:
  bool create() { return wake_.create(); }

  // Any thread, never waits.
  void signal(Clock& clock);

  // The notifier: blocks until signalled, then until quiet_ms pass with no further signal. What a
  // signaller wrote before a signal that did not start a new wait is seen after the return.
  void wait(Clock& clock, uint32_t quiet_ms);

private:
  PendingWake wake_;
  std::atomic<uint64_t> last_us_{0};  // the latest signal's time, clock.now_us()
};

}  // namespace ks
