/*
 * The production Clock: SystemClock hands each call to the free tick, sleep and event functions,
 * and system_clock() returns one shared instance.
 */
#include "os/clock.h"

#include "os/event.h"
#include "os/static_object.h"

namespace ks {

bool Clock::wait_stop(Event* ev, uint32_t ms) {
  // An absent or invalid event cannot be signalled, so it sleeps the whole time and reports false.
  if (ev && ev->valid()) return wait(*ev, ms);
  sleep(ms);
  return false;
}

namespace {

class SystemClock final : public Clock {
public:
  Tick now() override { return tick_now(); }
  uint64_t now64() override { return tick_now64(); }
  uint64_t now_us() override { return fine_now_us(); }
  void sleep(uint32_t ms) override { sleep_ms(ms); }
  bool wait(Event& ev, uint32_t ms) override { return ev.wait(ms); }
};

}  // namespace

Clock& system_clock() {
  static StaticObject<SystemClock> clock;
  return *clock;
}

}  // namespace ks
