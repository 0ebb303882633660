/*
 * Composes one dashboard frame: the main page scrolled, the bridge painters' overlay while setup
 * is closed, an unscrolled scroll thumb, a modal page whose regions replace all earlier ones, then
 * the meters scrolled again. Content heights reported along the way decide whether the window must
 * refit.
 */
#include "tray/ui/dashboard_frame.h"

#include <algorithm>

#include "tray/ui/palette.h"

namespace ks::tray {

FrameFit paint_dashboard(Canvas& g, PaintContext& pc, DashboardUiState& ui, MainPage& main,
                         BridgePagePainters* bridge, float W, float H) {
  if (bridge) bridge->begin_frame();
  const float before = ui.content_height;
  pc.regions.clear();
  pc.hover_id = ui.hover_id;
  ui.regions_scrolled = true;

  // The scroll bar is drawn from the last frame's height.
  const float content = ui.content_height > 0 ? ui.content_height : H;
  // Content 900 in H 600 gives overflow 300, so the offset is clamped into 0..300.
  const float overflow = std::max(content - H, 0.0f);
  ui.scroll_offset = std::clamp(ui.scroll_offset, 0.0f, overflow);
  g.set_scroll(ui.scroll_offset);
  main.paint_page(g, pc, ui, W);
  // The setup flag keeps the details panel and the channel page away.
  if (bridge && !ui.setup_open)
    ui.content_height = std::max(ui.content_height, bridge->paint_over(g, pc, ui, W, H));

  g.set_scroll(0);
  if (overflow > 0) {
    // Thumb length follows the visible share: 600 * 600 / 900 = 400, moving over the remaining
    // 200.
    const float L = H * H / content;
    fill_round_rect(g, pal::scroll_thumb, W - 6, (H - L) * (ui.scroll_offset / overflow) + 2, 3,
                    L - 4, 1.5f);
  }

  if (ui.modal != kModalNone) {
    pc.regions.clear();
    ui.regions_scrolled = false;
    if (ui.modal >= kModalConfirmOff)
      main.paint_dialog(g, pc, ui, W, H);
    else if (bridge)
      ui.content_height = std::max(ui.content_height, bridge->paint_modal(g, pc, ui, W, H));
  }

  FrameFit fit;
  // Growth of one unit or less is ignored; a pending shrink request forces a refit and is consumed
  // here.
  fit.refit = ui.content_height > before + 1 || ui.fit_shrink;
  fit.shrink = ui.fit_shrink;
  ui.fit_shrink = false;

  if (bridge) {
    g.set_scroll(ui.scroll_offset);
    bridge->draw_meters(g);
  }
  return fit;
}

}  // namespace ks::tray
