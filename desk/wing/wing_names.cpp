// Input names (through the desk's channel map, else the input's own name) and the head-amp
// type with its once-only log lines.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "bridge/text.h"
#include "desk/wing/wing_codec.h"
#include "desk/wing/wing_desk_rules.h"
#include "desk/wing/wing_link.h"
#include "desk/wing/wing_nodes.h"
#include "desk/wing/wing_parse.h"
#include "bridge/driver_services.h"
#include "desk/wing/wing_slots.h"
#include "os/clock.h"
#include "os/lock.h"
#include "os/static_object.h"

namespace ks {

namespace {

// The channel map is read again from the desk once it is this old, checked on each wing_read_name.
constexpr uint32_t kMapMaxAgeMs = 5000;
// Desk channels 1 to 40 are read on each rebuild.
constexpr int kMapChannels = 40;
constexpr int kMapEntries = 64;
// This many unanswered channels in a row stop a rebuild.
constexpr int kMapFailLimit = 3;
// Bank word under which the channel reads are learned; no desk bank has this name.
constexpr const char* kChannelBank = "$ch";

// One channel's source: the bank word and input number it is connected to, and the channel's name,
// all as the desk answered them.
struct MapEntry {
  char group[8];
  uint32_t index;
  char name[20];
};

// Guarded by lock; built false makes the next name read rebuild the map.
struct ChannelMap {
  CriticalSection lock;
  MapEntry entries[kMapEntries];
  int count = 0;
  bool built = false;
  Tick built_at = 0;
};

ChannelMap& channel_map() {
  static StaticObject<ChannelMap> m;
  return *m;
}

// Keys of log lines already written; each key is at most 15 characters plus its terminator.
struct OnceKeys {
  CriticalSection lock;
  char keys[96][16];
  int count = 0;
};

OnceKeys& once_keys() {
  static StaticObject<OnceKeys> k;
  return *k;
}

// True the first time a key is seen; once the table is full every message is written.
bool first_time(const char* prefix, const char* bank, int32_t n) {
  char key[16];
  // Key is prefix, bank and number run together, e.g. "t", "A", 5 gives "tA5", cut to 15
  // characters.
  std::snprintf(key, sizeof key, "%s%s%d", prefix, bank, int(n));
  OnceKeys& k = once_keys();
  LockGuard<CriticalSection> g(k.lock);
  for (int i = 0; i < k.count; ++i)
    if (std::strcmp(k.keys[i], key) == 0) return false;
  // A full table stores nothing more, so every new key from here on logs each time.
  if (k.count >= 96) return true;
  std::memcpy(k.keys[k.count++], key, sizeof key);
  return true;
}

// The frame is reset first, then the path ch, channel number and leaves, then the data request
// byte.
void channel_frame(NodeFrame& f, int c, std::initializer_list<const char*> leaves) {
  frame_reset(f);
  frame_begin_path(f);
  frame_put_string(f, "ch");
  frame_put_index(f, c);
  for (const char* l : leaves) frame_put_string(f, l);
  frame_put_byte(f, kDataRequest);
}

// Hashes are learned under "$ch" with the channel as index. At least 6 bytes are needed so the
// callers' value token at buf[5] exists.
bool ask_reply(const NodeFrame& f, const char* leaf_key, const char* name, int c, uint8_t* buf,
               uint32_t* len) {
  return wing_read_node(f, kChannelBank, uint32_t(c), leaf_key, name, buf, len) && *len >= 6;
}

// Token kinds read as text; any other kind makes channel_text fail instead of decoding a number as
// a name.
bool is_string_token(uint8_t t) { return t == 0xD0 || t == 0xD1 || (t >= 0x80 && t <= 0xBF); }

bool channel_text(int c, std::initializer_list<const char*> leaves, const char* key, char* out,
                  size_t cap) {
  NodeFrame f;
  channel_frame(f, c, leaves);
  uint8_t buf[kReplyCapacity];
  uint32_t len = 0;
  // The last leaf names the reply's leaf for learning.
  if (!ask_reply(f, key, *(leaves.end() - 1), c, buf, &len) || !is_string_token(buf[5]))
    return false;
  return decode_text(buf + 5, len - 5, out, cap);
}

// Reads one channel's connection and name. False when the desk did not answer.
bool read_channel(int c, MapEntry* e, bool* usable) {
  *usable = false;
  char grp[8];
  // Group, input number and name are read in turn; any unanswered read returns false, which the
  // rebuild counts as a failure.
  if (!channel_text(c, {"in", "conn", "grp"}, "cgrp", grp, sizeof grp)) return false;
  NodeFrame f;
  channel_frame(f, c, {"in", "conn", "in"});
  uint8_t buf[kReplyCapacity];
  uint32_t len = 0;
  if (!ask_reply(f, "cin", "in", c, buf, &len)) return false;
  double idx = 0;
  uint8_t t = buf[5];
  // Only these token kinds are taken as a number; any other token makes the read fail.
  bool numeric = t <= 0x3F || t == 0xD3 || t == 0xD4 || t == 0xD5;
  if (!numeric || !decode_value(buf + 5, len - 5, &idx, nullptr)) return false;
  char name[20];
  if (!channel_text(c, {"name"}, "cnm", name, sizeof name)) return false;
  // Answered but not a mapping (no group, OFF, input outside 1 to 64, or no name): true with
  // usable false, so it resets the failure count without adding an entry.
  if (!grp[0] || iequals(grp, "OFF") || idx < 1 || idx > 64 || !name[0]) return true;
  std::snprintf(e->group, sizeof e->group, "%s", grp);
  e->index = uint32_t(idx);
  std::snprintf(e->name, sizeof e->name, "%s", name);
  *usable = true;
  return true;
}

// Runs with the map lock held, so other name reads wait while it asks the desk. The map is built
// in a local array and copied only when the whole pass finishes.
void rebuild_map_if_old(ChannelMap& m) {
  Tick now = system_clock().now();
  if (m.built && ticks_elapsed(now, m.built_at) < kMapMaxAgeMs) return;
  MapEntry fresh[kMapEntries];
  int count = 0, failures = 0;
  for (int c = 1; c <= kMapChannels; ++c) {
    MapEntry e{};
    bool usable = false;
    if (!read_channel(c, &e, &usable)) {
      // Example: channels 5, 6 and 7 unanswered in a row return at 7 with the old entries and
      // built_at unchanged, so the next call tries again.
      if (++failures >= kMapFailLimit) return;  // the desk is not answering: keep the old map
      continue;
    }
    failures = 0;
    if (!usable || count >= kMapEntries) continue;
    // A second channel on the same group and input keeps the first channel's name.
    bool dup = false;
    for (int i = 0; i < count && !dup; ++i)
      dup = fresh[i].index == e.index && iequals(fresh[i].group, e.group);
    if (!dup) fresh[count++] = e;
  }
  std::memcpy(m.entries, fresh, sizeof(MapEntry) * size_t(count));
  m.count = count;
  m.built = true;
  // Age counts from the end of the pass, not its start.
  m.built_at = system_clock().now();
}

}  // namespace

// Dropping built forces a fresh map on the next read; clearing the once keys lets each log line be
// written again.
void wing_reset_name_state() {
  {
    ChannelMap& m = channel_map();
    LockGuard<CriticalSection> g(m.lock);
    m.count = 0;
    m.built = false;
  }
  OnceKeys& k = once_keys();
  LockGuard<CriticalSection> g(k.lock);
  k.count = 0;
}

bool KS_ABI wing_read_name(const char* bank, int32_t n, char* out, int32_t len) {
  if (!out || len <= 0) return false;
  // Cleared first, so a false return or a placeholder name leaves an empty string.
  out[0] = 0;
  if (!bank || !*bank || n < 1) return false;
  {
    ChannelMap& m = channel_map();
    LockGuard<CriticalSection> g(m.lock);
    rebuild_map_if_old(m);
    for (int i = 0; i < m.count; ++i) {
      if (m.entries[i].index == uint32_t(n) && iequals(m.entries[i].group, bank)) {
        std::snprintf(out, size_t(len), "%s", m.entries[i].name);
        return true;
      }
    }
  }
  // The map is tried first; an input no channel maps to falls back to its own name.
  char name[24];  // the desk keeps up to 23 characters; the caller gets what fits its buffer
  if (!wing_read_text(bank, n, "name", name, sizeof name)) return false;
  // A placeholder name counts as answered but gives no name.
  if (is_placeholder_name(name)) return true;
  std::snprintf(out, size_t(len), "%s", name);
  return true;
}

// Type comes from $ha, truncated to an integer. For type 2 and up, unless remote control reads
// exactly OFF, a nonzero $ract turns the type to 0; an unreadable $ract keeps the type.
bool KS_ABI wing_headamp_type(const char* bank, int32_t n, uint32_t* type) {
  double v = 0;
  if (!wing_read_leaf(bank, n, "$ha", &v, nullptr)) return false;
  int32_t t = int32_t(v);
  if (t != 0 && t != 1 && t != 3 && first_time("t", bank, n))
    driver_log_info(
        "[patch] %s %d: head-amp type %d has not been seen before - counted as a head amp", bank,
        int(n), int(t));
  if (t >= 2) {
    char rmt[16];
    bool rmt_ok = wing_read_text(bank, n, "rmt", rmt, sizeof rmt);
    // A failed rmt read also goes on to the $ract check.
    if (!(rmt_ok && std::strcmp(rmt, "OFF") == 0)) {
      double ract = 0;
      if (!wing_read_leaf(bank, n, "$ract", &ract, nullptr)) {
        if (rmt_ok && first_time("u", bank, n))
          driver_log_info(
              "[patch] %s %d: remote control is enabled for this input and the desk will not say "
              "whether it is active (%d) - no knob until it does",
              bank, int(n), int(t));
      } else if (ract != 0) {
        if (first_time("r", bank, n))
          driver_log_info(
              "[patch] %s %d: preamp controlled remotely by another desk over AES50 - no knob here (%d)",
              bank, int(n), int(ract));
        // Example: type 3, rmt not OFF, $ract 1 reports type 0.
        t = 0;
      }
    }
  }
  if (type) *type = uint32_t(t);
  return true;
}

}  // namespace ks
