// The channel page of one LV1 channel (head amp, input mode, routing, facts) and its link popover.
#include <algorithm>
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
// Width of the channel card; the popover uses its own width of 340.
constexpr float kCardW = 300;

// Turns UTF-16 text into UTF-8 so it can be passed to fmt's %s.
std::string s8(const std::u16string& s) { return to_utf8(s); }

// Drawing calls go nowhere; measures come from the real canvas, so a layout pass sizes the card
// exactly as the drawing pass will fill it.
class MeasureCanvas : public Canvas {
public:
  explicit MeasureCanvas(Canvas& real) : r_(real) {}
  void fill_rect(Argb, float, float, float, float) override {}
  void fill_round_rect(Argb, float, float, float, float, float) override {}
  void stroke_round_rect(Argb, float, float, float, float, float, float) override {}
  void fill_ellipse(Argb, float, float, float, float) override {}
  void stroke_ellipse(Argb, float, float, float, float, float) override {}
  // The optional strokes' default stroke_polyline ends in line(), which does nothing here, so this
  // canvas also draws nothing for them.
  void line(Argb, float, float, float, float, float) override {}
  TextSize measure(const std::u16string& t, const FontSpec& f, float w, float h,
                   bool wrap) override {
    return r_.measure(t, f, w, h, wrap);
  }
  void draw_line_text(const std::u16string&, const FontSpec&, Argb, float, float, float, float,
                      TextAlign) override {}
  void draw_wrapped(const std::u16string&, const FontSpec&, Argb, float, float, float,
                    float) override {}
  float ascent(const FontSpec& f) override { return r_.ascent(f); }
  float world_scale() const override { return r_.world_scale(); }

private:
  Canvas& r_;
};

// One channel's fields, read from the block once per call and shared by the header, the sections
// and the popover. odd and even are the input numbers of the pair the channel's input belongs to;
// partner is the other leg's label, and partner_ch is its channel, or -1.
struct Facts {
  const StatusBlock* b;
  int c;
  std::string group;
  uint32_t input;
  bool phantom, prot, amp, unpatched, x32;
  uint8_t link;
  uint8_t mute;
  std::u16string source, title, partner;
  int partner_ch;
  uint32_t odd, even;
  GainRange range;
};

// Fields that later block layouts added read as off on older blocks: protection needs layout 9,
// link mode 5 and mute state 7. A link mode above 4 counts as unlinked. Pair example: input 7
// gives odd 7, even 8 and partner "<group> 8"; input 8 gives the same pair with partner "<group>
// 7". When the channel has no name, its title falls back to the source label.
Facts facts_of(const BridgeView& v, int c) {
  const StatusBlock* b = v.block;
  Facts f{};
  f.b = b, f.c = c;
  const uint32_t ver = block_version(b);
  f.group = field_text(b->src_bank[c]);
  f.input = b->src_input[c];
  f.phantom = b->phantom[c] != 0;
  f.prot = ver >= 9 && b->is_protected[c] != 0;
  f.amp = b->has_head_amp[c] != 0;
  f.unpatched = is_unpatched(b, c);
  f.x32 = v.active_console == 1;
  f.link = ver >= 5 ? b->link_mode[c] : 0;
  if (f.link > 4) f.link = 0;
  f.mute = ver >= 7 ? b->mute_state[c] : 0;
  f.source = source_label(b, c);
  f.title = channel_name(b, c);
  if (f.title.empty()) f.title = f.source;
  f.odd = (f.input % 2) ? f.input : f.input - 1;
  f.even = f.odd + 1;
  const uint32_t other = f.input == f.odd ? f.even : f.odd;
  f.partner = fmt("%s %u", f.group.c_str(), other);
  // An unpatched channel has no partner to look up, so partner_ch stays -1 and the later notes
  // take their generic wording.
  f.partner_ch = f.unpatched ? -1 : find_channel(b, f.group, other);
  f.range = channel_gain_range(b, c);
  return f;
}

// A label, a one-line value and a wrapped note; y advances past it.
void fact_row(Canvas& g, float x, float& y, const char16_t* label, const std::u16string& value,
              Argb vc, const std::u16string& note, Argb nc) {
  y += 7;
  if (label)
    draw_text_box(g, label, font::body_semibold, pal::dim, x + 14, y + 1, 66, TextAlign::near_);
  draw_text_box(g, value, font::body, vc, x + 84, y, 202, TextAlign::near_);
  float nh = 0;
  if (!note.empty()) nh = draw_wrapped_text(g, note, font::body, nc, x + 84, y + 18, 202);
  // The row is 7 above, 16 for the value line, 2, then the note's wrapped height and 7 below; a
  // row with no note advances y by 32.
  y += 16 + 2 + nh + 7;
}

