#include "bridge/deferred_writer.h"

#include <atomic>

#include "bridge/lifecycle.h"
#include "bridge/value_writer.h"
#include "os/clock.h"
#include "os/event.h"
#include "os/lock.h"

namespace ks {

namespace {

std::atomic<Event*> g_wake{nullptr};  // made once, never freed: a thread may outlive its stop
std::atomic<bool> g_wake_pending{false};

}  // namespace

bool deferred_writer_prepare() {
  if (g_wake.load(std::memory_order_acquire)) return true;
  static CriticalSection& lock = *new CriticalSection;
  LockGuard<CriticalSection> hold(lock);
  if (g_wake.load(std::memory_order_acquire)) return true;
  Event* e = new Event;
  if (!e->create(Event::Reset::automatic)) {
    delete e;
    return false;
  }
  g_wake.store(e, std::memory_order_release);
  return true;
}

void deferred_writer_thread() {
  Event* wake = g_wake.load(std::memory_order_acquire);
  if (!wake) return;
  while (!stop_requested()) {
    // Cleared before each look: a value deferred from here on wakes the thread again.
    g_wake_pending.store(false);
    send_deferred_writes();
    // A real wait, not one on the framework's clock: it ends only when woken, and a test's
    // stepped clock must not count it among the waits it steps.
    system_clock().wait(*wake, kInfinite);
  }
}

void wake_deferred_writer() {
  Event* e = g_wake.load(std::memory_order_acquire);
  if (e && !g_wake_pending.exchange(true)) e->set();
}

void interrupt_deferred_writer() {
  if (Event* e = g_wake.load(std::memory_order_acquire)) e->set();
}

}  // namespace ks
