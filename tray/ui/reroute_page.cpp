// The reroute page: the physical desk input that feeds one LV1 channel, chosen from the group
// lists the console module publishes, with notes on what the choice changes.
#include <algorithm>

#include "tray/services/text_utils.h"
#include "tray/ui/bridge_pages.h"
#include "tray/ui/channel_kit.h"
#include "tray/ui/command_ids.h"
#include "tray/ui/fonts.h"
#include "tray/ui/format.h"
#include "tray/ui/lookups.h"

namespace ks::tray {

namespace {

// field_text is given the array's size, so an unterminated name is read only within the field.
std::string listed_name(const ListedInput& li) { return field_text(li.name, sizeof li.name); }

// The note's kind picks the glyph: 0 a warning, 1 a check, any other value a shield. The text
// starts 36 in and wraps at tw, which the caller must match to the width the note's height was
// measured at.
void draw_note(Canvas& g, const PageNote& n, float x, float y, float w, float tw) {
  g.fill_round_rect(n.fill, x, y, w, n.height, 6);
  add_rounded_rect(g, n.border, x, y, w, n.height, 6);
  // The glyph centre is 18 in and 17 down, beside the first text line, which starts 9 down.
  const float gx = x + 18, gy = y + 9 + 8;
  if (n.kind == 0)
    draw_warning_glyph(g, gx, gy, 6, n.accent, 1.5f);
  else if (n.kind == 1)
    draw_check_glyph(g, gx, gy, 5, n.accent);
  else
    draw_shield_glyph(g, gx, gy, 13, n.accent);
  draw_wrapped_text(g, n.text, font::body, pal::text, x + 36, y + 9, tw);
}

// One end of the repatch: the strip's source today, or the picked input.
struct InputCard {
  std::string group;
  std::u16string label, name;
  bool patched = true;  // false: the strip reads nothing, and the card says only that
  bool has_head_amp = false, phantom = false, is_protected = false, gain_known = false;
  double gain = 0;
};

// Lays out a 52-high card in two lines: the label and group name on top, the gain (or "no head
// amp") and the input's name below. Badges at the top right go from right to left, and tr tracks
// where the next one must end, so each badge shortens the room left for the label.
void draw_input_card(Canvas& g, const InputCard& c, bool picked, float x, float y, float w,
                     float h) {
  if (picked) g.stroke_round_rect(pal::pick_ring, x - 1, y - 1, w + 2, h + 2, 6, 1);
  g.fill_round_rect(pal::surface0, x, y, w, h, 5);
  add_rounded_rect(g, picked ? pal::accent : pal::card_line, x, y, w, h, 5);
  // A 3-wide bar down the left edge carries the source group's tag colour.
  g.fill_round_rect(source_tag_colour(c.group), x, y + 6, 3, h - 12, 2);
  const float right = x + w - 10;
  // Top right: the shield of a protected input, then its 48V.
  float tr = right;
  if (c.patched && c.is_protected) {
    add_rounded_rect(g, pal::muted, right - 19, y + 6, 19, 15, 3);
    draw_shield_glyph(g, right - 9.5f, y + 13.5f, 12, pal::muted);
    // The shield box takes 19 plus a 5 gap from the room left for the label.
    tr -= 19 + 5;
  }
  if (c.patched && c.phantom) {
    const float pw = text_width(g, u"48V", font::body) + 8;
    tr -= pw;
    add_rounded_rect(g, pal::bad, tr, y + 6, pw, 15, 3);
    draw_text_centred(g, u"48V", font::body, pal::bad, tr, y + 6, pw, 15, true, pw);
  } else if (c.patched) {
    // "48V off" has no box; only its width is taken from the room.
    const float pw = text_width(g, u"48V off", font::caption);
    tr -= pw;
    draw_text_box(g, u"48V off", font::caption, pal::dim, tr, y + 9, pw + 2, TextAlign::near_);
  }
  // The label and the group's name after it.
  const float lx = x + 14, room = tr - 8 - lx;
  draw_text_box(g, c.label, font::mono, pal::muted, lx, y + 8, room, TextAlign::near_);
  const std::u16string sub = group_label(c.group);
  const float sx = lx + text_width(g, c.label, font::mono) + 7;
  // The group's name is drawn only when at least one unit of room remains after the label.
  if (c.patched && !sub.empty() && tr - 8 - sx >= 1)
    draw_text_box(g, sub, font::caption, pal::dim, sx, y + 9, tr - 8 - sx, TextAlign::near_);
  // An unpatched card stops after its label line.
  if (!c.patched) return;
  // Second line: the gain at the right (or no head amp), the input's name in the room left.
  float name_end = right;
  if (!c.has_head_amp) {
    const float nw = text_width(g, u"no head amp", font::caption);
    name_end = right - nw;
    draw_text_box(g, u"no head amp", font::caption, pal::dim, name_end, y + 31, nw + 2,
                  TextAlign::near_);
  } else {
    const double db = clean_db(c.gain);
    // A gain is shown only when it is known and, after clean_db, above kNoLevelDb; otherwise an em
    // dash stands in its place.
    const std::u16string gt = c.gain_known && db > kNoLevelDb ? db_text(db) : u"\u2014";
    const float dw = text_width(g, u"dB", font::caption), gw = text_width(g, gt, font::header);
    draw_text_box(g, u"dB", font::caption, pal::dim, right - dw, y + 34, dw + 2, TextAlign::near_);
    // The number ends 4 left of the "dB" unit, and the name must end 8 left of the number.
    name_end = right - dw - 4 - gw;
    draw_text_box(g, gt, font::header, pal::text, name_end, y + 28, gw + 2, TextAlign::near_);
  }
  // The name, or the unnamed hint, is drawn only when at least one unit of room is left for it.
  if (name_end - 8 - lx >= 1) {
    if (c.name.empty())
      draw_text_box(g, u"\u2014 unnamed at the desk", font::body, pal::dim, lx, y + 29,
                    name_end - 8 - lx, TextAlign::near_);
    else
      draw_text_box(g, c.name, font::body, pal::text, lx, y + 29, name_end - 8 - lx,
                    TextAlign::near_);
  }
}

// The strip as it reads today, from its own fields.
InputCard present_card(const StatusBlock* b, int ch) {
  // Read from the status block's own fields for the strip; an unpatched strip gets only its label,
  // with every other field at its default.
  InputCard c;
  c.patched = !is_unpatched(b, ch);
  c.label = fmt("%02d \xE2\x86\x90 ", ch + 1) + source_label(b, ch);
  if (!c.patched) return c;
  c.group = field_text(b->src_bank[ch]);
  c.has_head_amp = b->has_head_amp[ch] != 0;
  c.phantom = b->phantom[ch] != 0;
  // The protected flag is read only from blocks of version 9 or later; an older block always shows
  // the input as unprotected.
  c.is_protected = block_version(b) >= 9 && b->is_protected[ch] != 0;
  c.gain_known = true;
  c.gain = b->gain_db[ch];
  c.name = channel_name(b, ch);
  return c;
}

// The label names the group and input number: channel index 4 picking input 12 of group A reads
// "05", an arrow, then "A 12". The gain counts as known only when the listing marks it valid.
InputCard picked_card(const ListedInput& li, const std::string& group, int ch) {
  InputCard c;
  c.group = group;
  c.label = fmt("%02d \xE2\x86\x90 %s %u", ch + 1, group.c_str(), unsigned(li.input));
  c.has_head_amp = li.has_head_amp != 0;
  c.phantom = li.phantom != 0;
  c.is_protected = li.is_protected != 0;
  c.gain_known = li.gain_valid != 0;
  c.gain = li.gain_db;
  c.name = from_utf8(listed_name(li));
  return c;
}

}  // namespace

// 8 columns when the inner width is at least 600, else 4; a full 780 panel has inner width 736 and
// gets 8.
int reroute_columns(float inner_width) { return inner_width >= 600 ? 8 : 4; }

void paint_reroute_page(Canvas& g, PaintContext& pc, const BridgeView& v, DashboardUiState& ui,
                        BridgeState& bs, BridgeLink& link, float W, float H) {
  take_reroute_outcome(ui, bs, link);
  const StatusBlock* b = v.block;
  // cell_inputs is rebuilt each frame in step with the grid: entry i is the input behind region
  // kDashRerouteInput + i. It is cleared before the early return, so a closed page leaves it
  // empty.
  bs.cell_inputs.clear();
  // The page closes itself when there is no block, the channel is out of range, or another modal
  // has taken its place.
  if (!b || ui.reroute_channel < 0 || ui.reroute_channel >= int(kChannels) ||
      ui.modal != kModalReroute) {
    close_reroute_page(ui);
    return;
  }
  const int ch = ui.reroute_channel;
  const std::string group = field_text(ui.reroute_group);
  const bool patched = !is_unpatched(b, ch);
  const std::u16string today = source_label(b, ch);
  const std::u16string name = channel_name(b, ch);
  const std::u16string title = name.empty() ? fmt("Reroute channel %02d", ch + 1)
                                            : fmt("Reroute channel %02d \xC2\xB7 ", ch + 1) + name;

  // What the grid shows: the live list of the chosen group, or the cache while a scan refills it.
  std::vector<ListedInput> shown;
  bool from_cache = false;
  // The block's list is used only when it belongs to the chosen group; otherwise shown starts
  // empty. The count is clamped to kListedInputs.
  if (same_group(field_text(b->input_list_group), group)) {
    const uint32_t n = std::min<uint32_t>(shm_load(b->input_list_count), kListedInputs);
    shown.assign(b->input_list, b->input_list + n);
  }
  const auto cached = bs.input_cache.find(cache_key(group));
  // While a scan runs, a longer cached list for the group replaces the live one so a partly
  // refilled list does not shrink the grid; from_cache changes the status wording below.
  if (ui.reroute_listing && cached != bs.input_cache.end() &&
      cached->second.size() > shown.size()) {
    shown = cached->second;
    from_cache = true;
  }
  const ListedInput* picked = nullptr;
  // picked is the last listed entry matching reroute_input, and 0 means nothing is picked. It
  // points into shown, so shown must not change after this.
  for (const ListedInput& li : shown)
    if (ui.reroute_input && li.input == ui.reroute_input) picked = &li;

  // Layout: measured once, then drawn.
  const float pw = std::min(W - 32, 780.0f), iw = pw - 44;
  const int cols = reroute_columns(iw);
  // Cells leave 5 between columns: inner width 736 with 8 columns gives (736 - 35) / 8 = 87.625.
  const float cellw = (iw - 5.0f * float(cols - 1)) / float(cols);
  const std::u16string intro = fmt(
      "Fed from %s today. Choose the physical input that should feed it; the desk is repatched when you confirm.",
      to_utf8(patched ? today : u"nothing").c_str());
  const std::u16string shield_note =
      u"48V stays with the XLR.  A repatch never switches it on or off \u2014 the strip simply starts reading a different input.";

  std::vector<PageNote> notes;
  if (picked) {
    const std::u16string pl = fmt("%s %u", group.c_str(), unsigned(picked->input));
    // The 48V note appears only when the picked input's phantom state differs from what the strip
    // reads today.
    const bool strip48 = b->phantom[ch] != 0;
    if (bool(picked->phantom) != strip48)
      add_page_note(
          notes,
          fmt("48V on this strip changes. It reads %s now and will read %s after \xE2\x80\x94 that is %s's own state. Nothing is switched: %s keeps its 48V for whatever is still plugged into it.",
              strip48 ? "on" : "off", picked->phantom ? "on" : "off", to_utf8(pl).c_str(),
              to_utf8(today).c_str()),
          pal::warn_line, pal::warn_surface, pal::warn, 0);
    int other = -1;
    // Finds the first other watched channel already reading the same input of the same group.
    for (int c = 0; c < watched_channels(b); ++c)
      if (c != ch && b->src_input[c] == picked->input &&
          same_group(field_text(b->src_bank[c]), group)) {
        other = c;
        break;
      }
    if (other >= 0)
      add_page_note(
          notes,
          fmt("%s also feeds channel %02d. Both strips will move one head amp; a change on either shows on both.",
              to_utf8(pl).c_str(), other + 1),
          pal::surface4, pal::background, pal::muted, 0);
    if (picked->is_protected)
      add_page_note(
          notes,
          fmt("%s is protected. Kestrune will never switch 48V on here \xE2\x80\x94 the strip's 48V button is refused. Set it at load-in with the 48V protect list.",
              to_utf8(pl).c_str()),
          pal::danger_line, pal::danger_fill, pal::bad, 2);
    if (!picked->has_head_amp)
      add_page_note(
          notes,
          fmt("%s has no head amp. LV1 draws no gain or 48V control for channel %02d while it is fed from here.",
              to_utf8(pl).c_str(), ch + 1),
          pal::surface4, pal::background, pal::muted, 0);
    // This note is added whenever an input is picked, after the others.
    add_page_note(
        notes,
        u"Kestrune does not copy this channel's gain or 48V to the new input. The strip takes that input's own values within about a tenth of a second.",
        pal::ok_line, pal::ok_surface, pal::ok, 1);
  }
  const float ntw = iw - 46;
  for (PageNote& n : notes)
    n.height = std::max(34.0f, text_height(g, n.text, font::body, ntw) + 18);

  // Rows come from shown rounded up, at least 3 while a scan runs and at least 1 otherwise: 10
  // inputs in 8 columns give 2 rows, or 3 during a scan.
  const int rows =
      std::max(int((shown.size() + size_t(cols) - 1) / size_t(cols)), ui.reroute_listing ? 3 : 1);
  // At most 16 tabs, the size of reroute_groups.
  const uint32_t gn = std::min<uint32_t>(ui.reroute_group_count, 16);
  float tabs_h = 0;
  {
    // Tabs are counted with the same wrap rule the drawing loop uses: a tab starts a new row when
    // it is not first in its row and would pass iw. The height is 36 per row minus the last 6 gap,
    // so 2 rows take 66.
    float tx = 0;
    int tab_rows = gn ? 1 : 0;
    for (uint32_t i = 0; i < gn; ++i) {
      const std::u16string t = from_utf8(field_text(ui.reroute_groups[i]));
      const float w = text_width(g, t, font::body_semibold) + 30;
      if (tx > 0 && tx + w > iw) tx = 0, ++tab_rows;
      tx += w + 6;
    }
    tabs_h = tab_rows ? float(tab_rows) * 36 - 6 : 0;
  }
  const float intro_h = text_height(g, intro, font::body, iw);
  // The 48V note wraps in a narrow window rather than losing its end.
  const float shield_th = text_height(g, shield_note, font::body, iw - 44);
  const float shield_h = std::max(34.0f, shield_th + 16);
  float notes_h = 0;
  for (const PageNote& n : notes) notes_h += n.height + 6;
  // A reply adds its wrapped height plus a 10 gap only when there is one.
  const float reply_h = ui.reroute_reply.empty()
                            ? 0
                            : text_height(g, from_utf8(ui.reroute_reply), font::body, iw) + 10;
  // The panel height adds up the blocks drawn below, in order, with their gaps: title, intro,
  // shield note, tabs, range line, 65 per grid row, notes, input cards, buttons, reply and
  // padding. A change to the drawing needs the same change here.
  const float ph = 22 + 24 + 10 + intro_h + 10 + shield_h + 14 + tabs_h + 8 + 18 + 8 +
                   float(rows) * 65 + 18 + 8 + notes_h + 52 + 14 + 34 + reply_h + 22;
  // Centred, but the top never goes above 16, so a panel taller than the window runs off the
  // bottom rather than the top.
  const float px = (W - pw) / 2, py = std::max((H - ph) / 2, 16.0f);
  // The panel's rectangle is stored in ui on every frame it is drawn.
  ui.reroute_panel[0] = px, ui.reroute_panel[1] = py, ui.reroute_panel[2] = pw,
  ui.reroute_panel[3] = ph;

  g.fill_rect(pal::scrim, 0, 0, W, H);
  draw_shadow(g, px, py, pw, ph, 10);
  g.fill_round_rect(pal::surface1, px, py, pw, ph, 10);
  add_rounded_rect(g, pal::surface5, px, py, pw, ph, 10);
  const float x = px + 22;
  float y = py + 22;
  draw_text_box(g, title, font::title, pal::text, x, y, iw - 40, TextAlign::near_);
  draw_close_cross(g, px + pw - 22 - 12, y + 10, pal::muted);
  // The close cross gets a 24-square hit area around it.
  pc.regions.push_back({px + pw - 22 - 24, y - 2, 24, 24, kDashCloseReroute, 1});
  y += 24 + 10;
  y += draw_wrapped_text(g, intro, font::body, pal::muted, x, y, iw) + 10;
  g.fill_round_rect(pal::surface0, x, y, iw, shield_h, 6);
  add_rounded_rect(g, pal::surface3, x, y, iw, shield_h, 6);
  draw_shield_glyph(g, x + 18, y + shield_h / 2, 13, pal::ok);
  draw_wrapped_text(g, shield_note, font::body, pal::muted, x + 36, y + (shield_h - shield_th) / 2,
                    iw - 44);
  y += shield_h + 14;

  // Group tabs.
  {
    float tx = 0, ty = y;
    for (uint32_t i = 0; i < gn; ++i) {
      const std::string gname = field_text(ui.reroute_groups[i]);
      const std::u16string t = from_utf8(gname);
      const float w = text_width(g, t, font::body_semibold) + 30;
      // The same wrap rule as the measuring pass, so the rows drawn match tabs_h.
      if (tx > 0 && tx + w > iw) tx = 0, ty += 36;
      const bool cur = same_group(gname, group);
      g.fill_round_rect(cur ? pal::surface2 : pal::surface0, x + tx, ty, w, 30, 6);
      add_rounded_rect(g, cur ? pal::hover_line : pal::quiet_line, x + tx, ty, w, 30, 6);
      g.fill_round_rect(source_tag_colour(gname), x + tx + 9, ty + 8.5f, 3, 13, 1.5f);
      draw_text_centred(g, t, font::body_semibold, cur ? pal::text : pal::muted, x + tx + 18, ty,
                        w - 22, 30, false, w - 22);
      // A tab's region id is kDashRerouteGroup plus the tab's index in reroute_groups.
      pc.regions.push_back({x + tx, ty, w, 30, kDashRerouteGroup + int32_t(i), 1});
      tx += w + 6;
    }
    y += tabs_h + 8;
  }
  // The chosen group's label and range, and the scan's state.
  {
    const GainRange r = group_record(b, group);
    // The range line shows the group, its label, then min to max and the step with two decimals.
    std::u16string line = from_utf8(group) + u"  " + group_label(group) + u"   " + db_text(r.min) +
                          u" \u2026 " + db_text(r.max) + u" \u00B7 step " + db_text(r.step, 2);
    // While a scan runs and something is shown, a suffix tells whether the grid is the cached list
    // or a partial live one.
    if (ui.reroute_listing && !shown.empty())
      line += from_cache ? u"   as last read \u2014 checking the desk for changes\u2026"
                         : u"   reading the rest of the group\u2026";
    draw_text_box(g, line, font::body, pal::dim, x, y, iw, TextAlign::near_);
    y += 18 + 8;
  }
  // Input grid.
  const float grid_top = y;
  // With nothing to show, the message is centred in the space the rows take, 3 rows while a scan
  // runs.
  if (shown.empty()) {
    draw_text_centred(g,
                      ui.reroute_listing ? u"Reading the desk's inputs\u2026"
                                         : u"No inputs listed for this group.",
                      font::body, pal::muted, x, y, iw, float(rows) * 65 - 5, true, iw);
  }
  for (size_t i = 0; i < shown.size(); ++i) {
    const ListedInput& li = shown[i];
    // Cell i sits at column i % cols and row i / cols; the row pitch of 65 is the 60-high cell
    // plus a 5 gap.
    const float cx = x + float(i % size_t(cols)) * (cellw + 5),
                cy = grid_top + float(i / size_t(cols)) * 65;
    const bool pick = ui.reroute_input && li.input == ui.reroute_input;
    const bool hov = pc.hover_id == kDashRerouteInput + int32_t(i);
    g.fill_round_rect(pick ? pal::pick_fill : (hov ? pal::surface2 : pal::background), cx, cy,
                      cellw, 60, 6);
    add_rounded_rect(g, pick ? pal::accent : pal::surface3, cx, cy, cellw, 60, 6);
    draw_text_box(g, fmt("%u", unsigned(li.input)), font::mono, pick ? pal::accent : pal::muted,
                  cx + 8, cy + 6, 30, TextAlign::near_);
    // Badges are placed right to left from 6 in from the cell's edge: NO AMP, then the shield,
    // then 48V.
    float bx = cx + cellw - 6;
    if (!li.has_head_amp) {
      const float w = text_width(g, u"NO AMP", font::body) + 8;
      bx -= w;
      add_rounded_rect(g, pal::dim, bx, cy + 6, w, 15, 3);
      draw_text_centred(g, u"NO AMP", font::body, pal::dim, bx, cy + 6, w, 15, true, w);
    }
    if (li.is_protected) {
      bx -= 17;
      draw_shield_glyph(g, bx + 7, cy + 13.5f, 12, pal::muted);
    }
    if (li.phantom) {
      const float w = text_width(g, u"48V", font::body) + 8;
      bx -= w + 3;
      add_rounded_rect(g, pal::bad, bx, cy + 6, w, 15, 3);
      draw_text_centred(g, u"48V", font::body, pal::bad, bx, cy + 6, w, 15, true, w);
    }
    const std::string nm = listed_name(li);
    draw_text_box(g, nm.empty() ? u"\u2014" : from_utf8(nm), font::body, pal::text, cx + 8, cy + 24,
                  cellw - 14, TextAlign::near_);
    // Which watched channels take this input, recounted from the strips' own sources.
    int fed[7], nf = 0, more = 0;
    // Counts the watched channels reading this input of this group; the first 7 are kept and the
    // rest only counted. Channels 3, 5 and 9 give "03 +2", a single one "feeds NN", none "free".
    for (int c = 0; c < watched_channels(b); ++c)
      if (b->src_input[c] == li.input && same_group(field_text(b->src_bank[c]), group)) {
        if (nf < 7)
          fed[nf++] = c;
        else
          ++more;
      }
    std::u16string feeds = u"free";
    if (nf == 1)
      feeds = fmt("feeds %02d", fed[0] + 1);
    else if (nf > 1)
      feeds = fmt("%02d +%d", fed[0] + 1, nf - 1 + more);
    draw_text_box(g, feeds, font::body, nf ? pal::accent : pal::dim, cx + 8, cy + 41, cellw - 14,
                  TextAlign::near_);
    // The region and cell_inputs are pushed together, keeping the index of each region paired with
    // its input.
    pc.regions.push_back({cx, cy, cellw, 60, kDashRerouteInput + int32_t(i), 1});
    bs.cell_inputs.push_back(li.input);
  }
  // The grid advances by the full row count, empty rows during a scan included.
  y = grid_top + float(rows) * 65 + 13;

  for (const PageNote& n : notes) {
    draw_note(g, n, x, y, iw, ntw);
    y += n.height + 6;
  }
  // The strip's source today beside the picked input, which is marked.
  {
    const float cw = (iw - 10) / 2;
    // Today's source goes on the left, the picked input (or a placeholder asking for one) on the
    // right.
    draw_input_card(g, present_card(b, ch), false, x, y, cw, 52);
    if (picked) {
      draw_input_card(g, picked_card(*picked, group, ch), true, x + cw + 10, y, cw, 52);
    } else {
      g.fill_round_rect(pal::surface0, x + cw + 10, y, cw, 52, 5);
      add_rounded_rect(g, pal::card_line, x + cw + 10, y, cw, 52, 5);
      draw_text_centred(g, u"Pick an input above", font::body, pal::dim, x + cw + 10, y, cw, 52,
                        true, cw);
    }
  }
  y += 52 + 14;
  // Buttons, right-aligned.
  const bool working = ui.reroute_pending == 5;
  float right = x + iw;
  const std::u16string rp = picked ? fmt("Repatch %02d \xE2\x86\x92 %s %u", ch + 1, group.c_str(),
                                         unsigned(picked->input))
                                   : u"Repatch";
  // Buttons are placed from the right edge leftward; each returned width plus a 10 gap moves the
  // next one over. Repatch acts only with an input picked and no repatch under way.
  right -= draw_button_at_right(g, pc, font::body_semibold, rp, right, y, kDashRepatch,
                                picked && !working, true, 34) +
           10;
  right -= draw_button_at_right(g, pc, font::body_semibold, u"Cancel", right, y, kDashCloseReroute,
                                true, false, 34) +
           10;
  // Unroute is offered only while the strip is patched.
  if (patched)
    draw_button_at_right(g, pc, font::body_semibold, fmt("Unroute %02d", ch + 1), right, y,
                         kDashUnroute, !working, false, 34);
  y += 34;
  if (!ui.reroute_reply.empty()) {
    y += 10;
    // The reply is drawn in the warning colour below the buttons, in the space the panel height
    // set aside for it.
    draw_wrapped_text(g, from_utf8(ui.reroute_reply), font::body, pal::warn, x, y, iw);
  }
}

}  // namespace ks::tray
