// The local time of day a log line is stamped with, from the UTC time. Asking the system for the
// local time means asking it for the time zone as well, on every call (under Wine a trip to the
// Unix side that looks at the zone file each time): on a move of LV1's with no console module,
// which logs two lines, the slowest part of the call. Here the local time's offset from UTC is
// asked for at most once a second, and again at once when the clock went back; a change of the
// offset (summer time, another zone) shows in the stamps within a second.
#pragma once

#include <atomic>
#include <cstdint>

namespace ks {

// 100 ns units, as Windows' FILETIME counts from 1601.
constexpr int64_t kTicksPerSecond = 10000000;

class LocalTimeOfDay {
public:
  // The stamp of a line at UTC time `utc` (ticks): milliseconds of the local day, as
  // log_stamp_ms gives them. `ask_offset(utc)` gives the local time minus UTC (ticks) and is
  // called only when the offset kept is older than a second. Any thread, never waits.
  template <class AskOffset>
  uint32_t stamp_ms(int64_t utc, AskOffset&& ask_offset) {
    const int64_t second = utc / kTicksPerSecond;
    uint64_t kept = kept_.load(std::memory_order_acquire);
    int64_t offset_seconds;
    if (kept != 0 && int64_t(kept >> kOffsetBits) == second) {
      offset_seconds = int64_t(kept & kOffsetMask) - kOffsetZero;
    } else {
      offset_seconds = ask_offset(utc) / kTicksPerSecond;
      if (offset_seconds < -kOffsetZero || offset_seconds >= kOffsetZero) offset_seconds = 0;
      kept_.store((uint64_t(second) << kOffsetBits) | uint64_t(offset_seconds + kOffsetZero),
                  std::memory_order_release);
    }
    const int64_t local_ms = utc / (kTicksPerSecond / 1000) + offset_seconds * 1000;
    const int64_t day_ms = 86400000;
    return uint32_t(((local_ms % day_ms) + day_ms) % day_ms);
  }

private:
  // The second the offset was asked in (high bits) and the offset in seconds, biased so that it
  // is never negative; 0: never asked. One word, so a reader never sees a second of one answer
  // with the offset of another.
  static constexpr int kOffsetBits = 20;
  static constexpr int64_t kOffsetZero = int64_t(1) << (kOffsetBits - 1);  // +-145 hours
  static constexpr uint64_t kOffsetMask = (uint64_t(1) << kOffsetBits) - 1;
  std::atomic<uint64_t> kept_{0};
};

}  // namespace ks