// An empty note draws nothing and leaves y alone; otherwise y moves by the wrapped height plus 6,
// the text starting 2 below y.
void note_under(Canvas& g, float x, float& y, const std::u16string& note, Argb nc) {
  if (note.empty()) return;
  y += draw_wrapped_text(g, note, font::body, nc, x + 84, y + 2, 202) + 6;
}

// A section heading moves y by 25 in all: 7 for the rule, then 18 for the heading line.
void section(Canvas& g, float x, float& y, const char16_t* name) {
  draw_section_rule(g, x, y);
  draw_text_box(g, name, font::body_semibold, pal::muted, x + 14, y + 2, 200, TextAlign::near_);
  y += 18;
}

// Lays out the whole card from top and returns its height (y minus top, plus a 6 margin). The same
// code runs once on a MeasureCanvas with a scratch context and once for real, so every y advance
// must depend only on the inputs for the two passes to agree; the 12 added to top is the card's
// top padding.
float channel_body(Canvas& g, PaintContext& pc, const Facts& f, const BridgeState& bs,
                   const std::string& reply, float x, float top) {
  const StatusBlock* b = f.b;
  float y = top + 12;
  // Header.
  g.fill_round_rect(source_tag_colour(f.group), x + 14, y + 3, 3, 26, 2);
  float hx = x + 24;
  const std::u16string num = fmt("%02d", f.c + 1);
  draw_text_box(g, num, font::mono, pal::dim, hx, y + 2, 30, TextAlign::near_);
  hx += text_width(g, num, font::mono) + 8;
  draw_text_box(g, f.source, font::body, pal::secondary, hx, y + 1, 120, TextAlign::near_);
  hx += text_width(g, f.source, font::body) + 8;
  // The title's right limit starts 40 in from the card's right edge and moves further left by the
  // 48V badge's width plus 10 when the badge is shown.
  float badge_x = x + kCardW - 40;
  const bool badge = f.amp && f.phantom;
  if (badge) badge_x -= text_width(g, u"48V", font::body) + 10;
  // Link modes 1 and 2 show L and R; any other nonzero mode (3 or 4) shows M/S. The box is at
  // least 17 wide and is only drawn for a linked channel.
  const char16_t* lt = f.link == 1 ? u"L" : (f.link == 2 ? u"R" : u"M/S");
  const float link_w = f.link ? std::max(17.0f, text_width(g, lt, font::body) + 10) : 0;
  const std::u16string gl = group_label(f.group);
  // The group's name takes the room left before the link box and the close button (the 48V
  // badge, when shown, reaches up into this line).
  const float line_end = badge ? badge_x - 4 : x + kCardW - 34;
  // The group label gets whatever room is left after the link box; below 1 unit it is dropped, and
  // otherwise it is clipped to that room.
  const float room = line_end - hx - (f.link ? link_w + 8 : 0);
  if (!gl.empty() && !f.unpatched && room >= 1) {
    draw_text_box(g, gl, font::body, pal::dim, hx, y + 2, room, TextAlign::near_);
    hx += std::min(text_width(g, gl, font::body), room) + 8;
  }
  if (f.link) {
    add_rounded_rect(g, pal::accent, hx, y + 1, link_w, 16, 3);
    draw_text_centred(g, lt, font::body, pal::accent, hx, y + 1, link_w, 16, true, link_w);
  }
  if (badge) draw_48v_badge(g, font::body, badge_x, y + 14, pal::bad);
  draw_close_cross(g, x + kCardW - 23, y + 16, pal::muted);
  // The close region is a 24-unit square reaching 34 in from the card's right edge, around the
  // cross drawn at 23 in.
  pc.regions.push_back({x + kCardW - 34, y + 4, 24, 24, kDashCloseChannel, 1});
  draw_text_box(g, f.title, font::header_semibold, pal::text, x + 24, y + 16, badge_x - x - 30,
                TextAlign::near_);
  y += 38;

  // Head amp.
  section(g, x, y, u"Head amp");
  // leading is true when this channel's input is the odd leg of its pair.
  const bool linked = f.link != 0;
  const bool leading = f.input == f.odd;
  const std::u16string range_line = db_text(f.range.min) + u" \u2026 " + db_text(f.range.max) +
                                    u" \u00B7 step " + db_text(f.range.step, 2);
  y += 7;
  draw_text_box(g, u"Gain", font::body_semibold, pal::dim, x + 14, y + 4, 66, TextAlign::near_);
  if (f.amp) {
    const double gain = b->gain_db[f.c];
    // The labels show the same step the buttons post.
    const float bw = step_button_width(g, font::body_semibold, f.range.step);
    // Only whether each direction can move is used: gain_step_target's value is discarded, and a
    // step that cannot move leaves its button disabled. The down button posts id 31 and the up
    // button id 32.
    double dummy = 0;
    const bool down = gain_step_target(b, f.c, false, &dummy),
               up = gain_step_target(b, f.c, true, &dummy);
    float gx = x + 84;
    draw_step_button(g, pc, font::body_semibold, step_label(f.range.step, false), gx, y, bw, 31,
                     down);
    gx += bw + 10;
    const std::u16string gt = db_text(gain);
    draw_text_box(g, gt, font::mono_large, pal::text, gx, y + 3, 80, TextAlign::near_);
    gx += text_width(g, gt, font::mono_large) + 4;
    draw_text_box(g, u"dB", font::body, pal::dim, gx, y + 5, 20, TextAlign::near_);
    gx += text_width(g, u"dB", font::body) + 10;
    draw_step_button(g, pc, font::body_semibold, step_label(f.range.step, true), gx, y, bw, 32, up);
    // The gain row is 22 tall, plus a gap of 4 below it.
    y += 22 + 4;
    // The range belongs to the leg that owns the amp; the following leg's owner line below says
    // whom it follows.
    if (!linked || leading) note_under(g, x, y, range_line, pal::dim);
  } else {
    draw_text_box(g, u"\u2014", font::body, pal::muted, x + 84, y + 3, 40, TextAlign::near_);
    y += 22;
    note_under(g, x, y, u"No head amp on this source.", pal::dim);
  }
  // 48V.
  y += 7;
  draw_text_box(g, u"48V", font::body_semibold, pal::dim, x + 14, y + 7, 66, TextAlign::near_);
  if (!f.amp) {
    draw_text_box(g, u"\u2014", font::body, pal::muted, x + 84, y + 6, 40, TextAlign::near_);
    y += 29;
    note_under(g, x, y, u"48V needs a head amp; this source has none.", pal::dim);
  } else {
    // OFF is greyed when the channel is protected and 48V is off, and is selected while 48V is
    // off. It only gets a region while 48V is on, so clicking an OFF that is already off does
    // nothing.
    const float w1 = draw_segment_button(g, font::body_semibold, u"OFF", x + 84, y, 29,
                                         f.prot && !f.phantom, !f.phantom, false);
    if (f.phantom) pc.regions.push_back({x + 84, y, w1, 29, kDashPhantomOff, 1});
    const std::u16string on = f.phantom ? u"48V ON" : u"48V";
    // The ON segment is emphasised in the warning colour while 48V is on. It only takes clicks
    // when 48V is off and the socket is not protected.
    const float w2 = draw_segment_button(g, font::body_semibold, on, x + 84 + w1 + 4, y, 29, f.prot,
                                         f.phantom, f.phantom);
    if (!f.phantom && !f.prot)
      pc.regions.push_back({x + 84 + w1 + 4, y, w2, 29, kDashPhantomOn, 1});
    y += 29 + 4;
    std::u16string n48;
    if (f.prot)
      n48 = f.phantom ? u"OFF is live: it is the only way out of this."
                      : u"Both buttons are dead \u2014 the latch below is set.";
    else
      n48 = linked ? u"Per XLR. The pair shares a head amp, not a 48V switch."
                   : u"48V stays with this XLR. A link or a repatch never moves it.";
    note_under(g, x, y, n48, pal::dim);
    // The warning box appears only for 48V on at a protected socket. Its text is measured and
    // drawn at width 163, inside the 202-wide box after the 32-unit glyph gutter, so the box
    // height matches the wrapped text.
    if (f.prot && f.phantom) {
      const std::u16string warn =
          u"48V is on at a protected socket \u2014 switched at the desk, not by Kestrune. The latch cannot stop the console's own button. OFF cuts it and clears this.";
      const float th = text_height(g, warn, font::body, 163);
      g.fill_round_rect(pal::danger_fill, x + 84, y, 202, th + 16, 6);
      add_rounded_rect(g, pal::danger_line, x + 84, y, 202, th + 16, 6);
      draw_warning_glyph(g, x + 84 + 18, y + 8 + 9, 6.5f, pal::bad, 1.5f);
      draw_wrapped_text(g, warn, font::body, pal::text, x + 84 + 32, y + 8, 163);
      y += th + 16 + 6;
    }
    // Protect.
    y += 4;
    const float pw = 202;
    g.fill_round_rect(f.prot ? pal::bad_surface : pal::surface0, x + 84, y, pw, 28, 6);
    add_rounded_rect(g, f.prot ? pal::danger_line : pal::quiet_line, x + 84, y, pw, 28, 6);
    // The switch knob sits at the right (x + 108) when protected and at the left (x + 92) when
    // not.
    g.fill_round_rect(f.prot ? pal::danger_line : pal::surface2, x + 90, y + 5, 34, 18, 9);
    g.fill_ellipse(f.prot ? pal::bad : pal::muted, f.prot ? x + 108 : x + 92, y + 7, 14, 14);
    if (f.prot) draw_shield_glyph(g, x + 138, y + 14, 13, pal::bad);
    draw_text_box(g, f.prot ? u"Protected" : u"Not protected", font::body,
                  f.prot ? pal::bad : pal::muted, x + (f.prot ? 150 : 134), y + 6, 120,
                  TextAlign::near_);
    // Protection takes no click only while it is off and 48V is on; the note below asks for 48V to
    // be switched off first.
    if (!(!f.prot && f.phantom)) pc.regions.push_back({x + 84, y, pw, 28, kDashProtect, 1});
    y += 28 + 4;
    std::u16string pn;
    if (f.prot)
      pn = fmt(
          "Latched off 48V at %s \xE2\x80\x94 saved in this console's settings. Releasing asks first.",
          s8(f.source).c_str());
    else if (f.phantom)
      pn = fmt("Switch 48V off at %s first, then it can be latched.", s8(f.source).c_str());
    else
      pn = fmt(
          "One flick latches %s off 48V for a ribbon \xE2\x80\x94 immediate, saved in this console's settings. Releasing asks.",
          s8(f.source).c_str());
    note_under(g, x, y, pn, pal::dim);
  }

  // Input.
  section(g, x, y, u"Input");
  {
    std::u16string owner, owner_note;
    // Four cases decide the owner line: no head amp, a mono channel, the odd leg that owns a
    // linked pair's amp, and the even leg that follows it.
    if (!f.amp) {
      owner = u"None";
      owner_note =
          f.unpatched
              ? u"Nothing is patched to this input yet. Reroute it to a source."
              : u"A bus, return or USB source: it has no head amp, so gain and 48V live on whatever feeds it.";
    } else if (!linked) {
      owner = fmt("%s \xE2\x80\x94 its own", s8(f.source).c_str());
      owner_note = u"Mono. Nothing else moves when this one does.";
    } else if (leading) {
      owner = fmt("%s \xE2\x80\x94 drives %s", s8(f.source).c_str(), s8(f.partner).c_str());
      owner_note = f.link <= 2 ? u"Left leg of a stereo pair. This leg owns the head amp."
                               : u"Mid leg of an M/S pair. This leg owns the head amp.";
    } else {
      owner = fmt("%s \xE2\x80\x94 shared", s8(f.source).c_str());
      const char* leg = f.link == 2 ? "R" : (f.link == 1 ? "L" : "M/S");
      const std::u16string pair = fmt("%s %u + %u", f.group.c_str(), f.odd, f.even);
      // When the partner channel is missing or unnamed, the note falls back to saying that the odd
      // leg owns the amp.
      const std::u16string owner_name = f.partner_ch >= 0 ? channel_name(b, f.partner_ch) : u"";
      owner_note = owner_name.empty()
                       ? fmt("%s leg of %s + %s. The odd leg owns the amp.", leg,
                             s8(f.source).c_str(), s8(pair).c_str())
                       : fmt("%s leg of %s + %s. %s owns the amp.", leg, s8(f.source).c_str(),
                             s8(pair).c_str(), s8(owner_name).c_str());
      owner_note += u" " + fmt("Follows %s. This leg's own gain node is set aside while linked.",
                               s8(f.partner).c_str());
    }
    fact_row(g, x, y, u"Head amp", owner, pal::text, owner_note, pal::dim);
    y += 0;
    // This label is drawn before the row; the X32 branch passes a null label to fact_row so it is
    // not drawn twice.
    draw_text_box(g, u"Stereo", font::body_semibold, pal::dim, x + 14, y + 8, 66, TextAlign::near_);
    if (f.x32) {
      fact_row(g, x, y, nullptr, u"Set on the desk", pal::muted,
               u"The X32 links stereo on its own channels, not at the preamp.", pal::dim);
    } else {
      const char16_t* seg[3] = {u"Mono", u"Stereo", u"M/S"};
      // Link modes 1 and 2 select Stereo, and 3 and 4 select M/S. Each segment is 62 wide and its
      // region posts kDashModeMono plus its index, in Mono, Stereo, M/S order; an unpatched
      // channel gets no regions.
      const int cur = f.link == 0 ? 0 : (f.link <= 2 ? 1 : 2);
      g.fill_round_rect(pal::surface0, x + 84, y, 186, 31, 6);
      add_rounded_rect(g, pal::quiet_line, x + 84, y, 186, 31, 6);
      for (int i = 0; i < 3; ++i) {
        const float sx = x + 84 + float(i) * 62 + 1;
        if (i == cur && !f.unpatched) g.fill_round_rect(pal::surface2, sx, y + 1, 60, 29, 5);
        draw_text_centred(g, seg[i], font::body_semibold,
                          f.unpatched ? pal::faint : (i == cur ? pal::text : pal::secondary), sx, y,
                          60, 31, true, 60);
        if (!f.unpatched)
          pc.regions.push_back({x + 84 + float(i) * 62, y, 62, 31, kDashModeMono + i, 1});
      }
      y += 31 + 4;
      std::u16string mn;
      // The parked-gain wording needs layout 10 or later and a valid parked value on the partner
      // channel; otherwise the plain unlink note is used.
      if (f.unpatched)
        mn = u"Nothing is patched here yet, so there is nothing to link.";
      else if (!f.amp)
        mn = fmt(
            "Pairs with %s on the desk. No head amp here, so no 48V question and no gain to hand back.",
            s8(f.partner).c_str());
      else if (!linked)
        mn = fmt("Pairs with %s on one head amp \xE2\x80\x94 this one. Asks about 48V first.",
                 s8(f.partner).c_str());
      else if (f.partner_ch >= 0 && block_version(b) >= 10 && b->parked_valid[f.partner_ch])
        mn = fmt("Unlinking hands %s its own head amp back \xE2\x80\x94 its node still holds ",
                 s8(f.partner).c_str()) +
             db_text(b->parked_gain_db[f.partner_ch]) + u" dB.";
      else
        mn = fmt("Unlinking hands %s its own head amp back.", s8(f.partner).c_str());
      note_under(g, x, y, mn, pal::dim);
    }
  }

  // Routing.
  section(g, x, y, u"Routing");
  y += 7;
  if (f.x32) {
    draw_text_centred(g, u"Routing is set on the desk.", font::body, pal::muted, x + 14, y,
                      kCardW - 28, 29, true, kCardW - 28);
  } else {
    // The Reroute button's width is its text plus a 27-unit glyph gutter and 11 of padding. It
    // sits 14 in from the right edge, and the "Fed from" text takes the width left of it minus 8.
    const float rw = text_width(g, u"Reroute\u2026", font::body_semibold) + 27 + 11;
    const float rx = x + kCardW - 14 - rw;
    // Hover only shows on the real pass; the measure pass's scratch context carries no hover id.
    const bool hov = pc.hover_id == kDashReroute;
    g.fill_round_rect(hov ? pal::hover_fill : pal::surface2, rx, y, rw, 29, 6);
    add_rounded_rect(g, pal::button_line, rx, y, rw, 29, 6);
    draw_reroute_glyph(g, rx + 16, y + 14.5f, 14, pal::accent);
    draw_text_centred(g, u"Reroute\u2026", font::body_semibold, pal::button_text, rx + 27, y,
                      rw - 27, 29, false, rw - 27);
    pc.regions.push_back({rx, y, rw, 29, kDashReroute, 1});
    draw_text_centred(g, f.unpatched ? u"Not patched" : u"Fed from " + f.source, font::body,
                      pal::text, x + 14, y, rx - x - 22, 29, false, rx - x - 22);
  }
  y += 29 + 7;

  // Facts line.
  {
    std::u16string line;
    if (!f.amp)
      line = u"\u2014";
    else if (linked) {
      // The partner's 48V state reads "?" when its channel was not found.
      const char* pv = f.partner_ch >= 0 ? (b->phantom[f.partner_ch] ? "on" : "off") : "?";
      line = fmt("%s at %s \xC2\xB7 %s %s", f.phantom ? "on" : "off", s8(f.source).c_str(),
                 s8(f.partner).c_str(), pv);
    } else {
      line = fmt("%s at %s", f.phantom ? "on" : "off", s8(f.source).c_str());
    }
    fact_row(g, x, y, u"48V", line, pal::muted, u"", 0);
    // Mute state 1 reads muted and 2 desk-muted; anything else reads open.
    const char* mw = f.mute == 1 ? "muted" : (f.mute == 2 ? "desk-muted" : "open");
    const double lv = clean_db(b->level_db[f.c]), pk = clean_db(b->peak_db[f.c]);
    std::u16string meter;
    // Without live meters the row says there is no feed, with X32 wording on console 1. A level
    // above kNoLevelDb counts as signal and shows level and peak; anything lower reads "no
    // signal".
    if (!shm_load(b->meters_live))
      meter = f.x32 ? u"no meters from the X32 yet" : fmt("%s \xC2\xB7 no meter feed", mw);
    else if (lv > kNoLevelDb)
      meter = fmt("%s \xC2\xB7 ", mw) + db_text(lv) + u" dB \u00B7 peak " + db_text(pk);
    else
      meter = fmt("%s \xC2\xB7 no signal", mw);
    // The clip note comes from ClipHistory's per-channel latch and turns red once this channel has
    // clipped.
    const std::u16string clip = bs.clips.latch[f.c] ? u"clipped this set" : u"no clips this set";
    fact_row(g, x, y, u"Signal", meter, pal::muted, clip,
             bs.clips.latch[f.c] ? pal::bad : pal::dim);
  }
  // The last command's reply, when there is one, is appended in the warning colour at width 272
  // (the card minus 14 on each side), so it also adds to the measured height.
  if (!reply.empty()) {
    const std::u16string r = from_utf8(reply);
    y += 4;
    y += draw_wrapped_text(g, r, font::body, pal::warn, x + 14, y, 272) + 8;
  }
  return y - top + 6;
}

