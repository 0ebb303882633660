#include "bridge/own_echoes.h"

#include <atomic>
#include <bit>
#include <cmath>

#include "bridge/channel_model.h"
#include "bridge/desk.h"

namespace ks {

namespace {

bool desk_echoes_own_writes() {
  const DeskDriver* d = desk_driver();
  return d && (d->caps & CAP_ECHOES_OWN_WRITES) != 0;
}

// The gains sent on one channel that the desk has not echoed yet, oldest first: the last kRing
// sends, each packed with its running index into one word so that a reader never takes half of an
// entry, nor an entry overwritten since. Senders (LV1's threads, the deferred writer, the
// watcher) append; only the watcher confirms. Sends beyond the ring are forgotten oldest first:
// their echoes are not claimed.
struct SentGains {
  static constexpr uint32_t kRing = 512;
  std::atomic<uint64_t> slots[kRing] = {};
  std::atomic<uint32_t> head{0};       // sends recorded
  std::atomic<uint32_t> confirmed{0};  // sends before this index: echoed, or given up on
  std::atomic<uint32_t> last_tick{0};  // the last send or echo

  void reset() {
    for (auto& x : slots) x.store(0);
    head.store(0);
    confirmed.store(0);
    last_tick.store(0);
  }
};

SentGains g_sent[kChannelCount];

}  // namespace

void note_own_gain_sent(int channel, double db, Tick now) {
  if (!valid_channel(channel) || !desk_echoes_own_writes()) return;
  SentGains& g = g_sent[channel];
  const uint32_t i = g.head.fetch_add(1);
  const float f = float(db);
  g.slots[i % SentGains::kRing].store((uint64_t(i) << 32) | std::bit_cast<uint32_t>(f));
  g.last_tick.store(now);
}

OwnEcho confirm_own_gain(int channel, double db, Tick now) {
  if (!valid_channel(channel) || !std::isfinite(db) || !desk_echoes_own_writes())
    return OwnEcho::none;
  SentGains& g = g_sent[channel];
  const uint32_t h = g.head.load();
  uint32_t c = g.confirmed.load();
  if (c == h) return OwnEcho::none;
  if (ticks_elapsed(now, g.last_tick.load()) > kOwnEchoWaitMs) {
    g.confirmed.store(h);
    return OwnEcho::none;
  }
  if (h - c > SentGains::kRing) c = h - SentGains::kRing;
  // The desk steps and clamps what it takes; an echo carries its value as the desk holds it.
  const GainRange range = channel_gain_range(channel);
  for (uint32_t i = c; i != h; ++i) {
    const uint64_t v = g.slots[i % SentGains::kRing].load();
    if (uint32_t(v >> 32) != i) continue;  // not written yet, or overwritten meanwhile
    const double sent = double(std::bit_cast<float>(uint32_t(v)));
    const bool as_sent = std::fabs(db - sent) < kOwnEchoMatchDb;
    if (!as_sent && std::fabs(db - step_and_clamp(sent, range)) >= kOwnEchoMatchDb) continue;
    // The desk takes writes in the order they were sent: this one and all before it are in.
    g.confirmed.store(i + 1);
    g.last_tick.store(now);
    if (i + 1 != h) return OwnEcho::earlier;
    return as_sent ? OwnEcho::last : OwnEcho::last_changed;
  }
  return OwnEcho::none;
}

void own_echoes_reset() {
  for (SentGains& g : g_sent) g.reset();
}

}  // namespace ks
