// The record of what the desk owes LV1: one slot per channel and kind (gain, 48 V).
//
// A slot is `none` (the desk holds LV1's latest value, as far as the module knows), `owed` (LV1's
// latest value waits: the desk has not taken it) or `sending` (one thread sends it; a value owed
// meanwhile makes it owed and sending). Dashboard commands never enter it: they go out now or not
// at all. The whole rule:
//
//   from     what happens                                                to
//   none     LV1's write, the desk takes it                              none
//   none     LV1's write not taken: socket full or busy, link down,      owed (the value)
//            identity check, seeding gate
//   none     a session load's value, socket full or busy                 owed (origin module)
//   owed     LV1's write, or a session load's (whatever the desk would   owed (the value replaced:
//            do with it)                                                 never sent past the owed)
//   owed     the deferred writer (or the decision below) takes it        sending
//   sending  the desk takes it; or the writer's checks refuse it for     none (owed if a newer one
//            good (a protected input, no head amp)                       came: the writer is woken)
//   sending  not taken (socket full, link down, identity check)          owed (unless a newer value
//                                                                        or a drop came meanwhile)
//   owed     the link comes back, resync=lv1: sent once, with every      sending
//            other channel's latest value
//   owed     the link comes back, resync=desk: LV1 is told the desk's    none
//            value instead (a session load's value is sent)
//   owed     a seeding sweep reads the channel's first desk value        none (LV1 is told it)
//
// While a lost link waits for the desk-back decision the record is held: the deferred writer
// sends nothing until the watcher has applied the decision, so nothing owed from before the drop
// reaches the desk on another path.
#include "bridge/owed_values.h"

#include <atomic>
#include <bit>

#include "bridge/channel_model.h"
#include "bridge/deferred_writer.h"

namespace ks {

namespace {

// The state word: a generation in the high half (every owe and drop moves it on, so a sender
// can tell whether the slot changed while it sent) and the flags in the low half.
constexpr uint64_t kOwed = 1, kSending = 2, kFlags = 0xFFFFFFFFull;
constexpr uint64_t kGenerationStep = uint64_t(1) << 32;

uint32_t generation_of(uint64_t state) { return uint32_t(state >> 32); }

struct OwedSlot {
  std::atomic<uint64_t> state{0};
  std::atomic<uint64_t> value{0};  // the value's bits
  std::atomic<uint8_t> origin{0};

  void reset() {
    state.store(0);
    value.store(0);
    origin.store(0);
  }
};

OwedSlot g_slots[kChannelCount][2];
std::atomic<bool> g_held{false};

OwedSlot& slot(int channel, OwedKind kind) {
  return g_slots[channel][kind == OwedKind::gain ? 0 : 1];
}

}  // namespace

bool owe_value(int channel, OwedKind kind, double value, OwedOrigin origin) {
  if (!valid_channel(channel)) return false;
  OwedSlot& s = slot(channel, kind);
  // The value before the state: a sender that sees the state change reads this value or a newer
  // one (at worst the same value goes out twice, never an older one last).
  s.origin.store(uint8_t(origin));
  s.value.store(std::bit_cast<uint64_t>(value));
  uint64_t before = s.state.load();
  while (!s.state.compare_exchange_weak(before, (before + kGenerationStep) | kOwed)) {}
  wake_deferred_writer();
  return (before & kFlags) == 0;
}

bool owed_busy(int channel, OwedKind kind) {
  return valid_channel(channel) && (slot(channel, kind).state.load() & kFlags) != 0;
}

bool owed_value(int channel, OwedKind kind, double* value) {
  if (!owed_busy(channel, kind)) return false;
  if (value) *value = std::bit_cast<double>(slot(channel, kind).value.load());
  return true;
}

bool take_owed(int channel, OwedKind kind, OwedTake* out) {
  if (!valid_channel(channel) || !out) return false;
  OwedSlot& s = slot(channel, kind);
  uint64_t state = s.state.load();
  do {
    if ((state & kFlags) != kOwed) return false;  // nothing owed, or another thread sends it
  } while (!s.state.compare_exchange_weak(state, (state & ~kFlags) | kSending));
  out->generation = generation_of(state);
  out->value = std::bit_cast<double>(s.value.load());
  out->origin = OwedOrigin(s.origin.load());
  return true;
}

void settle_owed(int channel, OwedKind kind, const OwedTake& took, bool taken) {
  if (!valid_channel(channel)) return;
  OwedSlot& s = slot(channel, kind);
  uint64_t state = s.state.load();
  uint64_t next;
  do {
    const bool unchanged = generation_of(state) == took.generation;
    next = state & ~kSending;
    if (!taken && unchanged) next |= kOwed;
  } while (!s.state.compare_exchange_weak(state, next));
  // A value owed while this one was sent: the deferred writer may have looked while the slot was
  // busy, and nothing else would wake it for this one.
  if (generation_of(next) != took.generation && (next & kOwed)) wake_deferred_writer();
}

bool drop_owed(int channel, OwedKind kind, const OwedOrigin* only) {
  if (!valid_channel(channel)) return false;
  OwedSlot& s = slot(channel, kind);
  if (only && OwedOrigin(s.origin.load()) != *only) return false;
  uint64_t state = s.state.load();
  do {
    if ((state & kFlags) == 0) return false;
  } while (!s.state.compare_exchange_weak(state, (state + kGenerationStep) & ~kOwed));
  return (state & kOwed) != 0;
}

void hold_owed_values() { g_held.store(true); }

void release_owed_values() {
  if (g_held.exchange(false)) wake_deferred_writer();
}

bool owed_values_held() { return g_held.load(); }

void owed_values_reset() {
  for (auto& ch : g_slots)
    for (OwedSlot& s : ch) s.reset();
  g_held.store(false);
}

}  // namespace ks
