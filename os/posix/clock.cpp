/*
 * Native ticks and sleeps over CLOCK_MONOTONIC. The 32-bit tick is the 64-bit millisecond count
 * truncated, so it wraps like GetTickCount.
 */
#include "os/clock.h"

#include <ctime>
#include <cerrno>

namespace ks {

uint64_t tick_now64() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint64_t fine_now_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

Tick tick_now() { return static_cast<Tick>(tick_now64()); }

void sleep_ms(uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep writes the time still left back into ts, so after a signal only the remainder is
  // slept.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

}  // namespace ks
