/*
 * Small drawing helpers shared by the channel page and its link popover: a close cross, gain step
 * buttons whose labels size both directions alike, segment buttons, a section rule and a
 * two-answer radio choice. The helpers that make clickable things push their rectangles into
 * PaintContext::regions, so the painting pass also lays out the hit areas.
 */
#include "tray/ui/channel_kit.h"

#include <algorithm>

#include "tray/ui/lookups.h"

namespace ks::tray {

void draw_close_cross(Canvas& g, float cx, float cy, Argb c) {
  g.line(c, cx - 3.6f, cy - 3.6f, cx + 3.6f, cy + 3.6f, 1.7f);
  g.line(c, cx + 3.6f, cy - 3.6f, cx - 3.6f, cy + 3.6f, 1.7f);
}

// Steps under 1 dB get two decimals and larger ones one, so a 0.25 step reads with both digits.
// The up label is the "+" sign before the formatted step; the down label formats the negated step.
std::u16string step_label(double step, bool up) {
  const int decimals = step < 1.0 ? 2 : 1;
  return up ? u"+" + db_text(step, decimals) : db_text(-step, decimals);
}

// Both step buttons take the wider of the two labels plus 14, so the down and up buttons are the
// same width.
float step_button_width(Canvas& g, const FontSpec& f, double step) {
  return std::max(text_width(g, step_label(step, false), f),
                  text_width(g, step_label(step, true), f)) +
         14;
}

void draw_step_button(Canvas& g, PaintContext& pc, const FontSpec& f, const std::u16string& text,
                      float x, float y, float w, int32_t id, bool enabled) {
  g.fill_round_rect(enabled ? pal::surface2 : pal::well, x, y, w, 22, 5);
  add_rounded_rect(g, enabled ? pal::button_line : pal::quiet_line, x, y, w, 22, 5);
  draw_text_centred(g, text, f, enabled ? pal::button_text : pal::faint, x, y, w, 22, true, w);
  // A disabled step button is still drawn, greyed, but adds no region, so clicks on it go nowhere.
  if (enabled) pc.regions.push_back({x, y, w, 22, id, 1});
}

// Returns the width (text plus 20) so the caller can place the next segment after it. inactive
// overrides the selected fill and colour, and emphasised only takes effect on an active segment.
float draw_segment_button(Canvas& g, const FontSpec& f, const std::u16string& text, float x,
                          float y, float h, bool inactive, bool selected, bool emphasised) {
  const float w = text_width(g, text, f) + 20;
  g.fill_round_rect(inactive ? pal::well : (selected ? pal::surface2 : pal::surface0), x, y, w, h,
                    6);
  add_rounded_rect(g, inactive ? pal::quiet_line : pal::button_line, x, y, w, h, 6);
  Argb tc;
  if (inactive)
    tc = selected ? pal::muted : pal::faint;
  else
    tc = emphasised ? pal::bad : (selected ? pal::text : pal::secondary);
  if (selected && !inactive) add_rounded_rect(g, pal::button_line, x - 1, y - 1, w + 2, h + 2, 7);
  draw_text_centred(g, text, f, tc, x, y, w, h, true, w);
  return w;
}

// Advances y by 7 in all: the 1-unit rule sits 3 below the old y, inset 14 on each side of a
// 300-wide card.
void draw_section_rule(Canvas& g, float card_left, float& y) {
  y += 3;
  g.fill_rect(pal::surface3, card_left + 14, y, 300 - 28, 1);
  y += 4;
}

// Each answer row's region spans the card minus 4 on each side and is pushed even when disabled,
// with enabled carried as 1 or 0 in its last field. Returns y below the second answer.
float draw_choice_pair(Canvas& g, PaintContext& pc, const FontSpec& f, const FontSpec& emph,
                       float left, float y, float card_w, const std::u16string (&answers)[2],
                       const int32_t (&ids)[2], int32_t chosen, bool enabled) {
  const float lh = f.px * 1.35f;
  for (int i = 0; i < 2; ++i) {
    draw_radio(g, left + 17, y + 7, chosen == ids[i]);
    const float h = draw_paragraph(g, true, answers[i], f, emph, pal::text, pal::dim, left + 31, y,
                                   card_w - 31 - 14, lh);
    pc.regions.push_back({left + 4, y - 2, card_w - 8, h + 6, ids[i], uint8_t(enabled ? 1 : 0)});
    y += h + 8;
  }
  return y;
}

}  // namespace ks::tray
