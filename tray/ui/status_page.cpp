// The status page: header with the state pill, notices, grid tools, group chips and the grid.
#include <algorithm>
#include <bit>
#include <cmath>

#include "tray/services/text_utils.h"
#include "tray/ui/bridge_pages.h"
#include "tray/ui/channel_kit.h"
#include "tray/ui/command_ids.h"
#include "tray/ui/fonts.h"
#include "tray/ui/format.h"
#include "tray/ui/lookups.h"

namespace ks::tray {

namespace {

// Both helpers read their shared-memory flag through shm_load and report false for a null block.
bool answering(const StatusBlock* b) { return b && shm_load(b->desk_answering) != 0; }
bool loaded(const StatusBlock* b) { return b && shm_load(b->lv1_loaded) != 0; }

// Draws the centred card shown in place of the grid. Its message is chosen by the first matching
// case: a block exists, then lv1_starting, then lv1_running without a block, then none of these.
// Only the lv1_starting case has no button.
void empty_state(Canvas& g, PaintContext& pc, const BridgeView& v, float W, float top) {
  // btn stays null when the case has no button, and the card height then leaves out the button's
  // row.
  const char16_t *title, *body, *btn = nullptr;
  int32_t id = 0;
  Argb bc = pal::muted;
  if (v.block) {
    title = u"Waiting for the card to be assigned";
    body =
        u"Kestrune is loaded. Assign the device to a rack slot in Setup \u25B8 System Inventory and the channels will appear here.";
    btn = u"Open setup", id = kDashOpenSetup;
  } else if (lv1_starting(v)) {
    title = u"Starting up\u2026";
    body =
        u"eMotion LV1 is loading its modules. Preamp controls appear on the channel strip once it has finished, and this page follows them.";
  } else if (v.lv1_running) {
    title = u"LV1 is running, but Kestrune did not load";
    body =
        u"The module was refused at load or is not installed. On Windows 11 this is usually Smart App Control rejecting a new build \u2014 its verdict is not consistent, so a second attempt often succeeds.";
    bc = pal::bad, btn = u"Collect diagnostics", id = kDashDiagnostics;
  } else {
    title = u"eMotion LV1 is not running";
    body =
        u"Start LV1 and assign the card. Preamp controls appear on the channel strip, and this page follows them.";
    btn = u"Start LV1", id = kDashStartLv1;
  }
  // The card is at most 520 wide, keeps 16 px margins and is centred; at W 976 it is 520 wide at x
  // 228.
  const float cw = std::min(W - 32, 520.0f), x = (W - cw) / 2;
  const float bh = text_height(g, body, font::body, cw - 48);
  // Height is 24 top padding, a 22 title, an 8 gap, the wrapped body, then 16 plus a 32 button
  // when there is one, then 24 bottom. The body therefore starts at top + 54.
  const float h = 24 + 22 + 8 + bh + (btn ? 16 + 32 : 0) + 24;
  g.fill_round_rect(pal::surface1, x, top, cw, h, 10);
  add_rounded_rect(g, pal::surface5, x, top, cw, h, 10);
  draw_text_box(g, title, font::title, pal::text, x + 24, top + 24, cw - 48, TextAlign::near_);
  draw_wrapped_text(g, body, font::body, bc, x + 24, top + 54, cw - 48);
  if (btn)
    draw_button(g, pc, font::body_semibold, btn, x + 24, top + 54 + bh + 16,
                text_width(g, btn, font::body_semibold) + 32, 32, id, true, true);
}

}  // namespace

// Checks run in order and the first match wins. Linked needs the module loaded, the desk
// answering, no degraded flag, no too_old and zero problems; only this result sets linked true.
// Otherwise the pill reads Attention when loaded and answering, Desk unreachable when only loaded,
// and No card assigned for a block not loaded. Without a block it reads starting, module not
// loaded or not running.
PillState status_pill(const BridgeView& v) {
  const StatusBlock* b = v.block;
  if (b) {
    const bool ans = answering(b), ld = loaded(b), deg = shm_load(b->degraded) != 0;
    if (ld && ans && !deg && !v.too_old && v.problems == 0) return {u"Linked", pal::ok, true};
    const uint32_t d = shm_load(b->discovery_decision);
    // This pill needs a block of version 15 or later, a desk not answering and a
    // discovery_decision of 4 or 5. It is tested before the loaded checks below, so it wins over
    // them.
    if (!ans && block_version(b) >= 15 && (d == 4 || d == 5))
      return {u"Choose the console in Setup", pal::warn, false};
    if (ld && ans) return {u"Attention", pal::warn, false};
    if (ld) return {u"Desk unreachable", pal::bad, false};
    return {u"No card assigned", pal::warn, false};
  }
  if (lv1_starting(v)) return {u"Starting\u2026", pal::muted, false};
  if (v.lv1_running) return {u"Module not loaded", pal::bad, false};
  return {u"Not running", pal::muted, false};
}

// Paints top to bottom and returns the content height. It appends hit regions to pc, rebuilds
// bs.meters, and records the grid's columns, cell width, top and footer line count in bs.
// bs.meters is cleared first because each paint appends one entry per meter bar.
float paint_status_page(Canvas& g, PaintContext& pc, const BridgeView& v,
                        const DashboardUiState& ui, BridgeState& bs, float W) {
  const StatusBlock* b = v.block;
  bs.meters.clear();
  // Header.
  g.fill_round_rect(pal::surface1, 16, 16, W - 32, 64, 10);
  add_rounded_rect(g, pal::surface5, 16, 16, W - 32, 64, 10);
  draw_state_icon(g, 32, 36, 24, pal::ok);
  draw_text_box(g, u"Kestrune", font::title, pal::text, 66, 26, 200, TextAlign::near_);
  // Console tabs start 14 px after the title's measured width.
  float tx = 66 + text_width(g, u"Kestrune", font::title) + 14;
  // Tabs appear only when both_alive is set. Each one adds region kDashShowConsole + index, and
  // the one matching active_console is drawn raised.
  if (v.both_alive) {
    const char16_t* tabs[2] = {u"WING", u"X32"};
    for (int i = 0; i < 2; ++i) {
      const float w = text_width(g, tabs[i], font::caption) + 18;
      const bool on = v.active_console == i;
      g.fill_round_rect(on ? pal::surface2 : pal::surface0, tx, 26, w, 20, 5);
      add_rounded_rect(g, on ? pal::hover_line : pal::quiet_line, tx, 26, w, 20, 5);
      draw_text_centred(g, tabs[i], font::caption, on ? pal::text : pal::muted, tx, 26, w, 20, true,
                        w);
      pc.regions.push_back({tx, 26, w, 20, kDashShowConsole + i, 1});
      tx += w + 6;
    }
  }
  std::u16string subtitle = u"Preamps on eMotion LV1's strips";
  if (b) {
    const std::string line = field_text(b->desk_line);
    // IdentityLine: model,ip,name,...: the desk's name is the third field.
    size_t p1 = line.find(','), p2 = p1 == std::string::npos ? p1 : line.find(',', p1 + 1);
    size_t p3 = p2 == std::string::npos ? p2 : line.find(',', p2 + 1);
    if (p2 != std::string::npos) {
      const std::string name =
          line.substr(p2 + 1, p3 == std::string::npos ? std::string::npos : p3 - p2 - 1);
      subtitle = fmt("%s \xC2\xB7 %s", v.active_console == 1 ? "X32 / M32" : "WING", name.c_str());
    }
  }
  draw_text_box(g, subtitle, font::caption, pal::muted, 66, 50, W / 2 - 66, TextAlign::near_);

  // State pill: the details button.
  const PillState ps = status_pill(v);
  // Preamp count and meter rate are added only when the pill is linked and a block exists. The
  // rate shows for 1 to 199 Hz, zero-padded to two digits, so 5 shows as 05.
  std::u16string pill = ps.text;
  if (ps.linked && b) {
    int amps = 0;
    for (int c = 0; c < watched_channels(b); ++c) amps += b->has_head_amp[c] != 0;
    pill += fmt(" \xC2\xB7 %d preamps", amps);
    if (bs.meter_rate.hz >= 1 && bs.meter_rate.hz < 200)
      pill += fmt(" \xC2\xB7 %02d Hz", bs.meter_rate.hz);
  }
  // The pill is the text width plus 46: the text starts 30 in, after the dot. The pill is
  // right-aligned 32 px from the page edge.
  const float pw = text_width(g, pill, font::body_semibold) + 46, px = W - 32 - pw;
  g.fill_round_rect(pal::surface0, px, 29, pw, 32, 16);
  add_rounded_rect(g, ui.details_open ? pal::hover_line : pal::quiet_line, px, 29, pw, 32, 16);
  // A 14 px halo at alpha 0x33 sits under an 8 px dot, both centred on (px + 16, 45).
  g.fill_ellipse(pal::with_alpha(ps.colour, 0x33), px + 9, 38, 14, 14);
  g.fill_ellipse(ps.colour, px + 12, 41, 8, 8);
  draw_text_box(g, pill, font::body_semibold, pal::text, px + 30, 37, pw - 36, TextAlign::near_);
  pc.regions.push_back({px, 29, pw, 32, kDashToggleDetails, 1});
  // Keeps the pill's x, y, width and height in bs after the paint.
  bs.details_button[0] = px, bs.details_button[1] = 29, bs.details_button[2] = pw,
  bs.details_button[3] = 32;
  // The leading spaces in the label leave room for the gear glyph drawn over them, 19 px into the
  // button. The returned sw is the button's width; its right edge is 10 px left of the pill.
  const float sw = draw_button_at_right(g, pc, font::caption, u"     Setup", px - 10, 33,
                                        kDashOpenSetup, true, false, 24);
  draw_gear_glyph(g, px - 10 - sw + 19, 45, 6, pal::muted);
  // The version caption is right-aligned 10 px left of the Setup button, by subtracting its
  // measured width; an empty version shows a dash.
  const std::u16string lv1 = v.lv1_version.empty() ? u"LV1 \u2014" : u"LV1 " + v.lv1_version;
  draw_text_box(g, lv1, font::caption, pal::dim,
                px - 10 - sw - 10 - text_width(g, lv1, font::caption), 38, 0, TextAlign::near_);

  // Notices.
  float y = 92;
  std::vector<std::u16string> notices;
  if (v.problems > 0) {
    // The count, and the last fault line the log scan kept.
    std::u16string n = fmt("%d problem(s) in the log", v.problems);
    if (!v.last_fault.empty()) n += u" \u2014 " + v.last_fault;
    notices.push_back(std::move(n));
  }
  if (v.install_pending)
    notices.push_back(u"A Kestrune update is waiting \u2014 it installs when eMotion LV1 closes.");
  const uint32_t ver = block_version(b);
  // Layout version mismatches in either direction each add a notice, but only when a block exists.
  if (b && ver < kAppLayoutVersion)
    notices.push_back(fmt(
        "The Kestrune module is stale (v%u, this app is v%u) \xE2\x80\x94 close eMotion LV1, then Reinstall in Setup.",
        ver, kAppLayoutVersion));
  if (b && ver > kAppLayoutVersion)
    notices.push_back(fmt(
        "The Kestrune module (v%u) is newer than this app (v%u) \xE2\x80\x94 update the app to match.",
        ver, kAppLayoutVersion));
  // Each notice is a warning card sized to its wrapped text plus 8 px above and below, stacked 8
  // px apart; y ends below the last one.
  for (const auto& n : notices) {
    const float h = text_height(g, n, font::body, W - 32 - 44) + 16;
    g.fill_round_rect(pal::warn_surface, 16, y, W - 32, h, 8);
    add_rounded_rect(g, pal::warn_line, 16, y, W - 32, h, 8);
    draw_warning_glyph(g, 32, y + h / 2, 6, pal::warn, 1.5f);
    draw_wrapped_text(g, n, font::body, pal::text, 48, y + 8, W - 32 - 44);
    y += h + 8;
  }

  const int n = watched_channels(b);
  // The grid needs a loaded block with at least one watched channel. Otherwise the empty card is
  // drawn and cell_w and grid_top are zeroed, so no cell geometry from an earlier paint is kept.
  const bool grid = b && loaded(b) && n > 0;
  if (!grid) {
    empty_state(g, pc, v, W, y + 8);
    bs.columns = dashboard_columns(W), bs.cell_w = 0, bs.grid_top = 0;
    // A fixed 200 is added for the empty card, whatever height the card measured.
    return y + 8 + 200;
  }

  // Grid tools: filters with counts, clips, the protect list and the overall meter.
  int phantom = 0, clipped = 0;
  for (int c = 0; c < n; ++c) phantom += b->phantom[c] != 0, clipped += bs.clips.latch[c] != 0;
  // Only mask bits below n are counted: with n 8 the mask is 0xFF. When n is 64 or more all bits
  // are kept, because shifting a 64-bit 1 by 64 is undefined in C++.
  const int signal =
      std::popcount(bs.signal.mask & (n >= 64 ? ~uint64_t(0) : ((uint64_t(1) << n) - 1)));
  const char16_t* names[4] = {u"All", u"Signal", u"Clipped", u"48V"};
  const int counts[4] = {n, signal, clipped, phantom};
  float fx = 16;
  // Four filter chips in view_filter order 0 to 3, each with id kDashFilterAll + index. The
  // Clipped chip gets the danger outline whenever any channel is latched, selected or not.
  for (int i = 0; i < 4; ++i) {
    const std::u16string t = std::u16string(names[i]) + u"  " + fmt("%d", counts[i]);
    const float w = text_width(g, t, font::caption) + 20;
    const bool on = ui.view_filter == uint32_t(i);
    const bool mark = i == 2 && counts[2] >= 1;
    g.fill_round_rect(on ? pal::surface2 : pal::surface0, fx, y, w, 26, 6);
    add_rounded_rect(g, mark ? pal::danger_line : (on ? pal::hover_line : pal::quiet_line), fx, y,
                     w, 26, 6);
    draw_text_centred(g, t, font::caption, mark ? pal::bad : (on ? pal::text : pal::muted), fx, y,
                      w, 26, true, w);
    pc.regions.push_back({fx, y, w, 26, kDashFilterAll + i, 1});
    fx += w + 6;
  }
  fx += 6;
  // Clear clips is offered when either the tracker's clipped_channels or the latched count found
  // above is above zero.
  if (bs.clips.clipped_channels > 0 || clipped > 0) {
    const float w = text_width(g, u"Clear clips", font::caption) + 20;
    draw_button(g, pc, font::caption, u"Clear clips", fx, y, w, 26, kDashClearClips, true, false);
    fx += w + 10;
  } else {
    draw_text_box(g, u"No clips", font::caption, pal::dim, fx, y + 6, 80, TextAlign::near_);
    fx += text_width(g, u"No clips", font::caption) + 14;
  }
  // Overall meter at the right.
  const float mw = std::min(180.0f, std::max(80.0f, W * 0.16f)), mx = W - 16 - 12 - mw;
  draw_text_box(g, u"\u221260", font::mono_small, pal::dim, mx - 30, y + 6, 28, TextAlign::near_);
  g.fill_round_rect(pal::surface0, mx, y + 10, mw, 6, 3);
  // Channel −1 marks the overall meter in the overlay list; cells use their channel index.
  bs.meters.push_back({mx, y + 10, mw, 6, -1, 0});
  draw_text_box(g, u"0", font::mono_small, pal::dim, mx + mw + 3, y + 6, 12, TextAlign::near_);
  if (bs.clips.loudest_peak_db > kNoLevelDb)
    draw_text_box(g, u"pk " + db_text(bs.clips.loudest_peak_db), font::mono_small, pal::muted, mx,
                  y + 16, mw, TextAlign::far_);
  // Protect list between the clips and the meter.
  {
    // protect_count is read from shared memory and capped at kProtectCapacity before the array is
    // indexed.
    const uint32_t pn = std::min<uint32_t>(shm_load(b->protect_count), kProtectCapacity);
    std::u16string t = u"48V locked: ";
    if (pn == 0) t += u"none";
    // room runs from the current x to 40 px before the meter, clear of the −60 label at mx − 30.
    const float room = mx - 40 - fx;
    uint32_t shown = 0;
    for (uint32_t i = 0; i < pn; ++i) {
      std::u16string e = (shown ? u" \u00B7 " : u"") +
                         fmt("%s %u", field_text(b->protect[i].bank).c_str(), b->protect[i].input);
      // An entry is added only while the text plus a reserved " +99" still fits. The overflow
      // suffix added below then fits when it has at most two digits.
      if (text_width(g, t + e + u" +99", font::caption) > room) break;
      t += e, ++shown;
    }
    if (shown < pn) t += fmt(" +%u", pn - shown);
    // The protect text is skipped when 40 px or less remain.
    if (room > 40)
      draw_text_box(g, t, font::caption, pal::muted, fx, y + 6, room, TextAlign::near_);
  }
  // The tools row is 26 high; this step leaves a 10 px gap before the group chips.
  y += 36;

  // Groups of the watched range.
  {
    float cx = 16;
    // range_count is capped at kGroupRanges before indexing ranges.
    const uint32_t rn = std::min<uint32_t>(b->range_count, kGroupRanges);
    for (uint32_t i = 0; i < rn; ++i) {
      const std::string bank = field_text(b->ranges[i].bank);
      int chans = 0, amps = 0;
      // Counts watched channels whose source bank is in this range's group according to
      // same_group; groups with none are skipped.
      for (int c = 0; c < n; ++c)
        if (same_group(field_text(b->src_bank[c]), bank)) ++chans, amps += b->has_head_amp[c] != 0;
      if (chans == 0) continue;
      std::u16string t = fmt("%s \xC2\xB7 %d ch", bank.c_str(), chans);
      // The range text is shown only when at least one of the group's channels has a head amp.
      if (amps > 0)
        t += u"  " + db_text(b->ranges[i].min) + u" \u2026 " + db_text(b->ranges[i].max) +
             u" \u00B7 step " + db_text(b->ranges[i].step, 2);
      else
        t += u"  no preamp";
      const float w = text_width(g, t, font::caption) + 26;
      // Chips stop at the first one that would pass the right margin, so later groups are not
      // drawn.
      if (cx + w > W - 16) break;
      g.fill_round_rect(pal::surface0, cx, y, w, 24, 6);
      add_rounded_rect(g, pal::surface3, cx, y, w, 24, 6);
      g.fill_round_rect(source_tag_colour(bank), cx + 8, y + 6, 3, 12, 1.5f);
      draw_text_box(g, t, font::caption, pal::muted, cx + 16, y + 5, w - 18, TextAlign::near_);
      cx += w + 6;
    }
    // The caption needs at least 200 px left after the last chip.
    if (cx + 200 < W - 16)
      draw_text_box(g, u"read from the console, never assumed", font::caption, pal::dim, cx + 6,
                    y + 5, W - 16 - cx, TextAlign::near_);
  }
  y += 24 + 19;  // the grid starts at 171 when no notice is shown

  // Channel grid.
  const int cols = dashboard_columns(W);
  // Cells share W minus 32 of margins and 5 px gaps between columns. At W 976 with 8 columns each
  // cell is (944 − 35) / 8 = 113.625 wide.
  const float cw = (W - 32 - 5.0f * float(cols - 1)) / float(cols);
  bs.columns = cols, bs.cell_w = cw, bs.grid_top = y;
  for (int c = 0; c < n; ++c) {
    // Cells fill rows left to right, and rows are 83 apart: a 78 cell plus a 5 gap.
    const float x = 16 + float(c % cols) * (cw + 5), cy = y + float(c / cols) * 83;
    const bool amp = b->has_head_amp[c] != 0;
    // The filter only dims. Non-matching cells are still drawn and clickable, get a veil on top,
    // and their meter entry carries 1.
    bool match = true;
    if (ui.view_filter == 1) match = (bs.signal.mask >> c) & 1;
    if (ui.view_filter == 2) match = bs.clips.latch[c] != 0;
    if (ui.view_filter == 3) match = b->phantom[c] != 0;
    const bool hover = pc.hover_id == kDashChannel + c;
    g.fill_round_rect(hover ? pal::surface2 : pal::surface1, x, cy, cw, 78, 8);
    add_rounded_rect(g, hover ? pal::hover_line : pal::surface3, x, cy, cw, 78, 8);
    g.fill_round_rect(source_tag_colour(field_text(b->src_bank[c])), x + 5, cy + 3, 2, 72, 1);
    draw_text_box(g, fmt("%02d", c + 1), font::mono_small, pal::dim, x + 12, cy + 7, 22,
                  TextAlign::near_);
    const std::u16string src = is_unpatched(b, c) ? u"unpatched" : source_label(b, c);
    // link_mode is read only from blocks of version 5 or later, and mute_state from version 7 or
    // later; older blocks read as 0.
    const uint8_t lm = block_version(b) >= 5 ? b->link_mode[c] : 0;
    draw_text_box(g, src, font::caption, pal::muted, x + 34, cy + 6, cw - 34 - (lm ? 34 : 6),
                  TextAlign::near_);
    if (lm) {
      // Badge text is L for 1, R for 2 and M/S for any other nonzero value.
      const char16_t* lt = lm == 1 ? u"L" : (lm == 2 ? u"R" : u"M/S");
      const float bw = std::max(17.0f, text_width(g, lt, font::caption) + 8);
      add_rounded_rect(g, pal::accent, x + cw - 8 - bw, cy + 6, bw, 15, 3);
      draw_text_centred(g, lt, font::caption, pal::accent, x + cw - 8 - bw, cy + 6, bw, 15, true,
                        bw);
    }
    std::u16string name = channel_name(b, c);
    // shares counts watched channels with the same input in the same group, this one included, and
    // the name gains the count when it is above 1. Unpatched strips skip the count.
    int shares = 0;
    if (!is_unpatched(b, c))
      for (int o = 0; o < n; ++o)
        shares += b->src_input[o] == b->src_input[c] &&
                  same_group(field_text(b->src_bank[o]), field_text(b->src_bank[c]));
    if (shares > 1) name += fmt("  \xC3\x97%d", shares);

    // The gain row's badges sit at the right: 48V outermost, MUTE left of it. Where they would
    // cover the gain, MUTE moves up to the end of the name's row; the unit is drawn only where
    // it fits before them.
    const std::u16string gt = amp ? db_text(b->gain_db[c]) : u"\u2013\u2013";
    // gain_end is where the gain text stops; without a head amp, 30 px are reserved for the dash
    // placeholder.
    const float gain_end = x + 12 + (amp ? text_width(g, gt, font::title_semibold) : 30.0f);
    const float right = x + cw - 8;
    // The 48V badge takes width only when the channel has a head amp and phantom is set.
    const float w48 = amp && b->phantom[c] ? text_width(g, u"48V", font::caption) + 10 : 0;
    const bool muted = block_version(b) >= 7 && b->mute_state[c];
    const float wm = muted ? text_width(g, u"MUTE", font::caption) + 10 : 0;
    float row_left = right - w48;  // where the gain row's badges begin
    float mute_x = row_left - 4 - wm, mute_y = cy + 41;
    // MUTE moves up to the name row when its gain-row slot would start within 4 px of the gain's
    // end, and the name is then cut 4 px before it. Otherwise row_left moves to MUTE's left edge,
    // so the unit check below allows for it.
    const bool mute_up = muted && mute_x < gain_end + 4;
    if (mute_up) {
      mute_x = right - wm;
      mute_y = cy + 22;
    } else if (muted) {
      row_left = mute_x;
    }
    draw_text_box(g, name, font::caption, pal::text, x + 12, cy + 22,
                  (mute_up ? mute_x - 4 - (x + 12) : cw - 20), TextAlign::near_);
    if (amp) {
      draw_text_box(g, gt, font::title_semibold, pal::text, x + 12, cy + 38, cw - 20,
                    TextAlign::near_);
      const float unit_x = x + 14 + text_width(g, gt, font::title_semibold);
      // The dB unit is drawn only if it ends at least 3 px before the badges.
      if (unit_x + text_width(g, u"dB", font::caption) <= row_left - 3)
        draw_text_box(g, u"dB", font::caption, pal::dim, unit_x, cy + 42, 20, TextAlign::near_);
    } else {
      draw_text_box(g, gt, font::title_semibold, pal::dim, x + 12, cy + 38, 30, TextAlign::near_);
    }
    if (w48 > 0) draw_48v_badge(g, font::caption, right - w48, cy + 41, pal::bad);
    if (muted) {
      g.fill_round_rect(pal::bad_surface, mute_x, mute_y, wm, 17, 3);
      draw_text_centred(g, u"MUTE", font::caption, pal::bad, mute_x, mute_y, wm, 17, true, wm);
    }
    g.fill_round_rect(pal::surface0, x + 12, cy + 66, cw - 24, 5, 2);
    bs.meters.push_back({x + 12, cy + 66, cw - 24, 5, c, uint8_t(match ? 0 : 1)});
    if (!match) g.fill_round_rect(pal::veil, x, cy, cw, 78, 8);
    pc.regions.push_back({x, cy, cw, 78, kDashChannel + c, 1});
  }
  // Rows are rounded up: 64 channels in 8 columns give 8 rows, and y advances 8 × 83 + 10.
  const int rows = (n + cols - 1) / cols;
  y += float(rows) * 83 + 10;

  // Footer hints, wrapped as the width allows; the count of lines is kept for the page height.
  const std::u16string hints =
      u"Gain and 48V follow the desk both ways.   Click a channel for its head amp, stereo link and routing.   48V stays with the XLR \u2014 a link or repatch never moves it.   Ctrl+Shift+D";
  const float hh = text_height(g, hints, font::caption, W - 32);
  const float lh = text_height(g, u"X", font::caption, W - 32);
  // The line count is the wrapped height divided by one line's height, rounded and at least 1; a
  // zero line height falls back to 1.
  bs.hint_lines = lh > 0 ? unsigned(std::max(1.0f, std::round(hh / lh))) : 1;
  draw_wrapped_text(g, hints, font::caption, pal::dim, 16, y, W - 32);
  // Returns y + 16, plus 15 for each line beyond the first, plus 16, so one hint line gives y +
  // 32.
  return y + 16 + float(bs.hint_lines) * 15 - 15 + 16;
}

}  // namespace ks::tray
