// A wake-up for one worker thread that costs the signalling thread a system call only when the
// worker may be asleep. LV1's threads signal on every gain move (the loader's redraw and notice
// threads, a console module's deferred writes), and under load one event set (a round trip
// through the kernel, or through the server under Wine) costs tens of microseconds to
// milliseconds; while the worker has not yet taken the last wake, a further signal only marks it
// and returns.
//
// No wake is lost: a signal either sets the event, or finds a wake pending that the worker has
// not re-armed yet, and the worker reads what it serves only after re-arming.
#pragma once

#include <atomic>
#include <cstdint>

#include "os/clock.h"
#include "os/event.h"

namespace ks {

class PendingWake {
public:
  bool create() { return ev_.create(Event::Reset::automatic); }

  // Any thread, never waits. What the caller wrote before it is seen by the worker once it has
  // re-armed after this call, or after the wake this call gives.
  void signal() {
    if (!pending_.exchange(true, std::memory_order_acq_rel)) ev_.set();
  }

  // Wakes the worker whatever is pending (a stop: the worker may have taken the last wake and
  // not yet re-armed, when a signal would only mark it).
  void interrupt() { ev_.set(); }

  // The worker: true when woken within ms (kInfinite waits for ever).
  bool wait(Clock& clock, uint32_t ms) { return clock.wait(ev_, ms); }

  // The worker, woken, before it reads what it serves: a later signal wakes it again; an
  // earlier one that only marked the wake is served by what it reads now.
  void rearm() { pending_.exchange(false, std::memory_order_acq_rel); }

private:
  Event ev_;
  std::atomic<bool> pending_{false};
};

// One round of a worker that serves marks period_ms after a wake: while it finds work it keeps
// looking every period_ms with the wake still pending, so marks meanwhile set no event; once a
// look finds nothing it re-arms and serves what came in between. serve() returns whether it
// found work.
template <class Serve>
void serve_round(PendingWake& wake, Clock& clock, uint32_t period_ms, Serve serve) {
  wake.wait(clock, kInfinite);
  do clock.sleep(period_ms);
  while (serve());
  wake.rearm();
  serve();
}

}  // namespace ks
