// The remove page: asks before the installation is removed, refuses while LV1 runs.
#include <algorithm>

#include "tray/ui/bridge_pages.h"
#include "tray/ui/channel_kit.h"
#include "tray/ui/command_ids.h"
#include "tray/ui/fonts.h"

namespace ks::tray {

namespace {

// The LV1 flag switches to the refusal wording in place of the removal question; the card is
// measured and painted from these same strings.
const char16_t* title_of(bool lv1) {
  return lv1 ? u"Close eMotion LV1 first" : u"Remove Kestrune?";
}
const char16_t* body_of(bool lv1) {
  return lv1 ? u"LV1 holds the module open while it runs, so it can't be swapped underneath it. Quit LV1, then remove \u2014 the desk's own preamps carry on regardless."
             : u"LV1 goes back to the stock Waves module. You lose preamp gain and 48V control from LV1 until you install again \u2014 the console keeps working. Waves' module was never touched: Remove just deletes Kestrune's own bundle.";
}
}  // namespace

// Card height is title, an 8 gap and body, plus 48 for the status row (14 gap and a 34 row) when
// removal is allowed, never under 34 so the icon box fits; then 22 top padding, 18 or 20 before
// the buttons, the 34 button row and 20 bottom padding. Text is measured 356 wide, the text column
// of the 452-wide card (72 in from the left, 24 from the right).
float remove_card_height(Canvas& g, bool lv1) {
  const float th = text_height(g, title_of(lv1), font::title, 356);
  const float bh = text_height(g, body_of(lv1), font::prose, 356);
  return std::max(th + 8 + bh + (lv1 ? 0 : 48), 34.0f) + 22 + (lv1 ? 18 : 20) + 34 + 20;
}

void paint_remove_page(Canvas& g, PaintContext& pc, bool lv1, float W, float H) {
  g.fill_rect(pal::scrim, 0, 0, W, H);
  const float h = remove_card_height(g, lv1);
  // The card is centred in the window; its origin goes negative when the window is smaller than
  // the card.
  const float x = (W - 452) / 2, y = (H - h) / 2;
  draw_shadow(g, x, y, 452, h, 10);
  g.fill_round_rect(pal::surface1, x, y, 452, h, 10);
  add_rounded_rect(g, pal::surface5, x, y, 452, h, 10);
  if (lv1) {
    g.fill_round_rect(pal::warn_surface, x + 24, y + 22, 34, 34, 8);
    add_rounded_rect(g, pal::warn_line, x + 24, y + 22, 34, 34, 8);
    draw_warning_glyph(g, x + 41, y + 38, 7, pal::warn, 1.7f);
  } else {
    g.fill_round_rect(pal::danger_fill, x + 24, y + 22, 34, 34, 8);
    add_rounded_rect(g, pal::danger_line, x + 24, y + 22, 34, 34, 8);
    draw_plug_glyph(g, x + 41, y + 39, 17, pal::bad);
  }
  const float th = text_height(g, title_of(lv1), font::title, 356);
  draw_wrapped_text(g, title_of(lv1), font::title, pal::text, x + 72, y + 22, 356);
  const float bh =
      draw_wrapped_text(g, body_of(lv1), font::prose, pal::prose, x + 72, y + 22 + th + 8, 356);
  if (!lv1) {
    // The status row sits 14 below the body; m is its vertical middle, where the two line segments
    // that follow form a check mark.
    const float sy = y + 22 + th + 8 + bh + 14, m = sy + 17;
    g.fill_round_rect(pal::surface0, x + 72, sy, 356, 34, 6);
    add_rounded_rect(g, pal::surface3, x + 72, sy, 356, 34, 6);
    g.line(pal::ok, x + 84, m - 0.5f, x + 87, m + 3, 1.8f);
    g.line(pal::ok, x + 87, m + 3, x + 93, m - 3.5f, 1.8f);
    draw_text_centred(g, u"eMotion LV1 is closed \u2014 ready to remove.", font::detail, pal::muted,
                      x + 107, sy, 310, 34, false, 310);
  }
  const float by = y + h - 20 - 34, right = x + 452 - 24;
  const std::u16string rt = u"Remove Kestrune";
  // When removal is allowed the button is 20 wider, making room for the plug glyph to the left of
  // its label.
  const float rw = text_width(g, rt, font::prose_semibold) + 32 + (lv1 ? 0 : 20);
  if (lv1) {
    // While LV1 runs the button is painted in the disabled colours, yet its region is still added
    // below.
    g.fill_round_rect(pal::well, right - rw, by, rw, 34, 6);
    add_rounded_rect(g, pal::quiet_line, right - rw, by, rw, 34, 6);
    draw_text_centred(g, rt, font::prose_semibold, pal::faint, right - rw, by, rw, 34, true, rw);
  } else {
    g.fill_round_rect(pal::danger_solid, right - rw, by, rw, 34, 6);
    add_rounded_rect(g, pal::danger_solid, right - rw, by, rw, 34, 6);
    draw_plug_glyph(g, right - rw + 22.5f, by + 17, 13, pal::on_danger);
    draw_text_centred(g, rt, font::prose_semibold, pal::on_danger, right - rw + 36, by, rw - 36, 34,
                      false, rw - 36);
  }
  // The region's last field is 0 while LV1 runs and 1 otherwise; the command id is the same both
  // ways.
  pc.regions.push_back({right - rw, by, rw, 34, kDashRemove, uint8_t(lv1 ? 0 : 1)});
  // Cancel is sized to its own label and placed 10 to the left of the remove button.
  const float cw = text_width(g, u"Cancel", font::prose_semibold) + 32, cx = right - rw - 10 - cw;
  g.fill_round_rect(pal::surface2, cx, by, cw, 34, 6);
  add_rounded_rect(g, pal::button_line, cx, by, cw, 34, 6);
  draw_text_centred(g, u"Cancel", font::prose_semibold, pal::button_text, cx, by, cw, 34, true, cw);
  pc.regions.push_back({cx, by, cw, 34, kDashRemoveCancel, 1});
}

}  // namespace ks::tray
