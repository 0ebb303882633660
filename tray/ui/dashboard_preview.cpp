/*
 * Builds each named preview page from scratch on a demo status block, setting link pairs, sources,
 * phantom flags, the open channel and the modal in the UI state, then derives clips and signal.
 * The preview pages then paint that state in a dashboard frame through a link that refuses every
 * command.
 */
#include "tray/ui/dashboard_preview.h"

#include <cstring>

#include "tray/services/text_utils.h"
#include "tray/ui/lookups.h"
#include "tray/ui/model/preview_demo.h"

namespace ks::tray {

namespace {

// Page names are matched exactly; "empty" is the only one without a status block.
const char* const kPages[] = {"channels",     "detail",     "detailR",     "detailmid", "detailbus",
                              "detailshared", "detailprot", "detailalarm", "link",      "linkdiff",
                              "linkprot",     "unlink",     "ms",          "remove",    "reroute",
                              "reroutepick",  "empty"};

// Marks a pair: the lead index gets `lower`, the next one `lower + 1`; pair(b, 14, 1) sets 1 at 14
// and 2 at 15.
void pair(StatusBlock& b, int lead, uint8_t lower) {
  b.link_mode[lead] = lower;
  b.link_mode[lead + 1] = uint8_t(lower + 1);
}

}  // namespace

bool is_dashboard_page(std::string_view name) {
  for (const char* p : kPages)
    if (name == p) return true;
  return false;
}

bool prepare_dashboard_preview(std::string_view name, DashboardPreview& p) {
  if (!is_dashboard_page(name)) return false;
  // Every field is reset so nothing from the previously prepared page carries over.
  p.ui = DashboardUiState{};
  p.bs = BridgeState{};
  p.view = BridgeView{};
  p.view.lv1_running = name != "empty";
  p.view.lv1_uptime_ms = 600000;
  p.view.lv1_version = from_utf8(kDemoLv1Version);
  if (name == "empty") {
    p.view.lv1_running = false;
    p.block.reset();
    return true;
  }
  p.block = std::make_unique<StatusBlock>();
  StatusBlock& b = *p.block;
  make_demo_status_block(b);
  // Input pairs as the desk pairs them (odd input leading): LCL 15 + 16 stereo, A 11 + 12 mid/side.
  std::memset(b.link_mode, 0, sizeof b.link_mode);
  pair(b, 14, 1);
  pair(b, 26, 3);
  pair(b, 22, 1);  // A 7 + 8, the ambience pair
  // B 1 feeds two strips.
  std::memcpy(b.src_bank[41], "B", 2);
  b.src_input[41] = 1;
  // Index 15 gets a parked gain equal to its current gain.
  b.parked_valid[15] = 1, b.parked_gain_db[15] = b.gain_db[15];

  // -1 leaves no channel page open.
  int open = -1;
  if (name == "detail")
    open = 4;
  else if (name == "detailR")
    open = 15;
  else if (name == "detailmid")
    open = 27;
  else if (name == "detailbus") {
    // A return on the strip: patched, without a head amp.
    open = 62;
    std::memcpy(b.src_bank[62], "USB", 4);
    b.src_input[62] = 7;
  } else if (name == "detailshared")
    open = 41;
  else if (name == "detailprot")
    open = 2;
  else if (name == "detailalarm")
    open = 2, b.phantom[2] = 1;
  // All popover pages open index 16 with link_op 3 for "ms", 2 for "unlink", 1 otherwise; both
  // legs start with 48V off, "linkdiff" turns it on for one leg, and "linkprot" also protects the
  // other.
  if (name == "link" || name == "linkdiff" || name == "linkprot" || name == "unlink" ||
      name == "ms") {
    open = 16;
    p.ui.link_popover_open = true;
    p.ui.link_op = name == "unlink" ? 2 : (name == "ms" ? 3 : 1);
    b.phantom[16] = b.phantom[17] = 0;
    if (name == "linkdiff") b.phantom[16] = 1;
    if (name == "linkprot") b.phantom[16] = 1, b.is_protected[17] = 1;
    if (name == "unlink") pair(b, 16, 1);
  }
  p.ui.selected_channel = open;
  if (name == "remove") {
    p.ui.modal = kModalRemove;
    // The remove page is shown with LV1 not running.
    p.view.lv1_running = false;
  }
  if (name == "reroute" || name == "reroutepick") {
    p.ui.modal = kModalReroute;
    p.ui.reroute_channel = 16;
    std::memcpy(p.ui.reroute_group, "A", 2);
    char groups[16][kBankBytes] = {};
    uint32_t counts[16] = {};
    // Groups are read from the block's raw bytes, 16 at most; the count stored is what that call
    // returns.
    p.ui.reroute_group_count =
        uint32_t(reroute_groups_of({reinterpret_cast<uint8_t*>(&b), sizeof b}, groups, counts, 16));
    std::memcpy(p.ui.reroute_groups, groups, sizeof groups);
    if (name == "reroutepick") p.ui.reroute_input = 9;
  }
  p.view.block = p.block.get();
  // Clips and signal are derived from the block before the first paint.
  p.bs.meter_rate.hz = 20;  // the demo desk's meter stream, a frame every 50 ms
  track_clips(p.bs.clips, p.view.block);
  scan_signal(p.bs.signal, p.view.block, watched_channels(p.view.block), 0);
  return true;
}

// Every post fails with the not-running refusal and returns id 0.
uint32_t PreviewLink::post(const CommandRequest&, std::string* refusal) {
  if (refusal) *refusal = kRefusedNotRunning;
  return 0;
}

void DashboardPreviewPages::paint_page(Canvas& g, PaintContext& pc, DashboardUiState& ui, float W) {
  ui.content_height = paint_status_page(g, pc, p_.view, ui, p_.bs, W);
  draw_meter_overlay(g, p_.bs.meters, p_.view.block, p_.bs.clips, watched_channels(p_.view.block));
}

float DashboardPreviewPages::paint_over(Canvas& g, PaintContext& pc, DashboardUiState& ui, float W,
                                        float H) {
  // The details panel wins over an open channel; 0 asks for no extra height.
  if (ui.details_open)
    paint_details_panel(g, p_.view, p_.bs);
  else if (ui.selected_channel >= 0)
    paint_channel_detail(g, pc, p_.view, ui, p_.bs, link_, W, H);
  return 0;
}

float DashboardPreviewPages::paint_modal(Canvas& g, PaintContext& pc, DashboardUiState& ui, float W,
                                         float H) {
  // Any modal other than the reroute page paints the remove page.
  if (ui.modal == kModalReroute)
    paint_reroute_page(g, pc, p_.view, ui, p_.bs, link_, W, H);
  else
    paint_remove_page(g, pc, p_.view.lv1_running, W, H);
  return 0;
}

}  // namespace ks::tray