// Rebuilds a cell's position from the geometry the status page recorded: 16 of left margin, a
// column pitch of cell_w plus 5, and rows 83 apart, falling back to 8 columns. Example: channel 10
// with 8 columns and cell_w 60 gives cell_x 146, cell_y grid_top + 83 and centre 176.
void anchor_of(const BridgeState& bs, int c, float* cell_x, float* cell_y, float* cx) {
  const int cols = bs.columns > 0 ? bs.columns : 8;
  *cell_x = 16 + float(c % cols) * (bs.cell_w + 5);
  *cell_y = bs.grid_top + float(c / cols) * 83;
  *cx = *cell_x + bs.cell_w / 2;
}

// Side 0 draws the card with no pointer. Side 1 stacks the pointer's bars upward from just above
// the card, and any other side stacks them downward from its bottom edge.
void card_with_arrow(Canvas& g, const PopoverPlace& p, float w, float h, float anchor_cx,
                     float cell_y) {
  draw_shadow(g, p.x, p.y, w, h, 8);
  g.fill_round_rect(pal::surface1, p.x, p.y, w, h, 8);
  add_rounded_rect(g, pal::surface5, p.x, p.y, w, h, 8);
  if (p.side == 0) return;
  // The pointer's tip follows the cell's centre but stays between 20 and 280 from the card's left
  // edge.
  const float tip = std::clamp(anchor_cx, p.x + 20, p.x + 280);
  // A small triangle pointing at the cell: a few stacked bars, widest at the card's edge.
  for (int i = 0; i < 7; ++i) {
    // Seven 1-unit bars shrink from 14 wide at the card's edge to 2 at the tip.
    const float half = 7.0f - float(i);
    const float yy = p.side == 1 ? p.y - 1 - float(i) : p.y + h + float(i);
    g.fill_rect(pal::surface1, tip - half, yy, half * 2, 1);
  }
  (void)cell_y;
}

