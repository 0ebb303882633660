/*
 * Sizes, colours and paints the small state icon. A table of tuned dimensions per pixel size is
 * scaled to the requested size, and a state picks a palette colour for a light or dark background.
 * The painter draws a 270-degree ring and a centre dot. It adds a needle for states from
 * kIconLinked to kIconUnreachable, a square for the attention state and an erased diagonal for the
 * unreachable state. The painter calls state_icon_metrics and state_icon_colour, and either can
 * also be used alone.
 */
#include "tray/ui/state_icon.h"

#include <algorithm>
#include <cmath>

#include "tray/ui/palette.h"

namespace ks::tray {

namespace {

// One tuned size: the pixel size it was drawn for, and the ring, dot, needle and cut dimensions at
// that size, in pixels.
struct Row {
  int px;
  float ring_radius, ring_stroke, dot_radius, needle, strike_gap;
};
// Rows must stay in ascending px order, because state_icon_metrics keeps the last row whose px is
// not above the request.
constexpr Row kRows[] = {
    {16, 6.5f, 2.0f, 2.5f, 2.5f, 2.0f},       {20, 7.75f, 2.5f, 3.0f, 2.75f, 2.5f},
    {24, 9.5f, 3.0f, 3.5f, 3.0f, 3.0f},       {32, 13.0f, 4.0f, 5.0f, 4.0f, 4.0f},
    {48, 19.0f, 5.0f, 7.5f, 5.0f, 5.5f},      {64, 25.0f, 6.5f, 9.5f, 6.5f, 7.0f},
    {128, 48.0f, 12.0f, 18.5f, 12.0f, 13.0f}, {256, 96.0f, 24.0f, 37.0f, 24.0f, 26.0f},
};

}  // namespace

StateIconMetrics state_icon_metrics(int px) {
  // A size takes the row of its band: the largest row not above it (16 for anything smaller).
  const Row* row = &kRows[0];
  for (const Row& r : kRows)
    if (px >= r.px) row = &r;
  // Dimensions scale linearly within a band. For px 40 the 32 row is kept and k is 1.25, so
  // ring_radius is 13 × 1.25 = 16.25. Sizes below 16 scale down from the 16 row (px 8 gives k
  // 0.5), and px 0 or less keeps k at 1.
  const float k = px > 0 ? static_cast<float>(px) / static_cast<float>(row->px) : 1.0f;
  // The returned size is the band row's px, not the requested px.
  return {row->px,         row->ring_radius * k, row->ring_stroke * k, row->dot_radius * k,
          row->needle * k, row->strike_gap * k};
}

// Any state value other than the three named cases gets the idle pair; light selects the light
// variant of each pair.
Argb state_icon_colour(int32_t state, bool light) {
  switch (state) {
    case kIconLinked: return light ? pal::icon_linked_light : pal::icon_linked_dark;
    case kIconAttention: return light ? pal::icon_attention_light : pal::icon_attention_dark;
    case kIconUnreachable: return light ? pal::icon_unreachable_light : pal::icon_unreachable_dark;
    default: return light ? pal::icon_idle_light : pal::icon_idle_dark;
  }
}

// A non-null colour overrides the state's palette colour; sizes below 1 paint nothing.
void paint_state_icon(Canvas& g, int px, int32_t state, bool light, const Argb* colour) {
  if (px < 1) return;
  const StateIconMetrics m = state_icon_metrics(px);
  const Argb c = colour ? *colour : state_icon_colour(state, light);
  const float size = static_cast<float>(px), mid = size / 2;
  const float r = m.ring_radius;

  // Clears to 0 before drawing, so nothing from an earlier paint on the canvas survives.
  g.clear(0);
  g.set_antialias(true);
  // The arc starts at 135 degrees and sweeps 270, leaving a 90-degree gap, with the ring centred
  // in the square at radius m.ring_radius.
  g.stroke_arc(c, mid - r, mid - r, 2 * r, 2 * r, 135, 270, m.ring_stroke, LineCap::flat);
  // Below 32 px the wide cut is erased from the ring only, before the dot, needle and square are
  // drawn; the one-pixel diagonal at the end then cuts those too.
  if (state == kIconUnreachable && px < 32) g.erase_line(0, 0, size, size, m.strike_gap);
  g.fill_ellipse(c, mid - m.dot_radius, mid - m.dot_radius, 2 * m.dot_radius, 2 * m.dot_radius);

  // This range test relies on kIconLinked through kIconUnreachable being numbered in that order.
  if (state >= kIconLinked && state <= kIconUnreachable) {
    if (px == 16) {
      // At the smallest size a stroke would blur: four whole-pixel squares, stepped.
      g.set_antialias(false);
      // Each square steps one pixel right and one up from (8,6) to (11,3), tracing the needle's
      // diagonal with anti-aliasing off.
      const float sq[4][2] = {{8, 6}, {9, 5}, {10, 4}, {11, 3}};
      for (auto& s : sq) g.fill_rect(c, s[0], s[1], 2, 2);
      g.set_antialias(true);
    } else {
      const float d = 0.70710678f;  // 315 degrees: up and to the right
      // Below 32 px the needle starts 1 px out from the centre along the diagonal; at 32 px and up
      // it starts at the centre itself.
      const float from = px < 32 ? 1.0f : 0.0f;
      // Both ends lie on the same diagonal, and the far end sits at the ring's radius.
      const Pt pts[2] = {{mid + from * d, mid - from * d}, {mid + r * d, mid - r * d}};
      g.stroke_polyline(c, pts, 2, false, m.needle, LineCap::flat, false);
    }
  }

  if (state == kIconAttention) {
    float side = m.needle;
    // The square has the needle's width as its side and is centred on (mid, mid + r).
    float x = mid - side / 2, y = mid + r - side / 2;
    if (px < 32) {
      g.set_antialias(false);
      // Below 32 px the square snaps to whole pixels, at least 2 wide, and is clamped inside the
      // icon. At 16 px: needle 2.5 rounds to 3 (std::round rounds halves away from zero), x =
      // round(8 − 1.5) = 7, y = round(8 + 6.5 − 1.5) = 13, and the clamp limit is 16 − 3 = 13.
      side = std::max(2.0f, std::round(side));
      x = std::round(mid - side / 2);
      y = std::round(mid + r - side / 2);
      x = std::clamp(x, 0.0f, size - side);
      y = std::clamp(y, 0.0f, size - side);
    }
    g.fill_rect(c, x, y, side, side);
    // Anti-aliasing is restored here because the small-size branch turned it off.
    g.set_antialias(true);
  }

  if (state == kIconUnreachable) {
    if (px < 32) {
      // Small sizes erase one 1×1 square per row down the top-left to bottom-right diagonal;
      // larger sizes erase a strike_gap-wide line along the same diagonal, through everything
      // already drawn.
      for (int i = 0; i < px; ++i) g.erase_rect(static_cast<float>(i), static_cast<float>(i), 1, 1);
    } else {
      g.erase_line(0, 0, size, size, m.strike_gap);
    }
  }
}

}  // namespace ks::tray
