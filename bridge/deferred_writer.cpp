#include "bridge/deferred_writer.h"

#include <atomic>

#include "bridge/channel_model.h"
#include "bridge/desk.h"
#include "bridge/host.h"
#include "bridge/lifecycle.h"
#include "bridge/owed_values.h"
#include "bridge/value_writer.h"
#include "os/clock.h"
#include "os/lock.h"
#include "os/pending_wake.h"

namespace ks {

namespace {

// Made once, never freed: a thread may outlive its stop.
std::atomic<PendingWake*> g_wake{nullptr};
// After a round in which the desk took nothing, the next try; each try itself waits for the socket
// up to the send's time.
constexpr uint32_t kRetryMs = 50;

}  // namespace

bool deferred_writer_prepare() {
  if (g_wake.load(std::memory_order_acquire)) return true;
  static CriticalSection& lock = *new CriticalSection;
  LockGuard<CriticalSection> hold(lock);
  if (g_wake.load(std::memory_order_acquire)) return true;
  PendingWake* w = new PendingWake;
  if (!w->create()) {
    delete w;
    return false;
  }
  g_wake.store(w, std::memory_order_release);
  return true;
}

void deferred_writer_thread() {
  PendingWake* wake = g_wake.load(std::memory_order_acquire);
  if (!wake) return;
  while (!stop_requested()) {
    // Re-armed before each look: a value deferred from here on wakes the thread again.
    wake->rearm();
    bool desk_full = false;
    send_owed_values(&desk_full);
    // A real wait, not one on the framework's clock: it ends when woken, or, while the desk is
    // not reading, after a short pause for the next try (each try waits for the socket itself),
    // and a test's stepped clock must not count it among the waits it steps.
    wake->wait(system_clock(), desk_full ? kRetryMs : kInfinite);
  }
}

void wake_deferred_writer() {
  if (PendingWake* w = g_wake.load(std::memory_order_acquire)) w->signal();
}

void interrupt_deferred_writer() {
  if (PendingWake* w = g_wake.load(std::memory_order_acquire)) w->interrupt();
}

namespace {

// Only when a write could go out at all: the writer's own gates would only log each time.
bool desk_takes_writes() {
  return patch_is_read() && desk_chosen() && desk_link_alive() && !identity_check_pending() &&
         !owed_values_held();
}

}  // namespace

int send_owed_values(bool* desk_full) {
  int sent = 0;
  if (desk_full) *desk_full = false;
  for (int ch = 0; ch < kChannelCount && desk_takes_writes(); ++ch) {
    WriteOutcome o = WriteOutcome::gated;
    double v = 0;
    if (send_owed(ch, OwedKind::gain, &o, &v) && o == WriteOutcome::sent) {
      ++sent;
      log_info("SET gain ch=%d %.1f dB  [deferred value sent]", ch, v);
    }
    if (o != WriteOutcome::deferred) {
      o = WriteOutcome::gated;
      if (send_owed(ch, OwedKind::phantom, &o, &v) && o == WriteOutcome::sent) {
        ++sent;
        log_info("[48V] ch=%d -> %s: deferred value sent", ch, v != 0 ? "ON" : "off");
      }
    }
    // The desk took nothing within the send's time: the rest would wait as long, each. They
    // stay for the next look.
    if (o == WriteOutcome::deferred) {
      if (desk_full) *desk_full = true;
      break;
    }
  }
  return sent;
}

}  // namespace ks
