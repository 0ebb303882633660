/*
 * Windows clocks: 32-bit wrapping and 64-bit millisecond ticks, and microseconds from the
 * performance counter.
 */
#include "os/clock.h"

#include <windows.h>

namespace ks {

Tick tick_now() { return GetTickCount(); }
uint64_t tick_now64() { return GetTickCount64(); }
uint64_t fine_now_us() {
  // A failed or zero frequency becomes 1 so the divisions below never divide by zero.
  static const int64_t per_second = [] {
    LARGE_INTEGER f;
    return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? f.QuadPart : int64_t(1);
  }();
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  const int64_t n = c.QuadPart;
  // Seconds and remainder are scaled apart so n * 1000000 cannot overflow; at 10 MHz, n = 25000005
  // gives 2 s plus 500000 us, so 2500000.
  return static_cast<uint64_t>(n / per_second) * 1000000u +
         static_cast<uint64_t>(n % per_second) * 1000000u / static_cast<uint64_t>(per_second);
}

void sleep_ms(uint32_t ms) { Sleep(ms == kInfinite ? INFINITE : ms); }

}  // namespace ks
