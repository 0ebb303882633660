// The preview's dashboard pages into a PNG: measured on a scratch bitmap first, so the image is
// as tall as what the page drew, never shorter than the dashboard's own height rule.
#include "tray/ui/win/dashboard_render.h"

#include <algorithm>
#include <cmath>

#include "tray/ui/dashboard_preview.h"
#include "tray/ui/win/gdiplus_canvas.h"
#include "tray/ui/win/gdiplus_headers.h"
#include "tray/ui/win/surface_frame.h"

using namespace Gdiplus;

namespace ks::tray {

int render_dashboard_preview(const std::wstring& out, const std::string& page, int scale,
                             int width) {
  scale = std::clamp(scale, 1, 4);
  width = std::max(width, 600);
  DashboardPreview p;
  if (!prepare_dashboard_preview(page, p)) return 2;
  GdiplusSession session;
  if (!session.ok()) return 1;
  int rc = 1;
  {
    const float W = float(width);
    float content = 0;
    {
      DashboardPreview scratch_p;
      prepare_dashboard_preview(page, scratch_p);
      Bitmap scratch(width, 64, PixelFormat32bppARGB);
      Graphics g(&scratch);
      GdiplusCanvas c(g);
      PaintContext pc;
      content = paint_status_page(c, pc, scratch_p.view, scratch_p.ui, scratch_p.bs, W);
      p.bs.hint_lines = scratch_p.bs.hint_lines;
    }
    const int rule = dashboard_height(-1, W, p.bs.hint_lines);
    const int h = std::max({rule, int(std::ceil(content)), 460});
    DibSurface surface;
    if (create_dib_surface(surface, width * scale, h * scale)) {
      DashboardPreviewPages pages(p);
      PaintContext pc;
      paint_dashboard_surface(surface, float(scale), TextHinting::clear_type, pc, p.ui, pages,
                              &pages);
      rc = save_png(*surface.bitmap, out) ? 0 : 1;
    }
  }  // every GDI+ object is gone before the session shuts GDI+ down
  return rc;
}

}  // namespace ks::tray
