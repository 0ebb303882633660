#include "bridge/value_writer.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bridge/channel_model.h"
#include "bridge/config.h"
#include "bridge/deferred_writer.h"
#include "bridge/desk.h"
#include "bridge/host.h"
#include "bridge/lifecycle.h"
#include "bridge/lv1_call.h"
#include "bridge/patch_reader.h"
#include "bridge/settings.h"
#include "bridge/text.h"
#include "bridge/timebase.h"
#include "bridge/watcher.h"
#include "bridge/watcher_flags.h"
#include "bridge/watcher_mailbox.h"

namespace ks {

namespace {

// A deferred value of one kind and channel: the latest one, and two flags. A value waits to be
// taken; a thread is sending one (one sender at a time, so two never race each other to the
// desk). A deferral meanwhile only replaces the value and sets `waiting` again: the sender takes
// it next, so a newer value is never lost nor sent before an older one (at worst the same value
// goes out twice).
struct DeferredSlot {
  static constexpr uint32_t kWaiting = 1, kSending = 2;
  std::atomic<uint64_t> value{0};
  std::atomic<uint32_t> flags{0};
  std::atomic<bool> from_lv1{false};  // the value is LV1's own (it shows it already)

  // Any thread, never waits. The flags before: 0 when this began a wait.
  uint32_t put(uint64_t v, bool lv1) {
    from_lv1.store(lv1);
    value.store(v);
    return flags.fetch_or(kWaiting);
  }
  // Waiting or being sent: a newer write must not go past it.
  bool busy() const { return flags.load() != 0; }
  // Takes the waiting value for sending; false when none waits or another thread is sending.
  bool take(uint64_t* v) {
    uint32_t f = flags.load();
    do {
      if (f != kWaiting) return false;
    } while (!flags.compare_exchange_weak(f, kSending));
    *v = value.load();
    return true;
  }
  // After a send of what take gave: done, or not taken by the desk (it waits again).
  void settle(bool done) {
    if (!done) flags.fetch_or(kWaiting);
    flags.fetch_and(~kSending);
  }
  // The desk's values win: a waiting value is forgotten. True when one waited.
  bool drop() { return (flags.fetch_and(~kWaiting) & kWaiting) != 0; }
  void reset() {
    value.store(0);
    flags.store(0);
    from_lv1.store(false);
  }
};

// LV1's value that did not reach the desk (a lost link, the identity check): the latest one, in
// one word so that putting one back never overwrites a newer one. No gain that reaches the link
// checks is a NaN, so a NaN pattern says "none".
struct MissedSlot {
  static constexpr uint64_t kNone = 0x7FF8DEADBEEF0001ull;
  std::atomic<uint64_t> value{kNone};

  void put(uint64_t v) { value.store(v); }
  void put_if_none(uint64_t v) {
    uint64_t none = kNone;
    value.compare_exchange_strong(none, v);
  }
  bool take(uint64_t* v) {
    uint64_t x = value.exchange(kNone);
    if (x == kNone) return false;
    *v = x;
    return true;
  }
  void clear() { value.store(kNone); }
  void reset() { clear(); }
};

// The gains the module sent on one channel that the desk has not echoed yet, oldest first: the
// last kRing sends, each packed with its running index into one word so that a reader never
// takes half of an entry, nor an entry overwritten since. Senders (LV1's threads, the deferred
// writer, the watcher) append; only the watcher confirms.
struct SentGains {
  static constexpr uint32_t kRing = 128;
  std::atomic<uint64_t> slots[kRing] = {};
  std::atomic<uint32_t> head{0};       // sends recorded
  std::atomic<uint32_t> confirmed{0};  // sends before this index: echoed, or given up on
  std::atomic<uint32_t> last_tick{0};  // the last send or echo

