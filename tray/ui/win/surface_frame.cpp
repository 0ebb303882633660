/*
 * Paints one dashboard frame into a DIB surface through GDI+. It clears to the background, sets
 * smoothing and text hinting, and scales the world so the painter works in design units. It
 * flushes before returning the painter's fit.
 */
#include "tray/ui/win/surface_frame.h"

#include "tray/ui/win/gdiplus_canvas.h"
#include "tray/ui/win/gdiplus_headers.h"

namespace ks::tray {

using namespace Gdiplus;

FrameFit paint_dashboard_surface(DibSurface& s, float scale, TextHinting text, PaintContext& pc,
                                 DashboardUiState& ui, MainPage& main, BridgePagePainters* bridge) {
  Graphics g(s.bitmap);
  g.Clear(Color(pal::background));
  g.SetSmoothingMode(SmoothingModeAntiAlias);
  g.SetTextRenderingHint(text == TextHinting::clear_type ? TextRenderingHintClearTypeGridFit
                                                         : TextRenderingHintAntiAliasGridFit);
  g.ScaleTransform(scale, scale);
  GdiplusCanvas canvas(g);
  // At scale 1.5, a 300-pixel-wide surface gives W = 200 units.
  const float W = static_cast<float>(s.width) / scale, H = static_cast<float>(s.height) / scale;
  const FrameFit fit = paint_dashboard(canvas, pc, ui, main, bridge, W, H);
  g.Flush(FlushIntentionSync);
  return fit;
}

}  // namespace ks::tray
