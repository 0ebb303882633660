// The 64 gain objects LV1 gets for "WavesIOBoxGain", their value caches, the console module's
// host callbacks, and the two notifier threads that tell LV1 what changed.
#include <cmath>
#include <cstring>

#include "os/pending_wake.h"
#include "loader/quiet_wait.h"
#include "loader/value_rules.h"
#include "loader/win/loader_core.h"
#include "loader/win/loader_log.h"
#include "loader/win/module_manager.h"
#include "loader/win/module_seam.h"
#include "os/event.h"
#include "os/static_object.h"
#include "os/thread.h"

// Its address fills every gain-object slot that has no handler in this file.
extern "C" void ks_zero_slot();

namespace ks {

namespace {

// There is one gain object per box index. gain_object_index, box_of and gain_object all rely on
// the object's array position being its box index.
GainObject g_objects[kMaxDeviceBoxes];
// flag_box_state sets this and the state thread exchanges it back to 0, so several flags raised
// before one wake give a single notice.
uint32_t g_notify[kMaxDeviceBoxes];       // atomic: box wants a device-state notice
// For example, channel 37 sets bit 5 of word 1.
uint32_t g_strip_mask[kConsoleTypes][2];  // atomic: strips to redraw, bit ch of word ch / 32
// LV1's thread signals both on every move; a signal sets an event only when the thread may be
// asleep, so a stream of moves costs it no system call.
StaticObject<QuietPeriod> g_state_quiet;
// mark_strip_dirty signals this wake and the redraw thread serves it.
StaticObject<PendingWake> g_redraw_wake;

// Gives a 1-based number for log lines; an object outside the array yields 0.
int object_number(const GainObject* o) { return gain_object_index(o) + 1; }

// The per-channel caches use relaxed atomics because the host's threads and the module's reports
// both touch them. This only keeps a value from tearing; it gives no ordering with other fields.
void store_gain(GainObject* o, int ch, double db) {
  __atomic_store(&o->gain[ch], &db, __ATOMIC_RELAXED);
}
double load_gain(const GainObject* o, int ch) {
  double v;
  __atomic_load(&o->gain[ch], &v, __ATOMIC_RELAXED);
  return v;
}
void store_phantom(GainObject* o, int ch, bool on) {
  __atomic_store_n(&o->phantom[ch], on ? 1 : 0, __ATOMIC_RELAXED);
}
bool load_phantom(const GainObject* o, int ch) {
  return __atomic_load_n(&o->phantom[ch], __ATOMIC_RELAXED) != 0;
}

void store_double(double* at, double v) { __atomic_store(at, &v, __ATOMIC_RELAXED); }
double load_double(const double* at) {
  double v;
  __atomic_load(at, &v, __ATOMIC_RELAXED);
  return v;
}

// The object's type record, or null when its box has no type.
ConsoleTypeRecord* type_of(const DeviceBox* b) {
  // A negative console_type means the box has no type.
  return (b && b->console_type >= 0) ? &console_type(b->console_type) : nullptr;
}

// ---- LV1's slots ----

bool module_has_preamp(GainObject* o, uint32_t ch) {
  DeviceBox* b = box_of(o);
  ConsoleTypeRecord* t = type_of(b);
  // An out-of-range channel, an untyped box or a box that is not its type's live card answers
  // false without asking the module.
  if (ch >= kChannels || !t || is_not_live_card(b)) return false;
  bool yes;
  {
    ModuleCall m(*t);
    // A running module's answer refreshes the type's cache. Otherwise the cached answer is used,
    // and that use is counted.
    if (m.running()) {
      yes = m.table().has_preamp(ch);
      __atomic_store_n(&t->has_preamp[ch], yes ? 1u : 0u, __ATOMIC_RELAXED);
    } else {
      yes = __atomic_load_n(&t->has_preamp[ch], __ATOMIC_RELAXED) != 0;
      count_call(*t, kCountFromCache);
    }
  }
  // Yes answers are counted here, after the ModuleCall scope has closed.
  if (yes) count_call(*t, kCountHasPreampYes);
  return yes;
}

bool KS_ABI gain_has_preamp(GainObject* o, uint32_t ch) {
  Lv1Thread lv1;
  if (ConsoleTypeRecord* t = type_of(box_of(o))) count_call(*t, kCountHasPreamp);
  return module_has_preamp(o, ch);
}

bool KS_ABI gain_has_48v(GainObject* o, uint32_t ch) {
  Lv1Thread lv1;
  if (ConsoleTypeRecord* t = type_of(box_of(o))) count_call(*t, kCountHas48v);
  // The 48V question is answered by the preamp question, so any channel reported as having a
  // preamp is also reported as having 48V.
  return module_has_preamp(o, ch);
}

double range_query(GainObject* o, uint32_t ch, RangeKind kind) {
  ConsoleTypeRecord* t = type_of(box_of(o));
  if (ch >= kChannels || !t) return range_default(kind);
  // Only min queries are counted, so one min/max/step round adds one to the range count.
  if (kind == RangeKind::kMin) count_call(*t, kCountRange);
  double* cache = kind == RangeKind::kMin   ? t->gain_min
                  : kind == RangeKind::kMax ? t->gain_max
                                            : t->gain_step;
  {
    ModuleCall m(*t);
    if (m.running()) {
      const ConsoleModuleTable& mt = m.table();
      double v = kind == RangeKind::kMin   ? mt.gain_min(ch)
                 : kind == RangeKind::kMax ? mt.gain_max(ch)
                                           : mt.gain_step(ch);
      // An unusable answer from a running module does not overwrite the cache; the code falls
      // through to the cached value.
      if (range_answer_usable(v)) {
        store_double(&cache[ch], v);
        return v;
      }
    }
  }
  return range_from_cache(kind, load_double(&cache[ch]));
}

double KS_ABI gain_min_query(GainObject* o, uint32_t ch) {
  Lv1Thread lv1;
  return range_query(o, ch, RangeKind::kMin);
}
double KS_ABI gain_max_query(GainObject* o, uint32_t ch) {
  Lv1Thread lv1;
  return range_query(o, ch, RangeKind::kMax);
}
double KS_ABI gain_step_query(GainObject* o, uint32_t ch) {
  Lv1Thread lv1;
  return range_query(o, ch, RangeKind::kStep);
}

void KS_ABI gain_set(GainObject* o, int32_t ch, double db) {
  Lv1Thread lv1;
  DeviceBox* b = box_of(o);
  ConsoleTypeRecord* t = type_of(b);
  if (t) count_call(*t, kCountGainSet);
  // The call has already been counted, even when the channel is out of range.
  if (ch < 0 || ch >= static_cast<int32_t>(kChannels)) return;
  const int log = box_log_channel(b);
  const int n = object_number(o);
  const double was = load_gain(o, ch);
  // The decision uses the channel, the new value, the cached value and whether this box is the
  // live card. Only kStore goes on past the switch.
  switch (decide_gain_set(ch, db, was, !is_not_live_card(b))) {
    case SetDecision::kIgnore: return;
    case SetDecision::kNotFinite:
      KS_LOG_LATER(log, "LV1 -> gain ch=%d %f dB via object #%d [not a finite value - ignored]", ch,
                   db, n);
      return;
    case SetDecision::kNotLive:
      KS_LOG_LATER(
          log, "LV1 -> gain ch=%d %.1f dB via object #%d [not the console's live card - ignored]",
          ch, db, n);
      return;
    case SetDecision::kSame:
      KS_LOG_LATER(log, "LV1 -> gain ch=%d %.1f dB via object #%d [same as cached - not re-sent]",
                   ch, db, n);
      return;
    case SetDecision::kStore: break;
  }
  KS_LOG_LATER(log, "LV1 -> gain ch=%d %.1f dB via object #%d (was %.1f)", ch, db, n, was);
  // The cache is updated and the notice and redraw are flagged before the module is told, so the
  // host reads the new value even when the module is not running.
  store_gain(o, ch, db);
  flag_box_state(b->index);
  mark_strip_dirty(b->console_type, ch);
  {
    ModuleCall m(*t);
    // When the module is running, the value is sent and the function returns; otherwise it falls
    // through to log that nothing was sent.
    if (m.running()) {
      m.table().set_gain(static_cast<uint32_t>(ch), db);
      return;
    }
  }
  KS_LOG_LATER(log, "SET gain ch=%d %.1f dB  [module not running - not sent]", ch, db);
}

double KS_ABI gain_get(GainObject* o, uint32_t ch) {
  Lv1Thread lv1;
  if (ConsoleTypeRecord* t = type_of(box_of(o))) count_call(*t, kCountGainGet);
  // An out-of-range channel reads 0.0 dB.
  return ch < kChannels ? load_gain(o, static_cast<int>(ch)) : 0.0;
}

void KS_ABI phantom_set(GainObject* o, uint32_t ch, uint8_t on_byte) {
  Lv1Thread lv1;
  DeviceBox* b = box_of(o);
  ConsoleTypeRecord* t = type_of(b);
  if (t) count_call(*t, kCount48vSet);
  if (ch >= kChannels) return;
  // Any nonzero byte means on.
  const bool on = on_byte != 0;
  const int c = static_cast<int>(ch);
  const int log = box_log_channel(b);
  const int n = object_number(o);
  switch (decide_phantom_set(ch, on, load_phantom(o, c), !is_not_live_card(b))) {
    case SetDecision::kIgnore:
    // kNotFinite is handled like kIgnore here, and it is dropped without a log line.
    case SetDecision::kNotFinite: return;
    case SetDecision::kNotLive:
      KS_LOG_LATER(log,
                   "LV1 -> 48V ch=%d %d via object #%d [not the console's live card - ignored]", c,
                   on, n);
      return;
    case SetDecision::kSame:
      KS_LOG_LATER(log, "LV1 -> 48V ch=%d %d via object #%d [same as cached - not re-sent]", c, on,
                   n);
      return;
    case SetDecision::kStore: break;
  }
  KS_LOG_LATER(log, "LV1 -> 48V ch=%d %d via object #%d", c, on, n);
  store_phantom(o, c, on);
  flag_box_state(b->index);
  mark_strip_dirty(b->console_type, c);
  {
    ModuleCall m(*t);
    if (m.running()) {
      m.table().set_phantom(ch, on ? 1u : 0u);
      return;
    }
  }
  KS_LOG_LATER(log, "SET 48V ch=%d %d  [module not running - not sent]", c, on);
}

bool KS_ABI phantom_get(GainObject* o, uint32_t ch) {
  Lv1Thread lv1;
  if (ConsoleTypeRecord* t = type_of(box_of(o))) count_call(*t, kCount48vGet);
  return ch < kChannels && load_phantom(o, static_cast<int>(ch));
}

void KS_ABI set_gain_changed_callback(GainObject* o, GainChangedCallback* cb) {
  Lv1Thread lv1;
  // This release store pairs with the acquire loads in report_to_lv1 and box_facts. Whether the
  // callback is null is one of the facts that decide which box is live.
  __atomic_store_n(&o->callback, cb, __ATOMIC_RELEASE);
  DeviceBox* b = box_of(o);
  loader_log(box_log_channel(b), "GOT gain_changed_callback=%p", static_cast<void*>(cb));
  ConsoleTypeRecord* t = type_of(b);
  if (!t) return;
  const int type = b->console_type;
  if (cb) {
    // A watcher pass in progress starts the module itself; LV1 never waits for it.
    if (module_lock().try_lock()) {
      start_console_module(type);
      module_lock().unlock();
    }
    refresh_live_card(type);
    return;
  }
  // Clearing one box's callback stops the module only when the type has no live gain object left.
  // Otherwise the live card is refreshed, possibly to another box.
  if (live_gain_object(type)) {
    refresh_live_card(type);
    return;
  }
  // The manager counts this stop, so that a swap meanwhile never unmaps a module still stopping.
  stop_console_module_for_lv1(type);
}

// ---- the console module's host callbacks ----

template <int Type>
GainObject* KS_ABI host_live_gain_object() {
  // Each host callback is a template over the console type, so each type gets its own plain
  // function pointers that need no context argument.
  return live_gain_object(Type);
}

template <int Type>
bool KS_ABI host_get_mac(uint8_t* out) {
  DeviceBox* b = live_box(Type);
  // Copies kMacBytes only from a live box that is online, and only into a non-null buffer.
  if (!b || !box_online(b) || !out) return false;
  std::memcpy(out, b->mac, kMacBytes);
  return true;
}

template <int Type>
IoBoxListener* KS_ABI host_lv1_listener() {
  DeviceBox* b = live_box(Type);
  if (!b || box_released(b)) return nullptr;
  return __atomic_load_n(&b->listener, __ATOMIC_ACQUIRE);
}

template <int Type>
void KS_ABI host_rebuild_strip(int32_t ch) {
  // Only the upper bound is checked here. A negative channel passes through, and rebuild_strips
  // treats it as every channel.
  if (ch > 63) return;
  rebuild_strips(Type, ch);
}

void KS_ABI host_log(const char* ctx, int32_t, const char* text) {
  // The context string chooses the log channel, and the integer argument is not used.
  if (text) write_log_line(host_log_channel(ctx), text);
}

void KS_ABI report_to_lv1(GainObject* o, int32_t ch, double db, uint32_t has_gain, uint32_t on,
                          uint32_t has_48v, uint32_t forced) {
  const int idx = gain_object_index(o);
  // An object from outside the array has index -1 and is dropped.
  if (idx < 0 || ch < 0 || ch >= static_cast<int32_t>(kChannels)) return;
  GainChangedCallback* cb = __atomic_load_n(&o->callback, __ATOMIC_ACQUIRE);
  DeviceBox* b = box_at(idx);
  // A released or offline box's callback may belong to an LV1 object that is gone.
  if (!cb || !b || !box_online(b) || box_released(b) || box_offline(b)) return;
  const int log = box_log_channel(b);
  const char* suffix = forced ? " (forced)" : "";
  if (has_gain) {
    const double cached = load_gain(o, ch);
    if (!std::isfinite(db)) {
      loader_log(log, "<- LV1 gain ch=%d %f dB via object #%d [not a finite value - dropped]", ch,
                 db, idx + 1);
    } else if (report_gain_passes(cached, db, forced != 0)) {
      loader_log(log, "<- LV1 gain ch=%d %.1f dB via object #%d%s", ch, db, idx + 1, suffix);
      // Only a real change flags the device-state notice, so a forced repeat of the same value
      // still reaches the callback but raises no notice.
      if (db != cached) flag_box_state(idx);
      store_gain(o, ch, db);
      if (!lv1_gain_changed(cb, b->mac, ch, db))
        loader_log(log, "[lv1] telling LV1 gain ch=%d changed faulted", ch);
    }
  }
  if (has_48v) {
    const bool want = on != 0;
    const bool cached = load_phantom(o, ch);
    // A failing 48V check returns here; the gain part above has already been handled by this
    // point.
    if (!report_phantom_passes(cached, want, forced != 0)) return;
    loader_log(log, "<- LV1 48V ch=%d %d via object #%d%s", ch, want, idx + 1, suffix);
    if (want != cached) flag_box_state(idx);
    store_phantom(o, ch, want);
    if (!lv1_phantom_changed(cb, b->mac, ch, want ? 1u : 0u))
      loader_log(log, "[lv1] telling LV1 48V ch=%d changed faulted", ch);
  }
}

// ---- threads ----

void state_notify_thread(void*) {
  for (;;) {
    // Each wake of the quiet period is followed by one pass over every box.
    g_state_quiet->wait(system_clock(), kStateQuietMs);
    const int n = box_count();
    for (int i = 0; i < n; ++i) {
      // The flag is cleared before the notice is sent, so a flag raised during the send is kept
      // for the next pass. A flag on a gone or offline box is consumed without a notice.
      if (__atomic_exchange_n(&g_notify[i], 0u, __ATOMIC_ACQ_REL) == 0) continue;
      DeviceBox* b = box_at(i);
      if (!b || box_released(b) || !box_online(b)) continue;
      IoBoxListener* l = __atomic_load_n(&b->listener, __ATOMIC_ACQUIRE);
      if (!l) continue;
      if (!lv1_device_state_changed(l, b->mac))
        loader_log(box_log_channel(b), "[chunk] telling LV1 the device state changed faulted");
    }
  }
}

// Asks LV1 to rebuild the strips marked since the last look; false when none was.
bool redraw_marked_strips() {
  bool any = false;
  for (int type = 0; type < static_cast<int>(kConsoleTypes); ++type) {
    for (int word = 0; word < 2; ++word) {
      // The exchange takes the marks and clears them in one step, so a mark made during the
      // rebuilds below waits for the next round.
      uint32_t bits = __atomic_exchange_n(&g_strip_mask[type][word], 0u, __ATOMIC_ACQ_REL);
      if (bits) any = true;
      for (int bit = 0; bit < 32; ++bit)
        if (bits & (1u << bit)) rebuild_strips(type, word * 32 + bit);
    }
  }
  return any;
}

void redraw_thread(void*) {
  // redraw_marked_strips is each round's work, and serve_round receives its result, which says
  // whether any strip was marked.
  for (;;) serve_round(*g_redraw_wake, system_clock(), 10, redraw_marked_strips);
}

void mac_settle_thread(void* arg) {
  const int index = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  // The thread sleeps 20 seconds, flags the box's state once so the host is told about it again,
  // and then ends.
  sleep_ms(20000);
  flag_box_state(index);
}

bool start_detached(void (*fn)(void*), void* arg) {
  Thread t;
  if (!t.start(fn, arg)) return false;
  // The thread is detached, so the Thread object can be destroyed at return while the thread keeps
  // running.
  t.detach();
  return true;
}

}  // namespace

GainObject* gain_object(int index) {
  return (index >= 0 && index < static_cast<int>(kMaxDeviceBoxes)) ? &g_objects[index] : nullptr;
}

int gain_object_index(const GainObject* obj) {
  // The pointer is compared with the array bounds, and anything outside them gives -1.
  if (obj < &g_objects[0] || obj >= &g_objects[kMaxDeviceBoxes]) return -1;
  return static_cast<int>(obj - &g_objects[0]);
}

void fill_gain_objects() {
  SlotFn zero = reinterpret_cast<SlotFn>(&ks_zero_slot);
  for (GainObject& o : g_objects) {
    o.op0 = zero;
    o.gain_has_preamp = &gain_has_preamp;
    o.gain_min_query = &gain_min_query;
    o.gain_max_query = &gain_max_query;
    o.gain_step_query = &gain_step_query;
    o.gain_set = &gain_set;
    o.gain_get = &gain_get;
    o.gain_has_48v = &gain_has_48v;
    o.phantom_set = &phantom_set;
    o.phantom_get = &phantom_get;
    // The unused slots also point at the zero slot.
    for (SlotFn& s : o.unused10_24) s = zero;
    o.set_gain_changed_callback = &set_gain_changed_callback;
  }
}

void flag_box_state(int index) {
  if (index < 0 || index >= static_cast<int>(kMaxDeviceBoxes)) return;
  __atomic_store_n(&g_notify[index], 1u, __ATOMIC_RELEASE);
  // Out-of-range indices return before the flag or the signal.
  g_state_quiet->signal(system_clock());
}

void mark_strip_dirty(int type, int ch) {
  if (type < 0 || type >= static_cast<int>(kConsoleTypes) || ch < 0 ||
      ch >= static_cast<int>(kChannels))
    return;
  // fetch_or keeps marks on the same word from different threads.
  __atomic_fetch_or(&g_strip_mask[type][ch / 32], 1u << (ch % 32), __ATOMIC_ACQ_REL);
  g_redraw_wake->signal();
}

bool rebuild_strips(int type, int ch) {
  DeviceBox* b = live_box(type);
  // A missing box, stub or host counts as done and returns true. Only a faulted call returns
  // false, and it stops the rest of the range.
  if (!b || box_released(b) || !box_online(b)) return true;
  ConsoleIOStub* stub = stub_at(b->index);
  ConsoleIOHost* host = stub ? __atomic_load_n(&stub->host, __ATOMIC_ACQUIRE) : nullptr;
  if (!host) return true;
  // A negative channel means every channel from 0 to kChannels - 1.
  const int first = ch < 0 ? 0 : ch;
  const int last = ch < 0 ? static_cast<int>(kChannels) - 1 : ch;
  for (int c = first; c <= last; ++c) {
    if (!lv1_rebuild_strip(host, b->mac, c)) {
      loader_log(console_type(type).log_channel, "[redraw] asking LV1 to rebuild strip %d faulted",
                 c);
      return false;
    }
  }
  return true;
}

bool start_notify_threads() {
  // Each event is created before its thread starts. A failure in the first pair returns at once,
  // so the redraw thread is then never started.
  if (!g_state_quiet->create() || !start_detached(state_notify_thread, nullptr)) return false;
  if (!g_redraw_wake->create() || !start_detached(redraw_thread, nullptr)) return false;
  return true;
}

void start_mac_settle(int index) {
  // A failure to start the thread is ignored, and no settle flag follows.
  start_detached(mac_settle_thread, reinterpret_cast<void*>(static_cast<intptr_t>(index)));
}

void fill_module_hosts() {
  using HostFn = void (*)(ModuleHost&);
  // Two lambdas are given, one per type, each choosing that type's template instances.
  static const HostFn fill[kConsoleTypes] = {
      [](ModuleHost& h) {
        h.live_gain_object = &host_live_gain_object<0>;
        h.get_mac = &host_get_mac<0>;
        h.lv1_listener = &host_lv1_listener<0>;
        h.rebuild_strip = &host_rebuild_strip<0>;
      },
      [](ModuleHost& h) {
        h.live_gain_object = &host_live_gain_object<1>;
        h.get_mac = &host_get_mac<1>;
        h.lv1_listener = &host_lv1_listener<1>;
        h.rebuild_strip = &host_rebuild_strip<1>;
      },
  };
  for (int type = 0; type < static_cast<int>(kConsoleTypes); ++type) {
    ConsoleTypeRecord& t = console_type(type);
    const std::wstring& folder = loader_paths().loader_folder;
    // The folder is copied one unit at a time and then gets a backslash, the type name and .cfg.
    // For example, folder C:\L and type AB give C:\L\AB.cfg.
    t.config_path.assign(folder.begin(), folder.end());
    t.config_path += u"\\";
    for (const char* c = t.type_name; *c; ++c) t.config_path += static_cast<char16_t>(*c);
    t.config_path += u".cfg";
    ModuleHost& h = t.host;
    h.version = kModuleApiVersion;
    h.size = kModuleHostSize;
    h.ctx = t.type_name;
    // The host keeps a pointer into t.config_path, so that string must not change while a module
    // may still read it.
    h.config_path = t.config_path.c_str();
    h.status_suffix = t.status_suffix;
    h.log = &host_log;
    h.report_to_lv1 = &report_to_lv1;
    fill[type](h);
  }
}

}  // namespace ks
