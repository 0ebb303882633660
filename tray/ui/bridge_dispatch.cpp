/*
 * Turns dashboard clicks into commands posted to the bridge through BridgeLink, and folds the
 * answers back into the dashboard's UI state. A click either changes only ui fields or posts a
 * CommandRequest and keeps the returned sequence in ui.action_seq. take_action_outcome and
 * take_reroute_outcome then poll link.result for that sequence and turn it into reply text. Every
 * post overwrites action_seq, so one command is followed at a time. The reroute page lists a
 * group's inputs by posting a scan, and caches the list the block reports in BridgeState, keyed by
 * group.
 */
#include "tray/ui/bridge_dispatch.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "tray/ui/lookups.h"

namespace ks::tray {

namespace {

constexpr uint32_t kRingVersion = 13;  // blocks below this have no command ring

// Copies at most 7 bytes and zero-fills the rest, so the 8-byte field always ends in a NUL. For
// example, ABCDEFGHI is stored as ABCDEFG.
void set_group(char (&dst)[8], std::string_view g) {
  std::memset(dst, 0, sizeof dst);
  std::memcpy(dst, g.data(), std::min<size_t>(g.size(), 7));
}

// A zero sequence means the post was refused, so the refusal text replaces the working text.
void post_pending(DashboardUiState& ui, BridgeLink& link, const CommandRequest& r) {
  std::string refusal;
  ui.action_seq = link.post(r, &refusal);
  ui.action_reply = ui.action_seq ? kWorkingText : refusal;
}

void choose_mode(DashboardUiState& ui, BridgeLink& link, const StatusBlock* b, int ch,
                 uint32_t want) {
  // want: 0 mono, 1 stereo, 2 mid/side
  if (!b || block_version(b) < 5 || is_unpatched(b, ch)) return;
  // link_mode maps to the current mode: 0 is mono, 1 to 2 is stereo, 3 to 4 is mid/side, and
  // anything higher counts as mono.
  const uint8_t lm = b->link_mode[ch];
  const uint32_t now = lm == 0 ? 0 : (lm <= 2 ? 1 : (lm <= 4 ? 2 : 0));
  if (want == now) return;
  // The operation code as posted: want 0 gives 2, want 1 gives 1, and want 2 gives 3. The popover
  // choices return to their defaults each time.
  ui.link_op = want == 0 ? 2 : (want == 1 ? 1 : 3);
  ui.link_phantom_choice = 0;
  ui.unlink_gain_choice = 3;
  ui.action_reply.clear();
  // Only an unlink that unlink_goes_straight allows is posted at once, with option 3 and the
  // current gain. Every other change opens the popover for confirmation.
  if (ui.link_op != 2 || !unlink_goes_straight(b, ch)) {
    ui.link_popover_open = true;
    return;
  }
  post_pending(ui, link, {2, ch, 3, b->gain_db[ch], {}, 0});
}

void open_reroute(DashboardUiState& ui, BridgeLink& link, const StatusBlock* b, int ch) {
  if (block_version(b) < 11) {
    ui.action_reply = kTooOldToReroute;
    return;
  }
  // Opening the modal clears the channel selection and the popover. The group slots that
  // reroute_groups_of does not fill are cleared.
  ui.reroute_channel = ch;
  ui.reroute_input = 0;
  ui.reroute_reply.clear();
  ui.selected_channel = -1;
  ui.link_popover_open = false;
  ui.modal = kModalReroute;
  char groups[16][kBankBytes] = {};
  uint32_t counts[16] = {};
  const size_t n = reroute_groups_of(
      {reinterpret_cast<uint8_t*>(const_cast<StatusBlock*>(b)), sizeof *b}, groups, counts, 16);
  ui.reroute_group_count = uint32_t(n);
  for (size_t i = 0; i < 16; ++i)
    set_group(ui.reroute_groups[i], i < n ? field_text(groups[i]) : "");
  // The scan starts on the channel's source group. If that is empty or OFF, it uses the first
  // range's bank if there is one, and otherwise LCL.
  std::string g = field_text(b->src_bank[ch]);
  if (g.empty() || same_group(g, "OFF")) {
    g = std::min<uint32_t>(b->range_count, kGroupRanges) > 0 ? field_text(b->ranges[0].bank) : "";
    if (g.empty()) g = "LCL";
  }
  start_reroute_scan(ui, link, g);
}

void reroute_page_click(int32_t id, bool inside, DashboardUiState& ui, BridgeState& bs,
                        BridgeLink& link) {
  const StatusBlock* b = link.block();
  if (id >= kDashRerouteInput && id < kDashRerouteInput + kRerouteInputCells) {
    // The input drawn in that cell, never an index into a list that may have changed since.
    const size_t n = size_t(id - kDashRerouteInput);
    if (b && n < bs.cell_inputs.size() && bs.cell_inputs[n] >= 1) {
      const uint32_t input = bs.cell_inputs[n];
      ui.reroute_input = ui.reroute_input == input ? 0 : input;
      ui.reroute_reply.clear();
    }
    return;
  }
  // Only tabs within the counted groups start a scan.
  if (id >= kDashRerouteGroup && id < kDashRerouteGroup + kRerouteGroupTabs) {
    const uint32_t n = uint32_t(id - kDashRerouteGroup);
    if (b && n < std::min<uint32_t>(ui.reroute_group_count, kRerouteGroupTabs))
      start_reroute_scan(ui, link, field_text(ui.reroute_groups[n]));
    return;
  }
  // A repatch needs a chosen input. An unroute posts group OFF with input 1. A pending value of 5
  // blocks further repatches, and a refused post resets it so the user can try again.
  if (id == kDashRepatch || id == kDashUnroute) {
    if (!b) return;
    if (id == kDashRepatch && ui.reroute_input < 1) return;
    if (ui.reroute_pending == 5) return;  // one repatch at a time
    ui.reroute_reply = id == kDashRepatch ? kRepatchingText : kUnroutingText;
    ui.reroute_pending = 5;
    ui.reroute_listing = false;
    const std::string group = id == kDashRepatch ? field_text(ui.reroute_group) : "OFF";
    std::string refusal;
    ui.action_seq =
        link.post({5, ui.reroute_channel, 0, 0.0, group, id == kDashRepatch ? ui.reroute_input : 1},
                  &refusal);
    if (!ui.action_seq) {
      ui.reroute_reply = refusal;
      ui.reroute_pending = 0;
    } else {
      ui.action_reply.clear();
    }
    return;
  }
  // The close button, or any click outside the panel, closes the page. A click on empty panel area
  // before an input is chosen shows the hint.
  if (id == kDashCloseReroute || !inside) {
    close_reroute_page(ui);
    return;
  }
  if (id == kDashNone && ui.reroute_input == 0) ui.reroute_reply = kPickFirstText;
}

}  // namespace

// Takes the first 7 characters, the width of a group field, in upper case, so lcl and LCL share
// one cache entry.
std::string cache_key(std::string_view group) {
  std::string k(group.substr(0, 7));
  for (char& c : k) c = char(std::toupper(static_cast<unsigned char>(c)));
  return k;
}

// Done gives no text. A desk that does not answer gives the link-down text. A refusal is shown
// with the desk's reply, or as the generic text when the reply is empty.
std::string outcome_text(uint32_t result, const std::string& reply) {
  if (result == uint32_t(ControlResult::Done)) return {};
  if (result == uint32_t(ControlResult::DeskNotAnswering)) return kLinkDownText;
  if (reply.empty()) return kDeskRefusedText;
  return std::string(kRefusedPrefix) + reply;
}

void close_reroute_page(DashboardUiState& ui) {
  ui.modal = kModalNone;
  ui.reroute_channel = -1;
  ui.reroute_input = 0;
  ui.reroute_reply.clear();
  ui.reroute_pending = 0;
  ui.reroute_listing = false;
}

// Moves one step and clamps the result into range. Refuses when the gain is not finite, is within
// 0.001 of the limit in that direction, or the channel has no head amp. For example, with max 60
// and step 2.5, a gain of 59 stepped up gives 60.
bool gain_step_target(const StatusBlock* b, int ch, bool up, double* value) {
  if (!b || ch < 0 || ch >= watched_channels(b) || !b->has_head_amp[ch]) return false;
  const GainRange r = channel_gain_range(b, ch);
  const double gain = b->gain_db[ch];
  if (!std::isfinite(gain)) return false;
  if (up ? !(gain < r.max - 0.001) : !(gain > r.min + 0.001)) return false;
  *value = std::clamp(up ? gain + r.step : gain - r.step, r.min, r.max);
  return true;
}

// A channel without a head amp unlinks straight away. Otherwise the freed channel is the one fed
// by the next input of the same bank when the input is odd, or the channel itself when it is even.
// It also needs block version 10 or later, a valid parked gain, and that parked gain within half a
// step of the current one. For example, with step 0.5, parked 10.2 against 10.0 qualifies.
bool unlink_goes_straight(const StatusBlock* b, int ch) {
  if (!b || ch < 0 || ch >= int(kChannels)) return false;
  if (!b->has_head_amp[ch]) return true;
  const uint32_t in = b->src_input[ch];
  const int freed = (in % 2) ? find_channel(b, field_text(b->src_bank[ch]), in + 1) : ch;
  if (freed < 0 || freed > 63 || block_version(b) < 10 || !b->parked_valid[freed]) return false;
  const double half = channel_gain_range(b, ch).step / 2;
  return std::fabs(b->parked_gain_db[freed] - b->gain_db[freed]) <= half;
}

void start_reroute_scan(DashboardUiState& ui, BridgeLink& link, const std::string& group) {
  const StatusBlock* b = link.block();
  if (!b) return;
  set_group(ui.reroute_group, group);
  ui.reroute_listing = true;
  ui.reroute_reply.clear();
  ui.reroute_input = 0;
  ui.reroute_pending = 4;
  // The list serial is stored before posting, so a newer list from the block can be recognised
  // later.
  ui.reroute_list_serial = shm_load(b->input_list_serial);
  ui.action_seq =
      link.post({4, ui.reroute_channel, 0, 0.0, field_text(ui.reroute_group), 0}, nullptr);
  ui.action_reply.clear();
}

// Returns early while the result is not yet there. A block older than kRingVersion ends the wait
// with the too-old text. A result of Done also closes the popover.
void take_action_outcome(DashboardUiState& ui, BridgeLink& link) {
  if (!ui.action_seq) return;
  const StatusBlock* b = link.block();
  if (b && block_version(b) < kRingVersion) {
    // A module of an older layout took over: it will never answer this command.
    ui.action_reply = kRefusedTooOld;
    ui.action_seq = 0;
    return;
  }
  uint32_t result = 0;
  std::string reply;
  if (!link.result(ui.action_seq, &result, &reply)) return;
  ui.action_seq = 0;
  ui.action_reply = outcome_text(result, reply);
  if (result == uint32_t(ControlResult::Done)) ui.link_popover_open = false;
}

// The page closes when the block is gone or no channel is set. After Done, a repatch (5) closes
// the page. A scan (4) caches the listed inputs, capped at kListedInputs, but only when the
// block's list is for the group being shown.
void take_reroute_outcome(DashboardUiState& ui, BridgeState& bs, BridgeLink& link) {
  const StatusBlock* b = link.block();
  if (!b || ui.reroute_channel < 0) {
    close_reroute_page(ui);
    return;
  }
  if (!ui.action_seq) return;
  if (block_version(b) < kRingVersion) {
    ui.action_seq = 0;
    ui.reroute_pending = 0;
    ui.reroute_listing = false;
    ui.reroute_reply = kRefusedTooOld;
    return;
  }
  uint32_t result = 0;
  std::string reply;
  if (!link.result(ui.action_seq, &result, &reply)) return;
  // Read before the reset below, which clears it.
  const uint32_t pending = ui.reroute_pending;
  ui.reroute_listing = false;
  ui.action_seq = 0;
  ui.reroute_pending = 0;
  ui.reroute_reply = outcome_text(result, reply);
  if (result != uint32_t(ControlResult::Done)) return;
  if (pending == 5) {
    close_reroute_page(ui);
  } else if (pending == 4 &&
             same_group(field_text(b->input_list_group), field_text(ui.reroute_group))) {
    const uint32_t n = std::min<uint32_t>(shm_load(b->input_list_count), kListedInputs);
    bs.input_cache[cache_key(field_text(ui.reroute_group))].assign(b->input_list,
                                                                   b->input_list + n);
    ui.reroute_list_serial = shm_load(b->input_list_serial);
  }
}

void BridgeClicks::reroute_click(DashboardUiState& ui, int32_t id, float x, float y) {
  const float* r = ui.reroute_panel;
  // The panel is x, y, width, height, and its edges count as inside. For a panel of 100, 50, 400,
  // 300, x 500 is inside and 500.1 is not.
  const bool inside = x >= r[0] && x <= r[0] + r[2] && y >= r[1] && y <= r[1] + r[3];
  reroute_page_click(id, inside, ui, bs_, link_);
}

void BridgeClicks::page_command(DashboardUiState& ui, int32_t id) {
  const StatusBlock* b = link_.block();
  const int ch = ui.selected_channel;
  switch (id) {
    case kDashShowConsole:
    case kDashShowConsole + 1:
      // A console is shown only when it is alive; showing it closes the channel page.
      if (link_.console_alive(id - kDashShowConsole)) {
        ui.active_console = id - kDashShowConsole;
        link_.show_console(id - kDashShowConsole);
        ui.close_channel_page();
      }
      return;
    case kDashFilterAll: ui.view_filter = 0; return;
    case kDashFilterSignal:
    case kDashFilterClipped:
    case kDashFilterPhantom: {
      // Filter ids are offsets from kDashFilterAll. Clicking the active filter returns to 0.
      const uint32_t f = uint32_t(id - kDashFilterAll);
      ui.view_filter = ui.view_filter == f ? 0 : f;
      return;
    }
    case kDashClearClips:
      clear_clip_history(bs_.clips);
      if (ui.view_filter == 2) ui.view_filter = 0;  // the clipped channels, now none
      return;
    case kDashCloseChannel: ui.close_channel_page(); return;
    case kDashModeMono:
    case kDashModeStereo:
    case kDashModeMidSide:
      if (ch >= 0) choose_mode(ui, link_, b, ch, uint32_t(id - kDashModeMono));
      return;
    case kDashReroute:
      if (b && ch >= 0) open_reroute(ui, link_, b, ch);
      return;
    case kDashClosePopover:
      ui.link_popover_open = false;
      ui.action_reply.clear();
      return;
    case kDashConfirmPopover:
      if (!b || ch < 0 || ch >= watched_channels(b)) return;
      // Confirming posts the pending operation. An unlink carries the gain choice and the current
      // gain; a link carries the phantom choice.
      if (ui.link_op == 2)
        post_pending(ui, link_, {2, ch, uint32_t(ui.unlink_gain_choice), b->gain_db[ch], {}, 0});
      else if (ui.link_op == 1 || ui.link_op == 3)
        post_pending(ui, link_, {ui.link_op, ch, uint32_t(ui.link_phantom_choice), 0.0, {}, 0});
      return;
    case kDashLinkPhantomOff:
    case kDashLinkPhantomOn: ui.link_phantom_choice = popover_choice(id); return;
    case kDashUnlinkMatchGain:
    case kDashUnlinkKeepGain: ui.unlink_gain_choice = popover_choice(id); return;
    case kDashGainDown:
    case kDashGainUp: {
      double v = 0;
      if (gain_step_target(b, ch, id == kDashGainUp, &v))
        post_pending(ui, link_, {6, ch, 0, v, {}, 0});
      return;
    }
    default: return;
  }
}

}  // namespace ks::tray