// The link popover; returns its height.
float popover_body(Canvas& g, PaintContext& pc, const Facts& f, DashboardUiState& ui,
                   const std::string& reply, float x, float top, float w) {
  const StatusBlock* b = f.b;
  const float pad = 15.5f, iw = w - 2 * pad;
  float y = top + pad;
  const std::u16string pair = fmt("%s %u + %u", f.group.c_str(), f.odd, f.even);
  const std::u16string odd = fmt("%s %u", f.group.c_str(), f.odd),
                       even = fmt("%s %u", f.group.c_str(), f.even);
  const int odd_ch = find_channel(b, f.group, f.odd), even_ch = find_channel(b, f.group, f.even);
  // link_op 2 asks for an unlink and 3 for an M/S link; any other value is a stereo link.
  // switching means a link request for a channel that is already linked, which words the M/S title
  // and confirm button as a switch.
  const bool unlink = ui.link_op == 2;
  const bool switching = !unlink && f.link != 0;
  std::u16string title, sub, confirm;
  if (unlink)
    title = u"Unlink " + pair, sub = u"back to two mono inputs";
  else {
    const char* verb = ui.link_op == 3 ? (switching ? "M/S" : "M/S link") : "Link";
    title = fmt("%s %s", verb, s8(pair).c_str());
    sub = ui.link_op == 3 ? u"as a mid/side pair \u00B7 one head amp"
                          : u"as a stereo pair \u00B7 one head amp";
  }
  draw_text_box(g, title, font::header_semibold, pal::text, x + pad, y, iw - 30, TextAlign::near_);
  draw_close_cross(g, x + w - pad - 11, y + 9, pal::muted);
  pc.regions.push_back({x + w - pad - 22, y - 2, 22, 22, kDashClosePopover, 1});
  y += 18;
  draw_text_box(g, sub, font::body, pal::muted, x + pad, y, iw, TextAlign::near_);
  y += 22;
  // Each paragraph moves y by its height plus 8, at a line height of 1.35 times the body size.
  auto para = [&](const std::u16string& t, Argb c) {
    y += draw_paragraph(g, true, t, font::body, font::body_semibold, c, pal::dim, x + pad, y, iw,
                        font::body.px * 1.35f) +
         8;
  };
  // odd_amp and even_amp are true when find_channel finds a channel for that leg; a missing leg
  // reads its gain as 0.
  const bool odd_amp = odd_ch >= 0, even_amp = even_ch >= 0;
  const double odd_gain = odd_amp ? b->gain_db[odd_ch] : 0,
               even_gain = even_amp ? b->gain_db[even_ch] : 0;
  const char16_t E = kEmphasisMark, S = kSecondaryMark;
  if (!unlink) {
    if (!odd_amp && !even_amp) {
      para(fmt("Neither %s nor %s has a head amp, so there is no 48V and no gain to move.",
               s8(odd).c_str(), s8(even).c_str()),
           pal::text);
    } else {
      para(
          fmt("%s and %s become one stereo pair on the desk. LV1 sees them as a linked strip pair.",
              s8(odd).c_str(), s8(even).c_str()),
          pal::text);
      const bool p_odd = odd_amp && b->phantom[odd_ch], p_even = even_amp && b->phantom[even_ch];
      const bool prot_even = even_amp && block_version(b) >= 9 && b->is_protected[even_ch];
      const bool prot_odd = odd_amp && block_version(b) >= 9 && b->is_protected[odd_ch];
      // A protected leg paired with a leg that has 48V on leaves one way to link, switching 48V
      // off at the live leg. The painter forces link_phantom_choice to 1 and words the confirm
      // button to match; the measure pass already sets it before anything is drawn.
      if ((prot_even && p_odd) || (prot_odd && p_even)) {
        const std::u16string pr = prot_even ? even : odd, live = prot_even ? odd : even;
        para(fmt("%s is protected \xE2\x80\x94 never 48V.", s8(pr).c_str()), pal::bad);
        para(
            fmt("A ribbon, set at load-in. The desk links 48V across a linked pair, so this pair cannot be linked as it stands. Switching 48V off at %s makes it possible \xE2\x80\x94 but %s loses 48V, and a condenser there goes quiet.",
                s8(live).c_str(), s8(live).c_str()),
            pal::muted);
        ui.link_phantom_choice = 1;
        confirm = fmt("48V off at %s, then link", s8(live).c_str());
      } else if (p_odd == p_even) {
        para(p_odd ? fmt("48V is on at both %s and %s. Nothing changes there.", s8(odd).c_str(),
                         s8(even).c_str())
                   : fmt("48V is off at both %s and %s. Nothing moves.", s8(odd).c_str(),
                         s8(even).c_str()),
             pal::muted);
      } else {
        // When the legs differ, the user must say whether the off leg can take 48V. No answer is
        // marked until link_phantom_choice is nonzero.
        const std::u16string on = p_odd ? odd : even, off = p_odd ? even : odd;
        para(
            fmt("48V is on at %s and off at %s. The desk links 48V across a stereo pair, so linking can put 48V onto %s. Say what is plugged into it:",
                s8(on).c_str(), s8(off).c_str(), s8(off).c_str()),
            pal::warn);
        const std::u16string ans[2] = {
            fmt("Switch 48V off at %s first, then link. ", s8(on).c_str()) + S +
                u"Both legs end up off." + S,
            fmt("%s takes 48V \xE2\x80\x94 it is not a ribbon. ", s8(off).c_str()) + S +
                u"Link with 48V on both." + S};
        y = draw_choice_pair(g, pc, font::body, font::body_semibold, x, y, w, ans,
                             {kDashLinkPhantomOff, kDashLinkPhantomOn},
                             ui.link_phantom_choice ? popover_choice_id(ui.link_phantom_choice) : 0,
                             true);
      }
      if (odd_amp && even_amp)
        para(fmt("%s's head amp drives both legs at ", s8(odd).c_str()) + E + db_text(odd_gain) +
                 E + fmt(" dB. %s's own gain node (", s8(even).c_str()) + E + db_text(even_gain) +
                 E + u" dB) is set aside until unlinked.",
             pal::muted);
      else if (odd_amp)
        para(fmt("%s's head amp would drive both legs at ", s8(odd).c_str()) + E +
                 db_text(odd_gain) + E + u" dB.",
             pal::muted);
    }
    // Only the protected case above sets its own confirm text; every other link case gets the
    // generic verb and the pair.
    if (confirm.empty())
      confirm = fmt("%s %s", ui.link_op == 3 ? (switching ? "Switch to M/S" : "M/S link") : "Link",
                    s8(pair).c_str());
  } else {
    para(
        fmt("%s and %s go back to two mono inputs on the desk.", s8(odd).c_str(), s8(even).c_str()),
        pal::text);
    if (!odd_amp && !even_amp) {
      para(u"Neither has a head amp, so no gain or 48V moves.", pal::muted);
    } else {
      para(fmt("48V is per XLR: %s and %s each keep their own. Nothing moves.", s8(odd).c_str(),
               s8(even).c_str()),
           pal::muted);
      // The Keep answer can name the parked figure only when the block is layout 10 or later and
      // the even leg's parked value is valid.
      const bool parked = even_amp && block_version(b) >= 10 && b->parked_valid[even_ch];
      if (parked)
        para(fmt("%s gets its own head amp back. Its own node still holds ", s8(even).c_str()) + E +
                 db_text(b->parked_gain_db[even_ch]) + E +
                 u" dB \u2014 the figure from before the pair was linked.",
             pal::muted);
      else
        para(fmt("%s gets its own head amp back. Match keeps it at ", s8(even).c_str()) + E +
                 db_text(odd_gain) + E + u" dB so nothing jumps.",
             pal::muted);
      const std::u16string ans[2] = {
          fmt("Match \xE2\x80\x94 set %s to ", s8(even).c_str()) + E + db_text(odd_gain) + E +
              u" dB so nothing jumps. " + S + u"recommended" + S,
          parked ? u"Keep " + std::u16string(1, E) + db_text(b->parked_gain_db[even_ch]) + E +
                       fmt(" dB at %s \xE2\x80\x94 its own node's level.", s8(even).c_str())
                 : fmt("Keep %s at its own node's level. ", s8(even).c_str()) + S +
                       u"Kestrune cannot read it while linked." + S};
      y = draw_choice_pair(g, pc, font::body, font::body_semibold, x, y, w, ans,
                           {kDashUnlinkMatchGain, kDashUnlinkKeepGain},
                           popover_choice_id(ui.unlink_gain_choice), true);
    }
    // unlink_gain_choice 4 selects keep; any other value confirms as match.
    confirm = ui.unlink_gain_choice == 4 ? u"Unlink \u00B7 keep gain" : u"Unlink \u00B7 match gain";
  }
  // Buttons.
  y += 4;
  // Cancel is its text plus 28 wide. The confirm button is capped so both buttons, with an 8-unit
  // gap, fit the inner width: confirm sits at the right and Cancel just left of it.
  const float cw = text_width(g, u"Cancel", font::body_semibold) + 28;
  const float kw = std::min(iw - cw - 8, text_width(g, confirm, font::body_semibold) + 28);
  draw_button(g, pc, font::body_semibold, confirm, x + w - pad - kw, y, kw, 30, kDashConfirmPopover,
              true, true);
  draw_button(g, pc, font::body_semibold, u"Cancel", x + w - pad - kw - 8 - cw, y, cw, 30,
              kDashClosePopover, true, false);
  y += 30;
  if (!reply.empty()) {
    y += 8;
    y += draw_wrapped_text(g, from_utf8(reply), font::body, pal::warn, x + pad, y, iw);
  }
  // The returned height includes the bottom padding, so it is the full card height from top.
  return y + pad - top;
}

}  // namespace

