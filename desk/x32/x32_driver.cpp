/*
 * Keeps the X32 driver's cached desk state and answers the framework's reads and writes of
 * head-amp gain and 48 V, input sources, AES50 status and head-amp link pairs. Reads query the
 * desk with x32_query and store the integer or string replies in DriverState with a tick, then
 * reuse them until they age out. x32_on_push handles unsolicited messages: it invalidates the
 * matching cache entries, refreshes AES50 text and turns changes into x32_emit events.
 * x32_read_ha_link rebuilds the linked-pair table only after a dirty flag has been set, and
 * x32_ha_link_partner answers from that table. The state lock is released before every query and
 * every log line.
 */
#include "desk/x32/x32_driver.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "bridge/text.h"
#include "desk/x32/x32_link.h"
#include "bridge/driver_services.h"
#include "desk/x32/x32_tables.h"
#include "os/lock.h"

namespace ks {

namespace {

// These are freshness windows in milliseconds: 1 s for card and user-routing values, 3 s for AES50
// text used for head-amp types, and 5 s for AES50 presence. The last value is the wait before a
// failed head-amp link read is tried again.
constexpr uint32_t kRouteValidMs = 1000;
constexpr uint32_t kAesDigitValidMs = 3000;
constexpr uint32_t kAesPresentValidMs = 5000;
constexpr uint32_t kHaLinkRetryMs = 5000;

// One cached integer reply and the tick when it was stored. When valid is false the value is only
// a leftover, and the next read queries the desk again.
struct Cached {
  int32_t value = -1;
  Tick tick = 0;
  bool valid = false;
};

// The last status string seen for one AES50 port, whether it came from a query or a push. It holds
// at most 63 characters because copy_text is given 64.
struct AesStatus {
  char text[64] = {};
  Tick tick = 0;
  bool have = false;
};

// Everything the receive, poll and framework threads share, under one lock that is never held
// across a query nor a log line: LV1's 48 V check takes it (the head-amp link partner).
struct DriverState {
  CriticalSection lock;
  char identity[160] = {};
  char model[24] = {};
  // card has one slot per block of 8 card channels, and the slot for card channel n is (n-1)/8.
  // user_out and user_in are indexed by routing entry minus 1. pair_linked covers channel pairs
  // 1-2 to 31-32. ha_index holds each channel's head amp, or -1, and is read only once
  // ha_link_read is set.
  Cached card[4];
  Cached user_out[48];
  Cached user_in[32];
  AesStatus aes[2];
  bool ha_link_read = false;
  bool ha_link_on = false;
  bool pair_linked[16] = {};
  int32_t ha_index[32];
  bool ha_link_failed = false;
  Tick ha_link_failed_tick = 0;
};

// Allocated on the first call and never freed. A function-local static is initialised once even
// when several threads reach it together.
DriverState& state() {
  static DriverState* s = new DriverState;
  return *s;
}

Tick now() { return x32_clock().now(); }

// Example: a value stored at tick 1000 is fresh at 1800 because 800 < 1000, and stale at 2000
// because 1000 is not below 1000.
bool fresh(const Cached& c, Tick t, uint32_t valid_ms) {
  return c.valid && ticks_elapsed(t, c.tick) < valid_ms;
}

// A whole number from a reply's first argument ('i', or a finite 'f'); false otherwise.
bool reply_integer(const OscMessage& m, int32_t* out, char* tag) {
  double v;
  if (!osc_first_number(m, &v, tag)) return false;
  // NaN, infinities and values outside int32 are rejected before the cast, because converting an
  // out-of-range double to int is undefined. Fractions are truncated toward zero, so 3.7 becomes
  // 3.
  if (!std::isfinite(v) || v < -2147483648.0 || v > 2147483647.0) return false;
  *out = int32_t(v);
  return true;
}

bool query_integer(const char* address, int32_t* out) {
  OscMessage m;
  char tag = 0;
  return x32_query(address, &m, kX32QueryMs) && reply_integer(m, out, &tag);
}

// Only a single letter counts. "A" or "a" gives 0 and "B" or "b" gives 1, while "AN" or "A1" gives
// -1.
int aes_port(const char* port) {
  if (!port) return -1;
  if ((port[0] == 'A' || port[0] == 'a') && !port[1]) return 0;
  if ((port[0] == 'B' || port[0] == 'b') && !port[1]) return 1;
  return -1;
}

const char* aes_address(int p) { return p == 0 ? "/-stat/aes50/A" : "/-stat/aes50/B"; }

// The AES50 status string of a port, re-read once it is older than max_age_ms. False when it was
// never read.
bool aes_status(int p, uint32_t max_age_ms, char* out) {
  // If the cached text is young enough it is copied out under the lock. Otherwise the desk is
  // queried without the lock held. If that query fails but an older text exists, the older text is
  // returned anyway through the final block.
  DriverState& s = state();
  {
    LockGuard g(s.lock);
    if (s.aes[p].have && ticks_elapsed(now(), s.aes[p].tick) < max_age_ms) {
      std::memcpy(out, s.aes[p].text, 64);
      return true;
    }
  }
  OscMessage m;
  if (x32_query(aes_address(p), &m, kX32QueryMs) && m.string_count > 0) {
    bool changed;
    {
      LockGuard g(s.lock);
      // The old text is compared before it is overwritten, so the value is logged only when it is
      // first seen or has changed.
      changed = !s.aes[p].have || std::strcmp(s.aes[p].text, m.strings[0]) != 0;
      copy_text(s.aes[p].text, 64, m.strings[0]);
      s.aes[p].tick = now();
      s.aes[p].have = true;
    }
    // Logged outside the lock: LV1's 48 V check takes it and must not wait for the log.
    if (changed)
      driver_log_info("[x32] %s = \"%s\"%s", aes_address(p), m.strings[0],
                      m.strings[0][0] ? "" : " (empty)");
  }
  LockGuard g(s.lock);
  if (!s.aes[p].have) return false;
  std::memcpy(out, s.aes[p].text, 64);
  return true;
}

// This emits a "grp" event on each of block k's eight CRD channels. For example, k = 2 gives
// channels 17 to 24.
void grp_events_for_block(int k) {
  for (int i = 1; i <= 8; i++) x32_emit("CRD", 8 * k + i, "grp", 0, 0);
}

// "/headamp/NNN/leaf": the head amp 0..127 and the leaf; false for anything else.
bool parse_headamp_address(const char* address, int* index, const char** leaf) {
  // The index is up to 3 digits ending at the next slash. For example, "/headamp/012/gain" gives
  // index 12 and leaf "gain". Any index of kX32HeadAmps or more is rejected.
  static const char kPrefix[] = "/headamp/";
  if (std::strncmp(address, kPrefix, sizeof kPrefix - 1) != 0) return false;
  const char* digits = address + sizeof kPrefix - 1;
  const char* slash = std::strchr(digits, '/');
  if (!slash || !x32_parse_number(digits, slash, 3, index) || *index >= kX32HeadAmps) return false;
  *leaf = slash + 1;
  return true;
}

// "/config/userrout/out/NN" or ".../in/NN": which list and entry; false for anything else.
bool parse_userrout_address(const char* address, bool* in, int* entry) {
  static const char kOut[] = "/config/userrout/out/";
  static const char kIn[] = "/config/userrout/in/";
  const char* rest;
  if (std::strncmp(address, kOut, sizeof kOut - 1) == 0) {
    rest = address + sizeof kOut - 1;
    *in = false;
  } else if (std::strncmp(address, kIn, sizeof kIn - 1) == 0) {
    rest = address + sizeof kIn - 1;
    *in = true;
  } else {
    return false;
  }
  if (!x32_parse_number(rest, rest + std::strlen(rest), 2, entry)) return false;
  // The allowed entries match the cache arrays: 1 to 32 for in and 1 to 48 for out.
  return *entry >= 1 && *entry <= (*in ? 32 : 48);
}

bool starts_with(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// The text is swapped under the lock and the old copy is kept. Nothing is logged or emitted for
// the first text, which has no baseline, or for an unchanged one. Otherwise a "$ha" event goes to
// every channel 1 to 48 of bank A or B whose digit changed.
void push_aes(int p, const char* text) {
  DriverState& s = state();
  char old[64];
  bool had;
  {
    LockGuard g(s.lock);
    had = s.aes[p].have;
    std::memcpy(old, s.aes[p].text, 64);
    copy_text(s.aes[p].text, 64, text);
    s.aes[p].tick = now();
    s.aes[p].have = true;
  }
  if (!had || std::strcmp(old, text) == 0) return;
  driver_log_info("[x32] %s = \"%s\"", aes_address(p), text);
  const char* bank = p == 0 ? "A" : "B";
  for (int n = 1; n <= 48; n++)
    if (x32_aes50_digit(old, n) != x32_aes50_digit(text, n)) x32_emit(bank, n, "$ha", 0, 0);
}

// The head amp's bank and channel are looked up first. A gain is converted from its wire value and
// dropped if it is not a gain. For 48 V, any nonzero finite value means on. Other leaves are
// ignored.
void push_headamp(const OscMessage& m, int index, const char* leaf) {
  double v;
  if (!osc_first_number(m, &v)) return;
  const char* bank;
  int n;
  x32_headamp_input(index, &bank, &n);
  if (std::strcmp(leaf, "gain") == 0) {
    double db;
    if (!x32_gain_from_wire(v, &db)) {
      driver_log_detail("[x32] ignored %s: %g is not a gain", m.address, v);
      return;
    }
    x32_emit(bank, n, "g", db, 0);
  } else if (std::strcmp(leaf, "phantom") == 0) {
    if (!std::isfinite(v)) return;
    x32_emit(bank, n, "vph", v != 0 ? 1 : 0, v != 0);
  }
}

void push_userrout(bool in, int entry) {
  DriverState& s = state();
  bool user_blocks[4] = {};
  {
    LockGuard g(s.lock);
    (in ? s.user_in[entry - 1] : s.user_out[entry - 1]).valid = false;
    // Blocks whose cached card value lies in 26 to 35 get grp events. The flags are copied under
    // the lock and the events are emitted after it is released.
    for (int k = 0; k < 4; k++)
      user_blocks[k] = s.card[k].valid && s.card[k].value >= 26 && s.card[k].value <= 35;
  }
  for (int k = 0; k < 4; k++)
    if (user_blocks[k]) grp_events_for_block(k);
}

}  // namespace

// Pushes: everything the desk sends that is not the reply to our query.
void x32_on_push(const OscMessage& m) {
  // Messages are matched in this order: AES50 status, head amps, card blocks, then everything
  // else. A user-routing "in" address reaches both the head-amp link dirty mark and push_userrout.
  x32_count_event();
  const char* a = m.address;
  int p = -1;
  if (std::strcmp(a, "/-stat/aes50/A") == 0) p = 0;
  if (std::strcmp(a, "/-stat/aes50/B") == 0) p = 1;
  if (p >= 0) {
    if (m.string_count > 0) push_aes(p, m.strings[0]);
    return;
  }
  int index;
  const char* leaf;
  if (parse_headamp_address(a, &index, &leaf)) {
    push_headamp(m, index, leaf);
    return;
  }
  int k = x32_card_block_of_address(a);
  if (k >= 0) {
    {
      LockGuard g(state().lock);
      // The cached card value is dropped, so the next source read for this block queries the desk
      // again.
      state().card[k].valid = false;
    }
    grp_events_for_block(k);
    return;
  }
  // A change to channel links, input routing, user-in routing, the hadly setting or a channel's
  // source marks the linked-pair table dirty for the next x32_read_ha_link.
  if (starts_with(a, "/config/chlink/") || starts_with(a, "/config/routing/IN/") ||
      starts_with(a, "/config/userrout/in/") || std::strcmp(a, "/config/linkcfg/hadly") == 0 ||
      (starts_with(a, "/ch/") && std::strstr(a, "/config/source")))
    x32_set_ha_link_dirty();
  bool in;
  int entry;
  if (parse_userrout_address(a, &in, &entry)) push_userrout(in, entry);
}

void x32_forget_patch() {
  DriverState& s = state();
  LockGuard g(s.lock);
  // Values are kept but marked invalid, so the next read queries the desk and logs the result as
  // changed. Identity and head-amp link state are left untouched.
  for (Cached& c : s.card) c.valid = false;
  for (Cached& c : s.user_out) c.valid = false;
  for (Cached& c : s.user_in) c.valid = false;
  for (AesStatus& st : s.aes) st.have = false;
}

void x32_reset_connection_state() {
  DriverState& s = state();
  LockGuard g(s.lock);
  // Unlike x32_forget_patch, this also clears the head-amp link table and sets every ha_index to
  // -1. The identity and model survive.
  for (Cached& c : s.card) c = Cached{};
  for (Cached& c : s.user_out) c = Cached{};
  for (Cached& c : s.user_in) c = Cached{};
  for (AesStatus& st : s.aes) st = AesStatus{};
  s.ha_link_read = false;
  s.ha_link_on = false;
  s.ha_link_failed = false;
  for (bool& b : s.pair_linked) b = false;
  for (int32_t& i : s.ha_index) i = -1;
}

void x32_read_ha_link() {
  DriverState& s = state();
  {
    LockGuard g(s.lock);
    // A desk that did not answer is asked again a little later, not every poll step.
    if (s.ha_link_failed && ticks_elapsed(now(), s.ha_link_failed_tick) < kHaLinkRetryMs) return;
  }
  // Taking the flag also clears it. Each failure path below sets it again so that the read is
  // retried.
  if (!x32_take_ha_link_dirty()) return;
  bool ok = true;
  int32_t hadly = 0;
  bool linked[16] = {};
  int32_t index[32];
  for (int32_t& i : index) i = -1;
  // The per-pair queries run only when hadly is nonzero. Each linked pair also needs both
  // channels' head-amp index. The loop stops as soon as the link drops or a query fails.
  ok = query_integer("/config/linkcfg/hadly", &hadly);
  if (ok && hadly != 0) {
    for (int p = 0; p < 16 && ok; p++) {
      if (!x32_linked()) {
        ok = false;
        break;
      }
      char addr[40];
      std::snprintf(addr, sizeof addr, "/config/chlink/%d-%d", 2 * p + 1, 2 * p + 2);
      int32_t v = 0;
      ok = query_integer(addr, &v);
      linked[p] = ok && v != 0;
      for (int c = 2 * p; ok && linked[p] && c <= 2 * p + 1; c++) {
        std::snprintf(addr, sizeof addr, "/-ha/%02d/index", c + 1);
        int32_t ha = -1;
        ok = query_integer(addr, &ha);
        // An index outside 0 to kX32HeadAmps-1 is stored as -1, so that channel has no partner.
        index[c] = ha >= 0 && ha < kX32HeadAmps ? ha : -1;
      }
    }
  }
  if (!ok) {
    x32_set_ha_link_dirty();
    LockGuard g(s.lock);
    s.ha_link_failed = true;
    s.ha_link_failed_tick = now();
    return;
  }
  // Each linked pair adds " ch1-2" to the log line, followed by its two head-amp inputs when both
  // of them resolve.
  std::string line =
      hadly ? "ON - linked pairs share 48V and gain:" : "off - no head amp is mirrored";
  for (int p = 0; hadly && p < 16; p++) {
    if (!linked[p]) continue;
    char part[64];
    const char *b1, *b2;
    int n1, n2;
    if (x32_headamp_input(index[2 * p], &b1, &n1) && x32_headamp_input(index[2 * p + 1], &b2, &n2))
      std::snprintf(part, sizeof part, " ch%d-%d=%s %d+%s %d", 2 * p + 1, 2 * p + 2, b1, n1, b2,
                    n2);
    else
      std::snprintf(part, sizeof part, " ch%d-%d", 2 * p + 1, 2 * p + 2);
    line += part;
  }
  driver_log_info("[x32] HA link %s", line.c_str());
  // All results are committed together under one lock, so x32_ha_link_partner never sees a
  // half-built table.
  LockGuard g(s.lock);
  s.ha_link_failed = false;
  s.ha_link_read = true;
  s.ha_link_on = hadly != 0;
  std::memcpy(s.pair_linked, linked, sizeof linked);
  std::memcpy(s.ha_index, index, sizeof index);
}

void x32_log_facts() {
  static const char* const kFacts[] = {
      "/-stat/aes50/A",   "/-stat/aes50/B",   "/-stat/aes50/state",   "/-stat/aes50/stats",
      "/-stat/xcardtype", "/-stat/xcardsync", "/config/linkcfg/hadly"};
  for (const char* address : kFacts) {
    // The loop stops once the link is down, but a single unanswered address is only logged and
    // skipped.
    if (!x32_linked()) return;
    OscMessage m;
    if (!x32_query(address, &m, kX32QueryMs)) {
      driver_log_info("[x32] facts: %s -> no reply", address);
      continue;
    }
    char line[301];
    int len = std::snprintf(line, sizeof line, "[x32] facts: %s %s =", address,
                            m.type_tags[0] ? m.type_tags : "(no args)");
    int si = 0;
    // snprintf returns the untruncated length, so len can pass the buffer size. The loop condition
    // then ends the appends before room is computed again. String arguments are taken from strings
    // in order through si.
    for (int i = 0; i < m.arg_count && len < int(sizeof line) - 1; i++) {
      size_t room = sizeof line - size_t(len);
      char t = m.arg_tag[i];
      if (t == 's')
        len +=
            std::snprintf(line + len, room, " \"%s\"", si < m.string_count ? m.strings[si++] : "");
      else if (t == 'f')
        len += std::snprintf(line + len, room, " %.4f", m.arg_value[i]);
      else if (t == 'i')
        len += std::snprintf(line + len, room, " %d", int(m.arg_value[i]));
      else
        len += std::snprintf(line + len, room, " <%c>", t);
    }
    driver_log_info("%s", line);
  }
}

namespace {
// "/headamp/NNN/<leaf>" of an input; false when it has no head amp.
bool headamp_address(const char* bank, int32_t n, const char* leaf, char (&out)[32]) {
  int ha = x32_headamp_index(bank, n);
  if (ha < 0) return false;
  // For example, head amp 5 with leaf "gain" gives "/headamp/005/gain".
  std::snprintf(out, sizeof out, "/headamp/%03d/%s", ha, leaf);
  return true;
}

// A gain or 48 V write. LV1's calls never wait: false when it cannot go out at once, and the
// framework keeps it for its deferred writer, whose call waits for the socket.
bool send_write(const uint8_t* data, size_t len) {
  return driver_lv1_call() ? x32_try_send(data, len) : x32_send(data, len);
}
}  // namespace

bool x32_read_gain(const char* bank, int32_t n, double* db) {
  char addr[32];
  if (!headamp_address(bank, n, "gain", addr)) return false;
  OscMessage m;
  // Only a float first argument is accepted here, so a reply tagged 'i' fails the read.
  if (!x32_query(addr, &m, kX32QueryMs) || m.arg_count < 1 || m.arg_tag[0] != 'f') return false;
  if (!x32_gain_from_wire(m.arg_value[0], db)) {
    driver_log_info("[x32] %s answered %g, not a gain - ignored", addr, m.arg_value[0]);
    return false;
  }
  return true;
}

bool x32_read_phantom(const char* bank, int32_t n, uint8_t* on) {
  char addr[32];
  if (!headamp_address(bank, n, "phantom", addr)) return false;
  OscMessage m;
  double v;
  if (!x32_query(addr, &m, kX32QueryMs) || !osc_first_number(m, &v) || !std::isfinite(v))
    return false;
  *on = v != 0;
  return true;
}

bool x32_read_preamp(const char* bank, int32_t n, double* db, uint8_t* phantom,
                     uint8_t* gain_valid) {
  // gain_valid is cleared first and set only when both reads succeed. The 48 V read is skipped
  // when the gain read fails.
  if (gain_valid) *gain_valid = 0;
  if (!x32_read_gain(bank, n, db) || !x32_read_phantom(bank, n, phantom)) return false;
  if (gain_valid) *gain_valid = 1;
  return true;
}

bool x32_send_gain(const char* bank, int32_t n, double db) {
  char addr[32];
  if (!headamp_address(bank, n, "gain", addr)) return false;
  uint8_t buf[64];
  size_t len = osc_encode_float(addr, x32_gain_to_wire(db), buf, sizeof buf);
  bool ok = send_write(buf, len);
  // The local write is noted whether or not the send went out.
  x32_note_local_write();
  return ok;
}

bool x32_send_phantom(const char* bank, int32_t n, uint8_t on) {
  char addr[32];
  if (!headamp_address(bank, n, "phantom", addr)) return false;
  uint8_t buf[64];
  size_t len = osc_encode_int(addr, on ? 1 : 0, buf, sizeof buf);
  return send_write(buf, len);
}

bool x32_read_source(const char* slot, uint32_t n, char* bank_out, uint32_t bank_len,
                     uint32_t* n_out) {
  if (!bank_out || bank_len == 0 || !n_out || n < 1) return false;
  // Card channels 33 and above report "OFF" 1. For 1 to 32 the block is (n-1)/8, so n = 19 uses
  // block 2.
  if (n >= 33) {
    copy_text(bank_out, bank_len, "OFF");
    *n_out = 1;
    return true;
  }
  DriverState& s = state();
  int k = int(n - 1) / 8;
  int32_t v = -1;
  bool cached;
  {
    LockGuard g(s.lock);
    cached = fresh(s.card[k], now(), kRouteValidMs);
    if (cached) v = s.card[k].value;
  }
  if (!cached) {
    const char* addr = x32_card_block_address(k);
    OscMessage m;
    if (!x32_query(addr, &m, kX32QueryMs)) return false;
    char tag = m.arg_count > 0 ? m.arg_tag[0] : '-';
    if (!reply_integer(m, &v, &tag)) {
      driver_log_info("[x32] %s answered a %c, not a number - patch not read", addr, tag);
      return false;
    }
    bool changed;
    {
      LockGuard g(s.lock);
      changed = !s.card[k].valid || s.card[k].value != v;
      s.card[k] = {v, now(), true};
    }
    if (changed) driver_log_info("[x32] %s = %d", addr, v);
  }
  X32Route r = x32_card_route(v, n);
  // A route that goes through user routing needs that entry's value, which is cached for 1 s in
  // the same way. The final bank and channel come from x32_user_route.
  if (r.kind != X32Route::direct) {
    bool in = r.kind == X32Route::user_in;
    Cached& entry = in ? s.user_in[r.entry - 1] : s.user_out[r.entry - 1];
    int32_t u = -1;
    {
      LockGuard g(s.lock);
      cached = fresh(entry, now(), kRouteValidMs);
      if (cached) u = entry.value;
    }
    if (!cached) {
      char addr[40];
      std::snprintf(addr, sizeof addr, "/config/userrout/%s/%02d", in ? "in" : "out", r.entry);
      if (!query_integer(addr, &u)) return false;
      X32Route to = x32_user_route(u, n);
      bool changed;
      {
        LockGuard g(s.lock);
        changed = !entry.valid || entry.value != u;
        entry = {u, now(), true};
      }
      // A route to "OUT" is logged as having no preamp.
      if (changed && std::strcmp(to.bank, "OUT") != 0)
        driver_log_info("[x32] %s = %d (%s %u) -> card %u", addr, u, to.bank, to.n, n);
      else if (changed)
        driver_log_info("[x32] %s = %d (no preamp) -> card %u", addr, u, n);
    }
    r = x32_user_route(u, n);
  }
  copy_text(bank_out, bank_len, r.bank);
  *n_out = r.n;
  return true;
}

bool x32_headamp_type(const char* bank, int32_t n, uint32_t* type) {
  if (!bank || !type) return false;
  int p = aes_port(bank);
  if (p >= 0) {
    if (n < 1 || n > 48) return false;
    char status[64];
    if (!aes_status(p, kAesDigitValidMs, status)) return false;
    // Digit 0 gives type 0, and any other digit d gives d+1, so digit 2 gives type 3.
    int d = x32_aes50_digit(status, n);
    *type = d == 0 ? 0 : uint32_t(d + 1);
    return true;
  }
  if (x32_headamp_index(bank, 1) != 0) return false;  // only "AN" remains
  char model[24];
  {
    LockGuard g(state().lock);
    // The model is copied under the lock. It was derived from the identity in x32_adopt.
    std::memcpy(model, state().model, sizeof model);
  }
  *type = x32_local_preamp_type(model, n);
  return true;
}

// Returns -1 before any successful link read. Returns 0 when linking is off, the input has no head
// amp, or its channel is not in a linked pair. Returns 1 with the partner filled in.
int32_t x32_ha_link_partner(const char* bank, int32_t n, char* bank_out, int32_t len,
                            int32_t* n_out) {
  DriverState& s = state();
  int ha = x32_headamp_index(bank, n);
  LockGuard g(s.lock);
  if (!s.ha_link_read) return -1;
  if (!s.ha_link_on || ha < 0) return 0;
  for (int c = 0; c < 32; c++) {
    if (s.ha_index[c] != ha || !s.pair_linked[c / 2]) continue;
    const char* pb;
    int pn;
    // c ^ 1 is the other channel of the pair: 4 gives 5 and 5 gives 4.
    if (!x32_headamp_input(s.ha_index[c ^ 1], &pb, &pn)) return 0;
    if (bank_out && len > 0) copy_text(bank_out, size_t(len), pb);
    if (n_out) *n_out = pn;
    return 1;
  }
  return 0;
}

// Returns -1 for an unknown port, a dead link, or AES50 text that was never read or is 5 s old or
// more. This function never queries the desk itself.
int32_t x32_aes50_port_present(const char* port) {
  int p = aes_port(port);
  if (p < 0 || !x32_link_alive()) return -1;
  DriverState& s = state();
  LockGuard g(s.lock);
  if (!s.aes[p].have || ticks_elapsed(now(), s.aes[p].tick) >= kAesPresentValidMs) return -1;
  return x32_aes50_present(s.aes[p].text);
}

void x32_adopt(const DeskAnswer* answer) {
  if (!answer) return;
  DriverState& s = state();
  LockGuard g(s.lock);
  // The model is derived from the stored identity for later head-amp type lookups.
  copy_text(s.identity, sizeof s.identity, answer->identity);
  x32_identity_model(s.identity, s.model, sizeof s.model);
}

const char* x32_identity() {
  DriverState& s = state();
  LockGuard g(s.lock);
  // Returns nullptr until x32_adopt has stored a non-empty identity.
  return s.identity[0] ? s.identity : nullptr;
}

}  // namespace ks