  void record(double db, Tick now) {
    const uint32_t i = head.fetch_add(1);
    const float f = float(db);
    slots[i % kRing].store((uint64_t(i) << 32) | std::bit_cast<uint32_t>(f));
    last_tick.store(now);
  }
  void reset() {
    for (auto& x : slots) x.store(0);
    head.store(0);
    confirmed.store(0);
    last_tick.store(0);
  }
};

struct ChannelWriteState {
  std::atomic<uint32_t> last_write_tick{0};
  std::atomic<uint8_t> wrote{0};
  std::atomic<uint8_t> seeded{0};
  std::atomic<uint32_t> phantom{0};
  std::atomic<uint64_t> last_gain_bits{0};
  std::atomic<uint32_t> gain_sent{0};
  std::atomic<uint32_t> gain_writes{0};
  std::atomic<uint32_t> phantom_writes{0};
  DeferredSlot deferred_gain;     // the gain's bits
  DeferredSlot deferred_phantom;  // 0 or 1
  MissedSlot missed_gain;         // the gain's bits
  MissedSlot missed_phantom;      // 0 or 1
  SentGains sent_gains;
};

ChannelWriteState g_ch[kChannelCount];
std::atomic<uint32_t> g_replay_running{0};
std::atomic<uint32_t> g_identity_check_pending{0};
std::atomic<StatusBlock*> g_status{nullptr};

const char* on_off(bool on) { return on ? "ON" : "off"; }

// The status block is shared with the tray and written here from LV1's threads as well as the
// watcher: every field goes through one atomic access.
void publish_gain(int ch, double db) {
  if (StatusBlock* b = g_status.load(std::memory_order_acquire))
    __atomic_store(&b->gain_db[ch], &db, __ATOMIC_RELAXED);
}
void publish_phantom(int ch, bool on) {
  if (StatusBlock* b = g_status.load(std::memory_order_acquire))
    __atomic_store_n(&b->phantom[ch], uint8_t(on), __ATOMIC_RELAXED);
}
void count_write() {
  if (StatusBlock* b = g_status.load(std::memory_order_acquire)) {
    __atomic_fetch_add(&b->sent_count, 1u, __ATOMIC_RELAXED);
    __atomic_store_n(&b->last_write_tick, clock_now64(), __ATOMIC_RELAXED);
  }
}

void note_write(int ch, std::atomic<uint32_t> ChannelWriteState::*kind) {
  (g_ch[ch].*kind).fetch_add(1, std::memory_order_relaxed);
  g_ch[ch].last_write_tick.store(clock_now(), std::memory_order_relaxed);
  g_ch[ch].wrote.store(1, std::memory_order_release);
}

// The other watched channels with a head amp fed like ch: from the same head amp (gain) or the same
// input (48 V). They get the write as if the desk had pushed it, so LV1 shows it on their strips
// too; not during the desk-back replay, which writes every channel itself.
template <class F>
void for_each_gang_member(int ch, const ChannelView& v, bool by_head_amp, F&& f) {
  if (g_replay_running.load()) return;
  int watch = watch_count();
  for (int other = 0; other < watch; ++other) {
    if (other == ch) continue;
    ChannelView o = channel_view(other);
    uint32_t mine = by_head_amp ? v.gain_input : v.input;
    uint32_t theirs = by_head_amp ? o.gain_input : o.input;
    if (o.has_head_amp && theirs == mine && iequals(o.bank, v.bank)) f(other);
  }
}

// A deferred value goes out before any newer one of the same kind, so the desk never gets them
// out of order: while one waits, a newer value replaces it instead of being sent past it. The
// deferred writer thread is woken to send it; the state before says whether this began a wait.
bool defer_gain(int ch, double db) {
  const bool began =
      g_ch[ch].deferred_gain.put(std::bit_cast<uint64_t>(db), lv1_writes_own_values()) == 0;
  wake_deferred_writer();
  return began;
}
bool defer_phantom(int ch, bool on) {
  const bool began = g_ch[ch].deferred_phantom.put(on ? 1 : 0, lv1_writes_own_values()) == 0;
  wake_deferred_writer();
  return began;
}

thread_local bool t_sending_deferred = false;   // a send of a deferred value (writer or watcher)
thread_local bool t_deferred_from_lv1 = false;  // ... which LV1 wrote

// LV1's move that the desk could not be sent now; settled once it answers again. Only LV1's:
// a dashboard command answers for itself, and the module's own writes are redone by their owners.
void note_missed(MissedSlot& slot, uint64_t v) {
  if (in_lv1_call()) slot.put(v);
}
// A later value of this kind went out, or is on its way: the missed one is history. Not a
// deferred value being sent: it is older than any move missed after it was deferred.
void supersede_missed(MissedSlot& slot) {
  if (!t_sending_deferred) slot.clear();
}

bool seeding_gate(int ch) {
  return !watcher_flags().seeding_done.load() && !g_ch[ch].seeded.load();
}

int32_t partner_of(const ChannelView& v, char* bank_out, int32_t len, uint32_t* input_out) {
  const DeskDriver* d = desk_driver();
  if (d && d->ha_link_partner) {
    char bank[9] = {};
    int32_t n = 0;
    int32_t r = d->ha_link_partner(v.bank, int32_t(v.input), bank, 8, &n);
    if (r == 1) {
      // A partner the module cannot name is as good as unknown: 48 V must not go on.
      if (n < 1 || !bank[0] || bounded_len(bank, 8) > 7) return -1;
      copy_text(bank_out, size_t(len), bank);
      *input_out = uint32_t(n);
      return 1;
    }
    return r == 0 ? 0 : -1;
  }
  int64_t partner;
  switch (v.link_mode) {
    case kStereoLower:
    case kMidSideLower: partner = int64_t(v.input) + 1; break;
    case kStereoUpper:
    case kMidSideUpper: partner = int64_t(v.input) - 1; break;
    default: return 0;
  }
  if (partner <= 0) return 0;
  copy_text(bank_out, size_t(len), v.bank);
  *input_out = uint32_t(partner);
  return 1;
}

}  // namespace

WriteOutcome bridge_set_gain(int32_t channel, double db) {
  if (!valid_channel(channel)) {
    log_detail("SET gain ch=%d %.1f dB  [no such channel - not sent]", int(channel), db);
    return WriteOutcome::refused;
  }
  if (!std::isfinite(db)) {
    log_info("SET gain ch=%d %f dB  [not a gain - not sent]", int(channel), db);
    return WriteOutcome::refused;
  }
  const int ch = channel;
  // One consistent record for every decision and for the send.
  const bool patch_read = patch_is_read();
  const ChannelView v = channel_view(ch);
  if (patch_read && !v.has_head_amp) return WriteOutcome::refused;
  if (seeding_gate(ch)) {
    log_info("SET gain ch=%d %.1f dB  [desk value not read yet - LV1 is still starting, not sent]",
             ch, db);
    return WriteOutcome::gated;
  }
  g_ch[ch].seeded.store(1);
  if (!desk_chosen()) {
    log_info("SET gain ch=%d %.1f dB  [no desk yet - not sent]", ch, db);
    framework_start();
    return WriteOutcome::gated;
  }
  if (!desk_link_alive()) {
    log_info("SET gain ch=%d %.1f dB  [desk link is down - not sent]", ch, db);
    note_missed(g_ch[ch].missed_gain, std::bit_cast<uint64_t>(db));
    return WriteOutcome::link_down;
  }
  if (identity_check_pending()) {
    log_info(
        "SET gain ch=%d %.1f dB  [checking which console answers after the reconnect - not sent]",
        ch, db);
    note_missed(g_ch[ch].missed_gain, std::bit_cast<uint64_t>(db));
    return WriteOutcome::gated;
  }
  if (!patch_read) {
    log_info("SET gain ch=%d %.1f dB  [desk patch not read yet - not sent]", ch, db);
    return WriteOutcome::gated;
  }
  // A dashboard write goes out now or not at all: never past LV1's value still waiting, never
  // kept for later (its answer would not be true).
  const bool now_only = in_dashboard_call();
  const bool behind_deferred = !t_sending_deferred && g_ch[ch].deferred_gain.busy();
  if (behind_deferred && now_only) {
    log_info("SET gain ch=%d %.1f dB  [LV1's own value is still on its way to the desk - not sent]",
             ch, db);
    return WriteOutcome::behind_lv1;
  }
  note_write(ch, &ChannelWriteState::gain_writes);
  const DeskDriver* d = desk_driver();
  if (!d || !d->send_gain) {
    log_info("SET gain ch=%d %.1f dB  [the desk driver could not send it to %s %u]", ch, db, v.bank,
             unsigned(v.gain_input));
    return WriteOutcome::send_failed;
  }
  if (behind_deferred || !d->send_gain(v.bank, int32_t(v.gain_input), db)) {
    // The desk cannot take it now (its socket is full or busy): LV1's thread does not wait. The
    // deferred writer sends the latest value as soon as the desk takes it; the status block
    // shows it meanwhile, and the strips ganged with it get it once it is sent.
    if (t_sending_deferred) return WriteOutcome::deferred;
    if (now_only) {
      log_info("SET gain ch=%d %.1f dB  [the desk did not take it - not sent]", ch, db);
      return WriteOutcome::send_failed;
    }
    supersede_missed(g_ch[ch].missed_gain);
    if (defer_gain(ch, db))
      log_info(
          "SET gain ch=%d %.1f dB  [the desk is not taking writes at once - deferred, sent as soon as it does]",
          ch, db);
    else
      log_detail("SET gain ch=%d %.1f dB  [deferred, replaces the value still waiting]", ch, db);
    publish_gain(ch, step_and_clamp(db, channel_gain_range(ch)));
    return WriteOutcome::deferred;
  }
  supersede_missed(g_ch[ch].missed_gain);
  // LV1's own values only: it shows them already, so the desk's echo of one is no news for it. The
  // echo of a value the module chose (a session recall, a dashboard step) is how LV1 learns it.
  if (t_sending_deferred ? t_deferred_from_lv1 : lv1_writes_own_values())
    g_ch[ch].sent_gains.record(db, clock_now());
  publish_gain(ch, step_and_clamp(db, channel_gain_range(ch)));
  g_ch[ch].last_gain_bits.store(std::bit_cast<uint64_t>(db));
  g_ch[ch].gain_sent.store(1, std::memory_order_release);
  count_write();
  log_detail("[bridge] %s %u gain %.1f dB", v.bank, unsigned(v.gain_input), db);

  for_each_gang_member(ch, v, true, [db](int other) { mailbox_put_gain(other, db); });
  return WriteOutcome::sent;
}

WriteOutcome bridge_set_phantom(int32_t channel, bool on) {
  if (!valid_channel(channel)) {
    log_detail("[48V] ch=%d %d not sent: no such channel", int(channel), on ? 1 : 0);
    return WriteOutcome::refused;
  }
  const int ch = channel;
  const bool patch_read = patch_is_read();
  const ChannelView v = channel_view(ch);
  if (patch_read && !v.has_head_amp) return WriteOutcome::refused;
  if (seeding_gate(ch)) {
    log_info("[48V] ch=%d %d not sent: desk value not read yet - LV1 is still starting", ch,
             on ? 1 : 0);
    return WriteOutcome::gated;
  }
  g_ch[ch].seeded.store(1);
  if (!patch_read) {
    log_info(
        "[48V] REFUSED ch=%d: the desk patch has not been read yet, so which input this is cannot be known",
        ch);
    return WriteOutcome::gated;
  }
  if (on && protect_list_count() > 0) {
    const char* refusal = nullptr;
    char pbank[8] = {};
    uint32_t pinput = 0;
    int32_t partner = 0;
    if (protect_list_contains(v.bank, v.input)) {
      log_info("[48V] REFUSED ch=%d -> %s %u: input is protected in kestrune.cfg", ch, v.bank,
               unsigned(v.input));
      refusal = "protected";
    } else if ((partner = partner_of(v, pbank, sizeof pbank, &pinput)) < 0) {
      log_info(
          "[48V] REFUSED ch=%d -> %s %u: whether the desk links its 48V to another input is not known yet",
          ch, v.bank, unsigned(v.input));
      refusal = "partner unknown";
    } else if (partner == 1 && protect_list_contains(pbank, pinput)) {
      log_info(
          "[48V] REFUSED ch=%d -> %s %u: the desk switches %s %u's 48V with it, and that input is protected in "
          "kestrune.cfg",
          ch, v.bank, unsigned(v.input), pbank, unsigned(pinput));
      refusal = "partner protected";
    }
    if (refusal) {
      load_phantom_flag(ch);
      return WriteOutcome::refused;
    }
  }
  if (!desk_chosen()) {
    log_info("SET 48V ch=%d %d  [no desk yet - not sent]", ch, on ? 1 : 0);
    framework_start();
    return WriteOutcome::gated;
  }
  if (!desk_link_alive()) {
    log_info("[48V] ch=%d -> %s: desk link is down - not sent", ch, on_off(on));
    note_missed(g_ch[ch].missed_phantom, on ? 1 : 0);
    return WriteOutcome::link_down;
  }
  if (identity_check_pending()) {
    log_info("[48V] ch=%d -> %s: checking which console answers after the reconnect - not sent", ch,
             on_off(on));
    note_missed(g_ch[ch].missed_phantom, on ? 1 : 0);
    return WriteOutcome::gated;
  }
  const bool now_only = in_dashboard_call();
  const bool behind_deferred = !t_sending_deferred && g_ch[ch].deferred_phantom.busy();
  if (behind_deferred && now_only) {
    log_info(
        "[48V] ch=%d -> %s %u = %s: LV1's own value is still on its way to the desk - not sent", ch,
        v.bank, unsigned(v.input), on_off(on));
    return WriteOutcome::behind_lv1;
  }
  note_write(ch, &ChannelWriteState::phantom_writes);
  const DeskDriver* d = desk_driver();
  if (!d || !d->send_phantom) {
    log_info("[48V] ch=%d -> %s %u = %s: the desk driver could not send it", ch, v.bank,
             unsigned(v.input), on_off(on));
    return WriteOutcome::send_failed;
  }
  if (behind_deferred || !d->send_phantom(v.bank, int32_t(v.input), on ? 1 : 0)) {
    if (t_sending_deferred) return WriteOutcome::deferred;
    if (now_only) {
      log_info("[48V] ch=%d -> %s %u = %s: the desk did not take it - not sent", ch, v.bank,
               unsigned(v.input), on_off(on));
      return WriteOutcome::send_failed;
    }
    supersede_missed(g_ch[ch].missed_phantom);
    if (defer_phantom(ch, on))
      log_info(
          "[48V] ch=%d -> %s %u = %s: the desk is not taking writes at once - deferred, sent as soon as it does",
          ch, v.bank, unsigned(v.input), on_off(on));
    else
      log_detail("[48V] ch=%d -> %s %u = %s: deferred, replaces the value still waiting", ch,
                 v.bank, unsigned(v.input), on_off(on));
    publish_phantom(ch, on);
    g_ch[ch].phantom.store(on ? 1 : 0);
    return WriteOutcome::deferred;
  }
  supersede_missed(g_ch[ch].missed_phantom);
  publish_phantom(ch, on);
  g_ch[ch].phantom.store(on ? 1 : 0);
  count_write();
  log_info("[48V] ch=%d -> %s %u = %s", ch, v.bank, unsigned(v.input), on_off(on));

  for_each_gang_member(ch, v, false, [on](int other) { mailbox_put_phantom(other, on); });
  return WriteOutcome::sent;
}

int32_t phantom_partner(int32_t channel, char* bank_out, int32_t len, uint32_t* input_out) {
  if (!valid_channel(channel) || !bank_out || len <= 0 || !input_out) return 0;
  return partner_of(channel_view(channel), bank_out, len, input_out);
}

void load_phantom_flag(int32_t channel) {
  if (!valid_channel(channel)) return;
  StatusBlock* b = g_status.load(std::memory_order_acquire);
  uint8_t on = b ? __atomic_load_n(&b->phantom[channel], __ATOMIC_RELAXED) : 0;
  g_ch[channel].phantom.store(on ? 1 : 0);
}

OwnWrite own_write(int channel) {
  OwnWrite w;
  if (!valid_channel(channel)) return w;
  w.ever = g_ch[channel].wrote.load(std::memory_order_acquire) != 0;
  w.tick = g_ch[channel].last_write_tick.load(std::memory_order_relaxed);
  w.gain_writes = g_ch[channel].gain_writes.load(std::memory_order_relaxed);
  w.phantom_writes = g_ch[channel].phantom_writes.load(std::memory_order_relaxed);
  return w;
}

bool is_seeded(int channel) { return valid_channel(channel) && g_ch[channel].seeded.load(); }
void mark_seeded(int channel) {
  if (valid_channel(channel)) g_ch[channel].seeded.store(1);
}
void clear_seeded(int channel) {
  if (valid_channel(channel)) g_ch[channel].seeded.store(0);
}
bool module_phantom(int channel) { return valid_channel(channel) && g_ch[channel].phantom.load(); }

bool last_gain_sent(int channel, double* db) {
  if (!valid_channel(channel) || !g_ch[channel].gain_sent.load(std::memory_order_acquire))
    return false;
  if (db) *db = std::bit_cast<double>(g_ch[channel].last_gain_bits.load());
  return true;
}

namespace {

// One deferred value of one kind: taken for sending, then settled by the outcome. A value LV1
// deferred while it was being sent waits for the next look (its deferral woke the writer again).
// The outcome of the send, or gated when nothing was taken for sending.
template <class Send>
WriteOutcome send_one_deferred(DeferredSlot& slot, Send&& send) {
  uint64_t v;
  if (!slot.take(&v)) return WriteOutcome::gated;
  t_sending_deferred = true;
  t_deferred_from_lv1 = slot.from_lv1.load();
  WriteOutcome o = send(v);
  t_sending_deferred = false;
  // Not taken yet (a full socket, a lost link): it waits. Sent, or given up by the writer's own
  // checks (logged there; resync reconciles it): done.
  slot.settle(
      !(o == WriteOutcome::deferred || o == WriteOutcome::gated || o == WriteOutcome::link_down));
  return o;
}

}  // namespace

int send_deferred_writes(bool* desk_full) {
  int sent = 0;
  if (desk_full) *desk_full = false;
  // Only when a write could go out at all: the writer's own gates would only log each time. Not
  // while the desk's values are held either: the desk-back decision may drop these.
  if (!patch_is_read() || identity_check_pending() || !desk_chosen() || !desk_link_alive() ||
      desk_values_held())
    return 0;
  for (int ch = 0; ch < kChannelCount; ++ch) {
    ChannelWriteState& c = g_ch[ch];
    WriteOutcome o = send_one_deferred(c.deferred_gain, [ch](uint64_t v) {
      const double db = std::bit_cast<double>(v);
      WriteOutcome o = bridge_set_gain(ch, db);
      if (o == WriteOutcome::sent)
        log_info("SET gain ch=%d %.1f dB  [deferred value sent]", ch, db);
      return o;
    });
    if (o == WriteOutcome::sent) ++sent;
    if (o != WriteOutcome::deferred)
      o = send_one_deferred(c.deferred_phantom, [ch](uint64_t v) {
        WriteOutcome o = bridge_set_phantom(ch, v != 0);
        if (o == WriteOutcome::sent)
          log_info("[48V] ch=%d -> %s: deferred value sent", ch, on_off(v != 0));
        return o;
      });
    if (o == WriteOutcome::sent) ++sent;
    // The desk took nothing within the send's time: the rest would wait as long, each. They
    // stay for the next look.
    if (o == WriteOutcome::deferred) {
      if (desk_full) *desk_full = true;
      break;
    }
  }
  return sent;
}

int drop_deferred_writes() {
  int dropped = 0;
  for (ChannelWriteState& c : g_ch) {
    if (c.deferred_gain.drop()) ++dropped;
    if (c.deferred_phantom.drop()) ++dropped;
  }
  return dropped;
}

bool gain_deferred(int channel, double* db) {
  if (!valid_channel(channel) || !g_ch[channel].deferred_gain.busy()) return false;
  if (db) *db = std::bit_cast<double>(g_ch[channel].deferred_gain.value.load());
  return true;
}

bool phantom_deferred(int channel, bool* on) {
  if (!valid_channel(channel) || !g_ch[channel].deferred_phantom.busy()) return false;
  if (on) *on = g_ch[channel].deferred_phantom.value.load() != 0;
  return true;
}

bool take_missed_gain(int channel, double* db) {
  uint64_t v;
  if (!valid_channel(channel) || !g_ch[channel].missed_gain.take(&v)) return false;
  if (db) *db = std::bit_cast<double>(v);
  return true;
}
bool take_missed_phantom(int channel, bool* on) {
  uint64_t v;
  if (!valid_channel(channel) || !g_ch[channel].missed_phantom.take(&v)) return false;
  if (on) *on = v != 0;
  return true;
}
void keep_missed_gain(int channel, double db) {
  if (valid_channel(channel)) g_ch[channel].missed_gain.put_if_none(std::bit_cast<uint64_t>(db));
}
void keep_missed_phantom(int channel, bool on) {
  if (valid_channel(channel)) g_ch[channel].missed_phantom.put_if_none(on ? 1 : 0);
}
void forget_missed_writes() {
  for (ChannelWriteState& c : g_ch) {
    c.missed_gain.clear();
    c.missed_phantom.clear();
  }
}

OwnEcho confirm_own_gain(int channel, double db, Tick now) {
  if (!valid_channel(channel) || !std::isfinite(db)) return OwnEcho::none;
  SentGains& g = g_ch[channel].sent_gains;
  const uint32_t h = g.head.load();
  const uint32_t c = g.confirmed.load();
  if (c == h) return OwnEcho::none;
  if (ticks_elapsed(now, g.last_tick.load()) > kOwnEchoForgetMs) {
    // Neither sent nor echoed for that long: a desk that does not echo, or a connection that
    // lost them. Values it had not confirmed are no longer the module's to claim.
    g.confirmed.store(h);
    return OwnEcho::none;
  }
  // The desk steps and clamps what it takes; an echo carries its value as the desk holds it.
  const GainRange range = channel_gain_range(channel);
  const bool overrun = h - c > SentGains::kRing;
  for (uint32_t i = overrun ? h - SentGains::kRing : c; i != h; ++i) {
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
  // More sends waited than the ring keeps: the oldest ones' echoes cannot be told apart here, and
  // a move at the desk before them would be overwritten by the writes still queued anyway.
  return overrun ? OwnEcho::earlier : OwnEcho::none;
}

void set_replay_running(bool on) { g_replay_running.store(on ? 1 : 0); }
void set_identity_check_pending(bool on) { g_identity_check_pending.store(on ? 1 : 0); }
bool identity_check_pending() { return g_identity_check_pending.load() != 0; }

void set_status_view(StatusBlock* block) { g_status.store(block, std::memory_order_release); }

void value_writer_reset() {
  for (auto& c : g_ch) {
    c.last_write_tick.store(0);
    c.wrote.store(0);
    c.seeded.store(0);
    c.phantom.store(0);
    c.last_gain_bits.store(0);
    c.gain_sent.store(0);
    c.gain_writes.store(0);
    c.phantom_writes.store(0);
    c.deferred_gain.reset();
    c.deferred_phantom.reset();
    c.missed_gain.reset();
    c.missed_phantom.reset();
    c.sent_gains.reset();
  }
  g_replay_running.store(0);
  g_identity_check_pending.store(0);
}

}  // namespace ks

// ---- Stereo links ----

namespace ks {

namespace {

ControlResult reply_with(char* reply, int32_t size, ControlResult result, const char* fmt, ...)
    KS_PRINTF(4, 5);
ControlResult reply_with(char* reply, int32_t size, ControlResult result, const char* fmt, ...) {
  if (reply && size > 0) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(reply, size_t(size), fmt, ap);
    va_end(ap);
  }
  return result;
}

// The LV1 channel (watched) whose source is bank/input, with or without a head amp; -1 none.
int channel_fed_from(const char* bank, uint32_t input) {
  int watch = watch_count();
  for (int ch = 0; ch < watch; ++ch) {
    ChannelRecord r = channel_record(ch);
    if (r.input == input && iequals(r.bank, bank)) return ch;
  }
  return -1;
}

}  // namespace

ControlResult set_stereo_link(int32_t channel, uint32_t op, uint32_t arg, double value, char* reply,
                              int32_t reply_size) {
  if (reply && reply_size > 0) reply[0] = '\0';
  if (!valid_channel(channel))
    return reply_with(reply, reply_size, ControlResult::Refused, "bad channel");
  if (op < 1 || op > 3)
    return reply_with(reply, reply_size, ControlResult::Refused, "unknown control op");
  if (!patch_is_read())
    return reply_with(reply, reply_size, ControlResult::Refused,
                      "the desk patch has not been read yet");
  if (!desk_link_alive())
    return reply_with(reply, reply_size, ControlResult::DeskNotAnswering, "the desk link is down");
  const DeskDriver* d = desk_driver();
  if (!d || !(d->caps & CAP_STEREO_LINK))
    return reply_with(reply, reply_size, ControlResult::Refused,
                      "this console links stereo on its own channels - set it on the desk");
  const ChannelView v = channel_view(channel);
  if (v.input < 1)
    return reply_with(reply, reply_size, ControlResult::Refused,
                      "this channel has no input to link");
  const uint32_t lower = (v.input % 2 == 1) ? v.input : v.input - 1;
  const uint32_t upper = lower + 1;
  const bool linking = op == 1 || op == 3;
  const char* mode = op == 3 ? "M/S" : (op == 1 ? "ST" : "M");

  if (linking && v.has_head_amp) {
    const uint32_t legs[2] = {lower, upper};
    bool on[2] = {false, false};
    for (int i = 0; i < 2; ++i) {
      uint8_t ph = 0;
      // A leg whose 48 V cannot be read counts as on: linking must never spread 48 V unseen.
      on[i] = !(d->read_phantom && d->read_phantom(v.bank, int32_t(legs[i]), &ph)) || ph != 0;
    }
    if (arg == 1) {
      for (int i = 0; i < 2; ++i) {
        if (!on[i]) continue;
        int fed = channel_for_input(v.bank, legs[i]);
        WriteOutcome o = fed >= 0
                             ? bridge_set_phantom(fed, false)
                             : ((d->send_phantom && d->send_phantom(v.bank, int32_t(legs[i]), 0))
                                    ? WriteOutcome::sent
                                    : WriteOutcome::send_failed);
        if (o != WriteOutcome::sent)
          return reply_with(reply, reply_size,
                            o == WriteOutcome::link_down ? ControlResult::DeskNotAnswering
                                                         : ControlResult::Refused,
                            "could not switch 48V off at %s %u - not linked", v.bank,
                            unsigned(legs[i]));
        log_info("[stereo] 48V off at %s %u before link", v.bank, unsigned(legs[i]));
      }
    } else if (protect_list_count() > 0 && (on[0] || on[1])) {
      int protected_leg = protect_list_contains(v.bank, lower)
                              ? 0
                              : (protect_list_contains(v.bank, upper) ? 1 : -1);
      if (protected_leg >= 0) {
        log_info("[stereo] REFUSED link ch=%d %s %u/%u: 48V on with a protected leg", int(channel),
                 v.bank, unsigned(lower), unsigned(upper));
        return reply_with(reply, reply_size, ControlResult::Refused,
                          "won't link: 48V is on and %s %u is a protected ribbon input", v.bank,
                          unsigned(legs[protected_leg]));
      }
    }
  }

  if (!d->send_mode || !d->send_mode(v.bank, int32_t(lower), mode)) {
    log_info("[stereo] ch=%d %s %u/%u -> %s: the desk driver could not send it", int(channel),
             v.bank, unsigned(lower), unsigned(upper), mode);
    return reply_with(reply, reply_size,
                      desk_link_alive() ? ControlResult::Refused : ControlResult::DeskNotAnswering,
                      "the desk refused the link change");
  }
  log_info("[stereo] ch=%d %s %u/%u -> %s (arg=%u)", int(channel), v.bank, unsigned(lower),
           unsigned(upper), mode, unsigned(arg));

  if (op == 2 && arg == 3 && v.has_head_amp && std::isfinite(value) && value > -200.0) {
    if (d->send_gain && d->send_gain(v.bank, int32_t(upper), value)) {
      int fed = channel_fed_from(v.bank, upper);
      if (fed >= 0) {
        publish_gain(fed, value);
        mark_seeded(fed);
      }
      log_info("[stereo] unlink gain handover: %s %u = %.1f dB", v.bank, unsigned(upper), value);
    }
  }
  count_write();

  const uint32_t target = op == 3 ? kMidSideLower : (op == 1 ? kStereoLower : kMono);
  bool confirmed = false;
  int lower_ch = -1;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (wait_stop(50)) break;
    lower_ch = channel_fed_from(v.bank, lower);
    int upper_ch = channel_fed_from(v.bank, upper);
    if (lower_ch >= 0) patch_read_mode_one(lower_ch);
    if (upper_ch >= 0) patch_read_mode_one(upper_ch);
    if (lower_ch < 0 || channel_record(lower_ch).link_mode == target) {
      confirmed = true;
      break;
    }
  }
  gangs_rebuild();
  if (!confirmed) {
    log_info("[stereo] ch=%d %s %u/%u -> %s: the desk did not confirm it", int(channel), v.bank,
             unsigned(lower), unsigned(upper), mode);
    return reply_with(reply, reply_size, ControlResult::Refused,
                      "the desk did not confirm the stereo link");
  }
  return ControlResult::Done;
}

}  // namespace ks