// Draws nothing and returns 0 unless a block is shown and the selected channel is below
// watched_channels. The pending action's outcome is taken first, so both passes below lay out the
// same reply. Each body is measured on a MeasureCanvas with a scratch context whose regions are
// thrown away, placed against the cell, drawn as a card with a pointer and then painted for real
// into pc.
float paint_channel_detail(Canvas& g, PaintContext& pc, const BridgeView& v, DashboardUiState& ui,
                           BridgeState& bs, BridgeLink& link, float W, float H) {
  const int c = ui.selected_channel;
  if (!v.block || c < 0 || c >= watched_channels(v.block)) return 0;
  take_action_outcome(ui, link);
  const Facts f = facts_of(v, c);
  float cell_x, cell_y, acx;
  anchor_of(bs, c, &cell_x, &cell_y, &acx);
  MeasureCanvas m(g);
  PaintContext scratch;
  if (ui.link_popover_open) {
    // The popover is laid out at the origin so its height does not depend on where it lands; the
    // returned 16 is the card's margins.
    const float w = 340;
    const float h = popover_body(m, scratch, f, ui, ui.action_reply, 0, 0, w);
    const PopoverPlace p = place_popover(cell_x, acx, cell_y, w, h, W, H, bs.cell_w);
    card_with_arrow(g, p, w, h, acx, cell_y);
    popover_body(g, pc, f, ui, ui.action_reply, p.x, p.y, w);
    return h + 16;
  }
  const float h = channel_body(m, scratch, f, bs, ui.action_reply, 0, 0);
  const PopoverPlace p = place_popover(cell_x, acx, cell_y, kCardW, h, W, H, bs.cell_w);
  card_with_arrow(g, p, kCardW, h, acx, cell_y);
  channel_body(g, pc, f, bs, ui.action_reply, p.x, p.y);
  return h + 16;
}

}  // namespace ks::tray
