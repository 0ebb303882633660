// create_device_box and the DeviceBox wrapper's own slots. Every other slot is a tail-jump
// forwarder (thunks.S) into the same slot of Waves' box.
#include <cstdlib>
#include <cstring>

#include "loader/device_info.h"
#include "loader/win/guard.h"
#include "loader/win/loader_core.h"
#include "loader/win/loader_log.h"
#include "loader/win/module_seam.h"
#include "loader/win/session_chunks.h"

extern "C" {
// One entry per box slot; copied whole into each wrapper before its own slots overwrite a few.
extern const ks::SlotFn ks_box_forwarders[ks::kIoBoxSlots];
void ks_box_set_listener();
void ks_chunk_info_op0();
// Fills every stub slot that is not otherwise set.
void ks_zero_slot();
}

namespace ks {

namespace {

// Per box, the named objects handed out once and returned again on later queries.
struct BoxExtras {
  // Handed out for the chunk info name; reused while the inner answer it wraps stays the same.
  ChunkInfoWrapper* chunk_info;
  // The inner object chunk_info was built around, compared to notice a changed inner answer.
  ChunkInfoSupport* chunk_info_waves;
  // Built once per box and returned on every later query.
  ChannelsChunkObject* channels_chunk;
};
// Indexed by DeviceBox::index, which create_device_box_for keeps below kMaxDeviceBoxes.
BoxExtras g_extras[kMaxDeviceBoxes];

// Undoes the cast in create_device_box_for: the boxes reaching these slots are the DeviceBox
// objects handed out there.
DeviceBox* self_box(IoBox* box) { return reinterpret_cast<DeviceBox*>(box); }

template <class Fn>
Fn inner_slot(const DeviceBox* b, uint32_t k) {
  // Fetches slot k from the wrapped box's own table, so each override can still pass the call on.
  return slot_as<Fn>(b->inner->slot[k]);
}

// Logs count boxes from 1: index 0 is box #1.
int number(const DeviceBox* b) { return b->index + 1; }

uint64_t KS_ABI box_release(IoBox* box) {
  Lv1Thread lv1;
  DeviceBox* b = self_box(box);
  // Released first: from here on no loader thread takes this box for live.
  __atomic_store_n(&b->released, 1u, __ATOMIC_RELEASE);
  // The inner box's result is returned unchanged.
  uint64_t r = inner_slot<IoBoxReleaseFn>(b, kIoBoxRelease)(b->inner);
  loader_log(box_log_channel(b), "[box] device box #%d released by LV1", number(b));
  // A negative console_type marks a box with no console type; only typed boxes refresh a card.
  if (b->console_type >= 0) refresh_live_card(b->console_type);
  return r;
}

uint64_t KS_ABI box_set_status(IoBox* box, const uint8_t* status) {
  Lv1Thread lv1;
  DeviceBox* b = self_box(box);
  // Logged only when the status changes; last_status starts as calloc's zeros. An unreadable
  // pointer is neither copied nor logged but still forwarded.
  if (is_readable(status, kBoxStatusBytes) &&
      std::memcmp(status, b->last_status, kBoxStatusBytes) != 0) {
    std::memcpy(b->last_status, status, kBoxStatusBytes);
    loader_log(box_log_channel(b), "[box] device box #%d status: %s", number(b),
               format_status(status).c_str());
  }
  return inner_slot<IoBoxSetStatusFn>(b, kIoBoxSetStatus)(b->inner, status);
}

uint64_t KS_ABI box_device_up(IoBox* box, const uint8_t* info) {
  Lv1Thread lv1;
  DeviceBox* b = self_box(box);
  const int log = box_log_channel(b);
  if (is_readable(info, kDeviceUpInfoBytes)) {
    DeviceInfo d = parse_device_info(info);
    std::memcpy(b->owner, d.owner, sizeof b->owner);
    b->ownership = d.ownership;
    // The release store follows the writes of owner and ownership, so a reader that acquires
    // info_valid as 1 sees both.
    __atomic_store_n(&b->info_valid, 1u, __ATOMIC_RELEASE);
    char host[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD len = sizeof host;
    // A failed lookup leaves an empty host name in the log line.
    if (!GetComputerNameA(host, &len)) host[0] = 0;
    loader_log(
        log,
        "[box] device box #%d up: fw %u.%u.%u / %u.%u.%u, owner \"%s\", ownership %u (this host \"%s\")",
        number(b), d.firmware[0], d.firmware[1], d.firmware[2], d.firmware[3], d.firmware[4],
        d.firmware[5], d.owner, d.ownership, host);
  } else {
    loader_log(log, "[box] device box #%d up (no info)", number(b));
  }
  // Forwarded whether or not info was readable.
  return inner_slot<IoBoxDeviceUpFn>(b, kIoBoxDeviceUp)(b->inner, info);
}

uint64_t KS_ABI box_set_mac(IoBox* box, const uint8_t* mac) {
  Lv1Thread lv1;
  DeviceBox* b = self_box(box);
  // An unreadable pointer is handled like MacKind::kNone: offline is cleared and the call
  // forwarded without a log line.
  const MacKind kind = is_readable(mac, kMacBytes) ? classify_mac(mac) : MacKind::kNone;
  if (kind == MacKind::kNone) {
    __atomic_store_n(&b->offline, 0u, __ATOMIC_RELEASE);
    return inner_slot<IoBoxSetMacFn>(b, kIoBoxSetMac)(b->inner, mac);
  }
  const int log = box_log_channel(b);
  if (kind == MacKind::kOffline) {
    __atomic_store_n(&b->offline, 1u, __ATOMIC_RELEASE);
    // An offline MAC clears online but leaves the stored mac as it was.
    __atomic_store_n(&b->online, 0u, __ATOMIC_RELEASE);
    loader_log(log,
               "[box] device box #%d: MAC %s - an OFFLINE device in LV1: no preamps, no recall",
               number(b), format_mac(mac).c_str());
  } else {
    __atomic_store_n(&b->offline, 0u, __ATOMIC_RELEASE);
    std::memcpy(b->mac, mac, kMacBytes);
    // mac is copied before online is released, so a reader acquiring online as 1 sees the new
    // address.
    __atomic_store_n(&b->online, 1u, __ATOMIC_RELEASE);
    loader_log(log, "[box] device box #%d: MAC %s (from LV1)", number(b), format_mac(mac).c_str());
  }
  uint64_t r = inner_slot<IoBoxSetMacFn>(b, kIoBoxSetMac)(b->inner, mac);
  // Only typed boxes refresh their card, and only a real MAC starts settling.
  if (b->console_type >= 0) {
    refresh_live_card(b->console_type);
    if (kind == MacKind::kReal) start_mac_settle(b->index);
  }
  return r;
}

// ---- the named interfaces ----

uint64_t KS_ABI stub_count(ConsoleIOStub* stub) {
  Lv1Thread lv1;
  // Counts the call for typed boxes; the result is 0 in every case.
  if (stub && stub->box && stub->box->console_type >= 0)
    count_call(console_type(stub->box->console_type), kCountConsoleIO);
  return 0;
}

void KS_ABI stub_set_host(ConsoleIOStub* stub, ConsoleIOHost* host) {
  Lv1Thread lv1;
  // Released so a thread loading host with acquire sees the object it points to.
  __atomic_store_n(&stub->host, host, __ATOMIC_RELEASE);
}

ConsoleIOStub* make_stub(DeviceBox* b) {
  ConsoleIOStub* s = static_cast<ConsoleIOStub*>(std::calloc(1, sizeof(ConsoleIOStub)));
  if (!s) return nullptr;
  // Every slot starts as the placeholder; slots 1, 3, 4, 6, 7, 9 and 10 then count calls and slot
  // 14 records the host.
  for (SlotFn& slot : s->slot) slot = reinterpret_cast<SlotFn>(&ks_zero_slot);
  for (int k : {1, 3, 4, 6, 7, 9, 10}) s->slot[k] = reinterpret_cast<SlotFn>(&stub_count);
  s->slot[14] = reinterpret_cast<SlotFn>(&stub_set_host);
  s->box = b;
  return s;
}

void* KS_ABI box_query_interface(IoBox* box, const char* name) {
  Lv1Thread lv1;
  DeviceBox* b = self_box(box);
  // The inner box is asked first, for every name; its answer is the result unless one of the cases
  // below replaces it.
  void* inner = inner_slot<IoBoxQueryInterfaceFn>(b, kIoBoxQueryInterface)(b->inner, name);
  // LV1's names are short; anything unreadable or without an end is nothing we answer.
  if (readable_length(name, 256) < 0) return inner;
  const int log = box_log_channel(b);
  const bool typed = b->console_type >= 0;
  const bool gain = std::strcmp(name, kIfaceGain) == 0;
  // Gain queries get their own log line further down.
  if (!gain)
    loader_log(log, "[box] device box #%d: LV1 asked for %.64s - Waves' module %s", number(b), name,
               inner ? "provides it" : "has none");
  BoxExtras& x = g_extras[b->index];
  // For typed boxes this name is wrapped even when the inner answer is null; a new wrapper is
  // built when none exists or the inner answer changed since.
  if (typed && std::strcmp(name, kIfaceChunkInfo) == 0) {
    ChunkInfoWrapper* w = __atomic_load_n(&x.chunk_info, __ATOMIC_ACQUIRE);
    if (!w || x.chunk_info_waves != inner) {
      w = static_cast<ChunkInfoWrapper*>(std::calloc(1, sizeof(ChunkInfoWrapper)));
      // Without memory the inner answer is returned unwrapped.
      if (!w) return inner;
      w->slot[0] = reinterpret_cast<SlotFn>(&ks_chunk_info_op0);
      w->slot[1] = reinterpret_cast<SlotFn>(&chunk_info_decode);
      w->slot[2] = reinterpret_cast<SlotFn>(&chunk_info_op2);
      w->box = b;
      w->waves = static_cast<ChunkInfoSupport*>(inner);
      x.chunk_info_waves = w->waves;
      __atomic_store_n(&x.chunk_info, w, __ATOMIC_RELEASE);
    }
    loader_log(log, "[box] device box #%d: %s wrapped (Waves' decoder + Kestrune's preamp values)",
               number(b), name);
    return w;
  }
  // Answered only when the inner box has none.
  if (!inner && typed && std::strcmp(name, kIfaceConsoleIO) == 0) {
    // One stub per box: LV1's host stays with the stub the strips are redrawn through.
    ConsoleIOStub* s = stub_at(b->index);
    if (!s) {
      s = make_stub(b);
      if (!s) return nullptr;
      publish_stub(b->index, s);
    }
    loader_log(
        log, "[box] device box #%d: %s answered (nothing supported) - lets Kestrune redraw strips",
        number(b), name);
    return s;
  }
  // Answered only when the inner box has none; the object is built once and kept in g_extras.
  if (!inner && typed && std::strcmp(name, kIfaceChannelsChunk) == 0) {
    ChannelsChunkObject* o = __atomic_load_n(&x.channels_chunk, __ATOMIC_ACQUIRE);
    if (!o) {
      o = static_cast<ChannelsChunkObject*>(std::calloc(1, sizeof(ChannelsChunkObject)));
      if (!o) return nullptr;
      o->slot[0] = reinterpret_cast<SlotFn>(&ks_zero_slot);
      o->slot[1] = reinterpret_cast<SlotFn>(&channels_scene_recall);
      o->box = b;
      __atomic_store_n(&x.channels_chunk, o, __ATOMIC_RELEASE);
    }
    loader_log(log, "[box] device box #%d: LV1 asked for %s - answered with Kestrune's", number(b),
               name);
    return o;
  }
  if (gain) {
    // The box's own gain object is used only when the inner box gives none.
    if (!inner) {
      loader_log(log,
                 "[box] device box #%d: LV1 asked for WavesIOBoxGain - answered with Kestrune's",
                 number(b));
      return gain_object(b->index);
    }
    loader_log(log,
               "[box] device box #%d: the stock module answers WavesIOBoxGain itself - left alone",
               number(b));
  }
  return inner;
}

}  // namespace

IoBox* create_device_box_for(uint32_t vendor, uint32_t product) {
  // A device whose card row is missing, or whose runtime has no module, is refused with nullptr.
  const int row = find_card_row(vendor, product);
  IoBoxModuleInterface* waves = row >= 0 ? card_runtime(row).inner : nullptr;
  if (!waves) {
    loader_log(kLogLoader, "[box] device %u,%u is not a card Kestrune knows - refused", vendor,
               product);
    return nullptr;
  }
  IoBox* inner = waves->create_device_box(waves, vendor, product);
  if (!inner) return nullptr;
  const int index = take_box_index();
  // take_box_index may pass the tables' size; such a device gets the unwrapped inner box.
  if (index >= static_cast<int>(kMaxDeviceBoxes)) {
    loader_log(
        kLogLoader,
        "[box] more than %d device boxes - device %u,%u gets Waves' box, no preamp control (restart LV1)",
        static_cast<int>(kMaxDeviceBoxes), vendor, product);
    return inner;
  }
  DeviceBox* b = static_cast<DeviceBox*>(std::calloc(1, sizeof(DeviceBox)));
  // Without memory the inner box is returned unwrapped.
  if (!b) return inner;
  // All slots forward first; the eight assignments below replace the ones this wrapper handles.
  std::memcpy(b->slot, ks_box_forwarders, sizeof b->slot);
  b->slot[kIoBoxRelease] = reinterpret_cast<SlotFn>(&box_release);
  b->slot[kIoBoxSetListener] = reinterpret_cast<SlotFn>(&ks_box_set_listener);
  b->slot[kIoBoxSetStatus] = reinterpret_cast<SlotFn>(&box_set_status);
  b->slot[kIoBoxDeviceUp] = reinterpret_cast<SlotFn>(&box_device_up);
  b->slot[kIoBoxSetChunk] = reinterpret_cast<SlotFn>(&box_set_chunk);
  b->slot[kIoBoxGetChunk] = reinterpret_cast<SlotFn>(&box_get_chunk);
  b->slot[kIoBoxSetMac] = reinterpret_cast<SlotFn>(&box_set_mac);
  b->slot[kIoBoxQueryInterface] = reinterpret_cast<SlotFn>(&box_query_interface);
  b->inner = inner;
  b->index = index;
  b->console_type = kCardTable[row].console_type;
  b->product = product;
  // Published only after every field is set.
  publish_box(b);
  loader_log(box_log_channel(b), "[box] device box #%d created for device %u,%u", index + 1, vendor,
             product);
  return reinterpret_cast<IoBox*>(b);
}

}  // namespace ks
