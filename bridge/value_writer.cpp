#include "bridge/value_writer.h"

#include <atomic>
#include <bit>
#include <cmath>

#include "bridge/channel_model.h"
#include "bridge/config.h"
#include "bridge/desk.h"
#include "bridge/host.h"
#include "bridge/lifecycle.h"
#include "bridge/lv1_call.h"
#include "bridge/own_echoes.h"
#include "bridge/patch_reader.h"
#include "bridge/settings.h"
#include "bridge/text.h"
#include "bridge/timebase.h"
#include "bridge/watcher_flags.h"
#include "bridge/watcher_mailbox.h"

namespace ks {

namespace {

struct ChannelWriteState {
  std::atomic<uint32_t> last_write_tick{0};
  std::atomic<uint8_t> wrote{0};
  std::atomic<uint8_t> seeded{0};
  std::atomic<uint32_t> phantom{0};
  std::atomic<uint64_t> last_gain_bits{0};
  std::atomic<uint32_t> gain_sent{0};
  std::atomic<uint32_t> gain_writes{0};
  std::atomic<uint32_t> phantom_writes{0};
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

// The owed value this thread is sending (send_owed), if any: the writer sends it as its slot's one
// sender and leaves the record to the settle that follows.
struct OwedSend {
  int channel;
  OwedKind kind;
  OwedOrigin origin;
};
thread_local const OwedSend* t_owed_send = nullptr;

// Who writes, as the record sees it.
struct Writer {
  bool sends_owed;  // the owed value of this slot, taken for sending
  bool dashboard;   // a dashboard command: now or not at all, never owed
  OwedOrigin origin;
};

Writer writer_of(int ch, OwedKind kind) {
  const OwedSend* s = t_owed_send;
  if (s && s->channel == ch && s->kind == kind) return {true, false, s->origin};
  if (in_dashboard_call()) return {false, true, OwedOrigin::module};
  return {false, false, lv1_writes_own_values() ? OwedOrigin::lv1 : OwedOrigin::module};
}

// A write the desk did not take, kept in the record when it is LV1's own value (or, when the
// desk's socket could not take it at once, a value the module chose: a session load's). The
// owed value being sent stays to its settle; a dashboard command's is never kept. True when this
// began a wait.
enum class NotTaken : uint8_t { gate, socket };
bool keep_owed(const Writer& w, int ch, OwedKind kind, double value, NotTaken why) {
  if (w.sends_owed || w.dashboard) return false;
  if (why == NotTaken::gate && w.origin != OwedOrigin::lv1) return false;
  return owe_value(ch, kind, value, w.origin);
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
  const Writer w = writer_of(ch, OwedKind::gain);
  // One consistent record for every decision and for the send.
  const bool patch_read = patch_is_read();
  const ChannelView v = channel_view(ch);
  if (patch_read && !v.has_head_amp) return WriteOutcome::refused;
  if (seeding_gate(ch)) {
    log_info("SET gain ch=%d %.1f dB  [desk value not read yet - LV1 is still starting, not sent]",
             ch, db);
    keep_owed(w, ch, OwedKind::gain, db, NotTaken::gate);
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
    keep_owed(w, ch, OwedKind::gain, db, NotTaken::gate);
    return WriteOutcome::link_down;
  }
  if (identity_check_pending()) {
    log_info(
        "SET gain ch=%d %.1f dB  [checking which console answers after the reconnect - not sent]",
        ch, db);
    keep_owed(w, ch, OwedKind::gain, db, NotTaken::gate);
    return WriteOutcome::gated;
  }
  if (!patch_read) {
    log_info("SET gain ch=%d %.1f dB  [desk patch not read yet - not sent]", ch, db);
    return WriteOutcome::gated;
  }
  // While a value of this channel is owed, a newer one takes its place instead of going out past
  // it. A dashboard write goes out now or not at all: never past LV1's owed value, never kept
  // for later (its answer would not be true).
  const bool behind_owed = !w.sends_owed && owed_busy(ch, OwedKind::gain);
  if (behind_owed && w.dashboard) {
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
  if (behind_owed || !d->send_gain(v.bank, int32_t(v.gain_input), db)) {
    // The desk cannot take it now (its socket is full or busy): LV1's thread does not wait. The
    // deferred writer sends the latest value as soon as the desk takes it; the status block
    // shows it meanwhile, and the strips ganged with it get it once it is sent.
    if (w.sends_owed) return WriteOutcome::deferred;
    if (w.dashboard) {
      log_info("SET gain ch=%d %.1f dB  [the desk did not take it - not sent]", ch, db);
      return WriteOutcome::send_failed;
    }
    if (keep_owed(w, ch, OwedKind::gain, db, NotTaken::socket))
      log_info(
          "SET gain ch=%d %.1f dB  [the desk is not taking writes at once - deferred, sent as soon as it does]",
          ch, db);
    else
      log_detail("SET gain ch=%d %.1f dB  [deferred, replaces the value still waiting]", ch, db);
    publish_gain(ch, step_and_clamp(db, channel_gain_range(ch)));
    return WriteOutcome::deferred;
  }
  // LV1's own values only: it shows them already, so the desk's echo of one is no news for it. The
  // echo of a value the module chose (a session recall, a dashboard step) is how LV1 learns it.
  if (!w.dashboard && w.origin == OwedOrigin::lv1) note_own_gain_sent(ch, db, clock_now());
  publish_gain(ch, step_and_clamp(db, channel_gain_range(ch)));
  g_ch[ch].last_gain_bits.store(std::bit_cast<uint64_t>(db));
  g_ch[ch].gain_sent.store(1, std::memory_order_release);
  count_desk_write();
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
  const Writer w = writer_of(ch, OwedKind::phantom);
  const double value = on ? 1 : 0;
  const bool patch_read = patch_is_read();
  const ChannelView v = channel_view(ch);
  if (patch_read && !v.has_head_amp) return WriteOutcome::refused;
  if (seeding_gate(ch)) {
    log_info("[48V] ch=%d %d not sent: desk value not read yet - LV1 is still starting", ch,
             on ? 1 : 0);
    keep_owed(w, ch, OwedKind::phantom, value, NotTaken::gate);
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
    keep_owed(w, ch, OwedKind::phantom, value, NotTaken::gate);
    return WriteOutcome::link_down;
  }
  if (identity_check_pending()) {
    log_info("[48V] ch=%d -> %s: checking which console answers after the reconnect - not sent", ch,
             on_off(on));
    keep_owed(w, ch, OwedKind::phantom, value, NotTaken::gate);
    return WriteOutcome::gated;
  }
  const bool behind_owed = !w.sends_owed && owed_busy(ch, OwedKind::phantom);
  if (behind_owed && w.dashboard) {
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
  if (behind_owed || !d->send_phantom(v.bank, int32_t(v.input), on ? 1 : 0)) {
    if (w.sends_owed) return WriteOutcome::deferred;
    if (w.dashboard) {
      log_info("[48V] ch=%d -> %s %u = %s: the desk did not take it - not sent", ch, v.bank,
               unsigned(v.input), on_off(on));
      return WriteOutcome::send_failed;
    }
    if (keep_owed(w, ch, OwedKind::phantom, value, NotTaken::socket))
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
  publish_phantom(ch, on);
  g_ch[ch].phantom.store(on ? 1 : 0);
  count_desk_write();
  log_info("[48V] ch=%d -> %s %u = %s", ch, v.bank, unsigned(v.input), on_off(on));

  for_each_gang_member(ch, v, false, [on](int other) { mailbox_put_phantom(other, on); });
  return WriteOutcome::sent;
}

bool send_owed(int channel, OwedKind kind, WriteOutcome* outcome, double* value) {
  // A channel the desk has not given a value yet: what LV1 wrote while it started waits for the
  // seeding sweep, whose first desk value settles it.
  if (!valid_channel(channel) || !is_seeded(channel)) return false;
  OwedTake took;
  if (!take_owed(channel, kind, &took)) return false;
  const OwedSend sending{channel, kind, took.origin};
  const OwedSend* outer = t_owed_send;
  t_owed_send = &sending;
  const WriteOutcome o = kind == OwedKind::gain ? bridge_set_gain(channel, took.value)
                                                : bridge_set_phantom(channel, took.value != 0);
  t_owed_send = outer;
  // Not taken yet (a full socket, a lost link, the identity check): owed again. Sent, or refused
  // for good by the writer's checks (logged there): settled.
  const bool kept =
      o == WriteOutcome::deferred || o == WriteOutcome::gated || o == WriteOutcome::link_down;
  settle_owed(channel, kind, took, !kept);
  if (outcome) *outcome = o;
  if (value) *value = took.value;
  return true;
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

void publish_written_gain(int channel, double db) {
  if (valid_channel(channel)) publish_gain(channel, db);
}

void count_desk_write() {
  if (StatusBlock* b = g_status.load(std::memory_order_acquire)) {
    __atomic_fetch_add(&b->sent_count, 1u, __ATOMIC_RELAXED);
    __atomic_store_n(&b->last_write_tick, clock_now64(), __ATOMIC_RELAXED);
  }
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
  }
  owed_values_reset();
  own_echoes_reset();
  g_replay_running.store(0);
  g_identity_check_pending.store(0);
}

}  // namespace ks
