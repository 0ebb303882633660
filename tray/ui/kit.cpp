/*
 * Holds the shared drawing helpers every page painter uses: colour choice for buttons, tones and
 * source tags, pixel-snapped outlines, buttons and toggles, text wrappers over Canvas, a paragraph
 * layouter, stroked glyphs and layout arithmetic. Controls read the hover id already set in
 * PaintContext to pick their colours. After painting, each control appends its hit region, so a
 * frame's regions come out in paint order. The glyphs share a 20 × 20 unit grid scaled from their
 * size. The layout functions are pure arithmetic on sizes, with no drawing.
 */
#include "tray/ui/kit.h"

#include <algorithm>
#include <cmath>

#include "bridge/text.h"
#include "tray/ui/command_ids.h"
#include "tray/ui/state_icon.h"

namespace ks::tray {

// A disabled button ignores both its kind and hover and always uses the muted set.
ButtonColours button_colours(ButtonKind kind, bool enabled, bool hovered) {
  if (!enabled) return {pal::well, pal::quiet_line, pal::faint};
  switch (kind) {
    case ButtonKind::primary:
      return hovered ? ButtonColours{pal::primary_hover_fill, pal::primary_hover_line,
                                     pal::primary_text}
                     : ButtonColours{pal::primary_fill, pal::primary_line, pal::primary_text};
    case ButtonKind::danger:
      return hovered ? ButtonColours{pal::danger_hover_fill, pal::danger_hover_line, pal::bad}
                     : ButtonColours{pal::danger_fill, pal::danger_line, pal::bad};
    case ButtonKind::plain: break;
  }
  return hovered ? ButtonColours{pal::hover_fill, pal::hover_line, pal::button_text}
                 : ButtonColours{pal::surface2, pal::button_line, pal::button_text};
}

// Any other tone, including an empty one, maps to the muted colour.
Argb tone_color(std::string_view t) {
  if (t == "ok") return pal::ok;
  if (t == "warn") return pal::warn;
  if (t == "bad") return pal::bad;
  if (t == "lv1") return pal::accent;
  return pal::muted;
}

// Only "warn" and "bad" have their own border. Every other tone keeps the caller's fallback.
Argb tone_border_color(std::string_view t, Argb fallback) {
  if (t == "warn") return pal::warn_edge;
  if (t == "bad") return pal::danger_line;
  return fallback;
}

// Matching ignores case, and "A" and "AES" share the warn colour.
Argb source_tag_colour(std::string_view g) {
  if (iequals(g, "LCL")) return pal::accent;
  if (iequals(g, "A") || iequals(g, "AES")) return pal::warn;
  if (iequals(g, "B")) return pal::tag_b;
  if (iequals(g, "C")) return pal::tag_c;
  if (iequals(g, "SC")) return pal::tag_sc;
  return pal::surface5;
}

void fill_round_rect(Canvas& g, Argb c, float x, float y, float w, float h, float r) {
  g.fill_round_rect(c, x, y, w, h, r);
}

void add_rounded_rect(Canvas& g, Argb c, float x, float y, float w, float h, float r) {
  // Each edge is rounded to the nearest whole pixel, and the 1-pixel pen then runs through pixel
  // centres so it stays sharp. For example, x = 10.3 and w = 100 give l = 10 and rr = 110, a
  // stroke at 10.5 that is 99 wide, covering pixels 10 to 109.
  const float l = std::floor(x + 0.5f), t = std::floor(y + 0.5f);
  const float rr = std::floor(x + w + 0.5f), b = std::floor(y + h + 0.5f);
  g.stroke_round_rect(c, l + 0.5f, t + 0.5f, rr - l - 1.0f, b - t - 1.0f, r, 1.0f);
}

namespace {
void append_region(PaintContext& pc, float x, float y, float w, float h, int32_t id, bool enabled) {
  // The enabled flag is stored as 0 or 1.
  pc.regions.push_back({x, y, w, h, id, static_cast<uint8_t>(enabled ? 1 : 0)});
}
bool hovered(const PaintContext& pc, int32_t id, bool enabled) {
  // A disabled control, or one with kDashNone, never shows hover, even when the hover id matches.
  return enabled && id != kDashNone && id == pc.hover_id;
}
}  // namespace

void draw_button(Canvas& g, PaintContext& pc, const FontSpec& f, const std::u16string& text,
                 float x, float y, float w, float h, int32_t id, bool enabled, bool primary) {
  auto col = button_colours(primary ? ButtonKind::primary : ButtonKind::plain, enabled,
                            hovered(pc, id, enabled));
  g.fill_round_rect(col.fill, x, y, w, h, 6);
  add_rounded_rect(g, col.border, x, y, w, h, 6);
  draw_text_centred(g, text, f, col.text, x, y, w, h, true, 0);
  // The region is appended after the drawing, in paint order, and disabled buttons are recorded
  // too, with enabled set to 0.
  append_region(pc, x, y, w, h, id, enabled);
}

void draw_danger_button(Canvas& g, PaintContext& pc, const FontSpec& f, const std::u16string& text,
                        float x, float y, float w, float h, int32_t id, bool enabled) {
  auto col = button_colours(ButtonKind::danger, enabled, hovered(pc, id, enabled));
  g.fill_round_rect(col.fill, x, y, w, h, 6);
  add_rounded_rect(g, col.border, x, y, w, h, 6);
  // The glyph is centred 22 from the left edge, and the label starts 34 in, left-aligned in the
  // rest.
  draw_plug_glyph(g, x + 22, y + h / 2, 12, col.text);
  draw_text_centred(g, text, f, col.text, x + 34, y, w - 34, h, false, 0);
  append_region(pc, x, y, w, h, id, enabled);
}

float draw_button_at_right(Canvas& g, PaintContext& pc, const FontSpec& f,
                           const std::u16string& text, float right, float y, int32_t id,
                           bool enabled, bool primary, float h) {
  // The button is 16 padding per side around the text and right-aligned at right. It returns its
  // width so the caller can place the next button to its left.
  const float w = text_width(g, text, f) + 32;
  draw_button(g, pc, f, text, right - w, y, w, h, id, enabled, primary);
  return w;
}

float text_width(Canvas& g, const std::u16string& t, const FontSpec& f) {
  return g.measure(t, f, 0, 0, false).w;
}
float text_height(Canvas& g, const std::u16string& t, const FontSpec& f, float width) {
  // Measures with wrapping at width and a 600 height cap. text_height_400 is the same with a 400
  // cap.
  return g.measure(t, f, width, 600, true).h;
}
float text_height_400(Canvas& g, const std::u16string& t, const FontSpec& f, float width) {
  return g.measure(t, f, width, 400, true).h;
}

void draw_text_box(Canvas& g, const std::u16string& t, const FontSpec& f, Argb c, float x, float y,
                   float width, TextAlign a) {
  // A width of 0 or less becomes 4000, an effectively unbounded single line, always with a 200
  // height.
  g.draw_line_text(t, f, c, x, y, width > 0 ? width : 4000, 200, a);
}

void draw_text_centred(Canvas& g, const std::u16string& t, const FontSpec& f, Argb c, float x,
                       float y, float w, float h, bool centre_across, float width) {
  // The text is always centred vertically in h, but horizontally only when centre_across is set.
  const TextSize s = g.measure(t, f, 0, 0, false);
  const float tx = centre_across ? x + (w - s.w) / 2 : x;
  draw_text_box(g, t, f, c, tx, y + (h - s.h) / 2, width, TextAlign::near_);
}

float draw_wrapped_text(Canvas& g, const std::u16string& t, const FontSpec& f, Argb c, float x,
                        float y, float width) {
  g.draw_wrapped(t, f, c, x, y, width, 400);
  // The returned height uses the same 400 cap as the drawing.
  return text_height_400(g, t, f, width);
}

float draw_paragraph(Canvas& g, bool draw, const std::u16string& text, const FontSpec& font,
                     const FontSpec& emphasis, Argb colour, Argb secondary, float x, float y,
                     float width, float line_height) {
  struct Token {
    std::u16string s;
    unsigned style;
  };
  std::vector<Token> toks;
  unsigned style = 0;
  std::u16string word;
  auto flush = [&] {
    if (!word.empty()) toks.push_back({word, style});
    word.clear();
  };
  // Each mark toggles a style bit, emphasis on bit 1 and secondary on bit 2, so a second mark ends
  // the run. Marks and spaces end a word, and every space becomes a token of its own.
  for (char16_t ch : text) {
    if (ch == kEmphasisMark || ch == kSecondaryMark || ch == u' ') {
      flush();
      if (ch == u' ')
        toks.push_back({u" ", style});
      else
        style ^= ch == kEmphasisMark ? 1u : 2u;
    } else {
      word.push_back(ch);
    }
  }
  flush();

  // Emphasised words are shifted by the difference in ascents so their baseline lines up with the
  // plain text.
  const float shift = g.ascent(font) - g.ascent(emphasis);
  auto width_of = [&](const Token& t) {
    return text_width(g, t.s, (t.style & 1) ? emphasis : font);
  };
  float pen = x, py = y;
  int lines = 1;
  for (size_t i = 0; i < toks.size(); ++i) {
    const Token& t = toks[i];
    if (t.s == u" ") {
      // A space at the start of a line is dropped.
      if (pen == x) continue;
      const float sw = width_of(t);
      const float nw = i + 1 < toks.size() ? width_of(toks[i + 1]) : 0;
      // A space wraps together with the word after it: at pen offset 80 in a width of 100, a
      // 4-wide space plus a 20-wide word gives 104, so a new line starts with the word. The
      // space's own width is then discarded.
      if ((pen - x) + sw + nw > width) {
        pen = x;
        py += line_height;
        ++lines;
      } else {
        pen += sw;
      }
      continue;
    }
    const float w = width_of(t);
    // A word is only moved to a new line if the line already holds something, so a word wider than
    // width overflows instead of looping.
    if (pen != x && (pen - x) + w > width) {
      pen = x;
      py += line_height;
      ++lines;
    }
    if (draw) {
      const bool emph = t.style & 1;
      draw_text_box(g, t.s, emph ? emphasis : font, (t.style & 2) ? secondary : colour, pen,
                    emph ? py + shift : py, 0, TextAlign::near_);
    }
    pen += w;
  }
  // lines starts at 1, so even empty text returns one line height.
  return static_cast<float>(lines) * line_height;
}

// x is the dot's left edge and y its vertical centre.
void draw_status_dot(Canvas& g, float x, float y, Argb c) { g.fill_ellipse(c, x, y - 4, 8, 8); }

float draw_48v_badge(Canvas& g, const FontSpec& f, float x, float y, Argb c) {
  // Only the bad colour is labelled "48V". Every other colour gets "48V OFF".
  const std::u16string t = c == pal::bad ? u"48V" : u"48V OFF";
  const float w = text_width(g, t, f) + 10;
  add_rounded_rect(g, c, x, y, w, 17, 3);
  draw_text_centred(g, t, f, c, x, y, w, 17, true, 0);
  return w;
}

void draw_toggle(Canvas& g, PaintContext& pc, float x, float y, bool on, int32_t id, bool enabled) {
  const bool hov = hovered(pc, id, enabled);
  const Argb fill =
      on ? (hov ? pal::switch_on_hover : pal::switch_on) : (hov ? pal::hover_fill : pal::surface2);
  // The track is 43 × 23 at half-pixel offsets with fully round ends. The knob sits right when on
  // and left when off.
  g.fill_round_rect(fill, x + 0.5f, y + 0.5f, 43, 23, 11.5f);
  g.stroke_round_rect(on ? pal::ok : pal::badge_line, x + 0.5f, y + 0.5f, 43, 23, 11.5f, 1);
  if (on)
    g.fill_ellipse(pal::white, x + 24, y + 4, 16, 16);
  else
    g.fill_ellipse(pal::muted, x + 4, y + 4, 16, 16);
  // The veil covers a disabled toggle after it is drawn, while its 44 × 24 region is still
  // recorded, with enabled set to 0.
  if (!enabled) g.fill_round_rect(pal::disabled_veil, x + 0.5f, y + 0.5f, 43, 23, 11.5f);
  append_region(pc, x, y, 44, 24, id, enabled);
}

void draw_check_glyph(Canvas& g, float cx, float cy, float s, Argb c) {
  const Pt pts[3] = {
      {cx - s, cy + 0.1f * s}, {cx - 0.25f * s, cy + 0.75f * s}, {cx + s, cy - 0.7f * s}};
  g.line(c, pts[0].x, pts[0].y, pts[1].x, pts[1].y, 1.3f);
  g.line(c, pts[1].x, pts[1].y, pts[2].x, pts[2].y, 1.3f);
}

void draw_gear_glyph(Canvas& g, float cx, float cy, float s, Argb c) {
  // The ring has a radius of 0.33 × size, and eight spokes run from 0.74 × size out to the full
  // size, all drawn with a pen 0.18 × size wide.
  const float pen = 0.18f * s, r = 0.33f * s;
  g.stroke_ellipse(c, cx - r, cy - r, 2 * r, 2 * r, pen);
  constexpr float k = 0.70711f;
  const float dirs[8][2] = {{1, 0}, {k, k}, {0, 1}, {-k, k}, {-1, 0}, {-k, -k}, {0, -1}, {k, -k}};
  for (auto& d : dirs) {
    const Pt spoke[2] = {{cx + 0.74f * s * d[0], cy + 0.74f * s * d[1]},
                         {cx + s * d[0], cy + s * d[1]}};
    g.stroke_polyline(c, spoke, 2, false, pen, LineCap::round, false);
  }
}

namespace {
// A point of the 20 x 20 glyph grid centred on (cx, cy), in units of u.
Pt grid(float cx, float cy, float u, float gx, float gy) {
  // Maps grid coordinates 0–20 so that (10, 10) lands on the centre. One grid step equals u.
  return {cx - 10 * u + gx * u, cy - 10 * u + gy * u};
}
}  // namespace

void draw_reroute_glyph(Canvas& g, float cx, float cy, float size, Argb c) {
  const float u = size / 20;
  auto p = [&](float x, float y) { return grid(cx, cy, u, x, y); };
  // The grid gives two opposed arrows: a top one pointing right at row 7 and a lower one pointing
  // left at row 13.
  const Pt top[2] = {p(3, 7), p(15, 7)}, top_head[3] = {p(12, 4), p(15, 7), p(12, 10)};
  const Pt low[2] = {p(17, 13), p(5, 13)}, low_head[3] = {p(8, 10), p(5, 13), p(8, 16)};
  for (auto* path : {top, low}) g.stroke_polyline(c, path, 2, false, 1.8f, LineCap::round, true);
  for (auto* path : {top_head, low_head})
    g.stroke_polyline(c, path, 3, false, 1.8f, LineCap::round, true);
}

void draw_shield_glyph(Canvas& g, float cx, float cy, float size, Argb c) {
  const float u = size / 20, pen = 1.7f * u;
  const Pt outline[6] = {{cx, cy - 7.5f * u},         {cx + 6 * u, cy - 5 * u},
                         {cx + 6 * u, cy - 0.5f * u}, {cx, cy + 7.5f * u},
                         {cx - 6 * u, cy - 0.5f * u}, {cx - 6 * u, cy - 5 * u}};
  g.stroke_polyline(c, outline, 6, true, pen, LineCap::round, true);
  const Pt check[3] = {
      {cx - 2.7f * u, cy - 0.2f * u}, {cx - 0.8f * u, cy + 1.7f * u}, {cx + 2.8f * u, cy - 2 * u}};
  g.stroke_polyline(c, check, 3, false, pen, LineCap::round, true);
}

void draw_plug_glyph(Canvas& g, float cx, float cy, float size, Argb c) {
  // The pen is 1.7 × size / 18, so a 12-pixel plug draws with about 1.13.
  const float u = size / 20, pen = size / 18 * 1.7f;
  auto p = [&](float x, float y) { return grid(cx, cy, u, x, y); };
  const Pt bar[2] = {p(4, 6), p(16, 6)};
  const Pt prong[4] = {p(8, 6), p(8, 4), p(12, 4), p(12, 6)};
  const Pt body[4] = {p(6, 6), p(7, 16), p(13, 16), p(14, 6)};
  g.stroke_polyline(c, bar, 2, false, pen, LineCap::round, true);
  g.stroke_polyline(c, prong, 4, false, pen, LineCap::round, true);
  g.stroke_polyline(c, body, 4, false, pen, LineCap::round, true);
}

void draw_warning_glyph(Canvas& g, float cx, float cy, float r, Argb c, float pen) {
  const Pt tri[3] = {
      {cx, cy - r}, {cx + 1.15f * r, cy + 0.85f * r}, {cx - 1.15f * r, cy + 0.85f * r}};
  g.stroke_polyline(c, tri, 3, true, pen, LineCap::round, true);
  const Pt bar[2] = {{cx, cy - 0.2f * r}, {cx, cy + 0.3f * r}};
  g.stroke_polyline(c, bar, 2, false, pen, LineCap::round, true);
  // A small filled dot below the bar forms the mark's point, offset by half its 1.9 width to
  // centre it.
  g.fill_ellipse(c, cx - 0.9f, cy + 0.52f * r, 1.9f, 1.9f);
}

void draw_radio(Canvas& g, float cx, float cy, bool on) {
  const Argb c = on ? pal::accent : pal::muted;
  g.stroke_ellipse(c, cx - 6, cy - 6, 12, 12, 1.5f);
  if (on) g.fill_ellipse(pal::accent, cx - 2.5f, cy - 2.5f, 5, 5);
}

void draw_shadow(Canvas& g, float x, float y, float w, float h, float r) {
  // Ten layers run from the widest and faintest (d = 32, alpha 3) to the tightest (d = 3.2, alpha
  // 39), all shifted 12 down. Shifting the alpha into the top byte makes each layer black, and the
  // overlaps add up so the shadow darkens toward the box.
  for (int i = 10; i >= 1; --i) {
    const float d = 3.2f * static_cast<float>(i);
    const Argb alpha = static_cast<Argb>(43 - 4 * i);
    g.fill_round_rect(alpha << 24, x - d, y - d + 12, w + 2 * d, h + 2 * d, r + d);
  }
}

int draw_state_icon(Canvas& g, float x, float y, float size, Argb c) {
  float s = g.world_scale();
  // A scale outside 0.5–8, or NaN, falls back to 1. A 16-unit icon at scale 1.5 renders at 24
  // pixels.
  if (!(s > 0.5f && s < 8.0f)) s = 1;
  const int px = static_cast<int>(size * s + 0.5f);
  // Painted at the device size it will cover, so the ring stays crisp at any scale.
  g.draw_layer(px, x, y, size,
               [&](Canvas& layer) { paint_state_icon(layer, px, kIconLinked, false, &c); });
  return px;
}

int dashboard_columns(float width) {
  // A column count is chosen if each cell keeps at least 96 after 32 of margin and gaps of 5
  // between cells. Width 1683 gives (1683 − 107) / 16 = 98.5, so 16 columns. Width 900 gives 49.6
  // for 16 columns but 104 for 8, so 8.
  if ((width - 32 - 15 * 5) / 16 >= 96) return 16;
  if ((width - 32 - 7 * 5) / 8 >= 96) return 8;
  return 4;
}

int dashboard_height(int rows, float page_width, unsigned hint_lines) {
  if (rows < 0) {
    const int cols = dashboard_columns(page_width);
    // A negative rows value means deriving the rows from 64 cells, rounded up: 8 columns give 8
    // rows, 4 columns give 16.
    rows = (64 + cols - 1) / cols;
  }
  // Each row adds 83 to fixed parts totalling 213. Each hint line past the first adds 15, and zero
  // lines subtracts 15. Four rows with one hint line give 545.
  const double h = rows * 83.0 + 171 + 10 + 16 + (hint_lines * 15.0 - 15) + 16;
  return static_cast<int>(std::lround(h));
}

PopoverPlace place_popover(float cell_left, float anchor_cx, float cell_top, float w, float h,
                           float area_w, float area_h, float cell_w) {
  PopoverPlace p;
  // The popover is centred on the anchor horizontally, then kept 16 inside both sides of the area.
  p.x = anchor_cx - w / 2;
  if (p.x < 16) p.x = 16;
  if (p.x > area_w - 16 - w) p.x = area_w - 16 - w;
  // The cell's bottom is taken as cell_top + 78. The popover goes below with an 8 gap if an 8
  // margin remains, otherwise above if it clears 8 from the top.
  if (area_h - 8 >= cell_top + 78 + 8 + h) {
    p.y = cell_top + 78 + 8;
    p.side = 1;
    return p;
  }
  if (cell_top - 8 - h >= 8) {
    p.y = cell_top - 8 - h;
    p.side = 2;
    return p;
  }
  p.side = 0;
  // Otherwise it goes beside the cell, centred on the cell's middle at 39 and clamped 8 from top
  // and bottom. It sits on the right when the anchor is in the left half of the area, and on the
  // left otherwise.
  p.y = cell_top + 39 - h / 2;
  if (p.y < 8) p.y = 8;
  if (p.y > area_h - 8 - h) p.y = area_h - 8 - h;
  if (area_w / 2 > anchor_cx) {
    p.x = cell_left + cell_w + 8;
    if (p.x > area_w - 16 - w) p.x = area_w - 16 - w;
  } else {
    p.x = cell_left - 8 - w;
    if (p.x < 16) p.x = 16;
  }
  return p;
}

}  // namespace ks::tray
