// "--render" for the setup pages: one measuring paint, then the page at its scale into an
// off-screen surface, written as PNG.
#include <cstdio>

#include "tray/ui/setup_preview.h"
#include "tray/ui/win/gdiplus_canvas.h"
#include "tray/ui/win/gdiplus_headers.h"
#include "tray/ui/win/surface_frame.h"

namespace ks::tray {

using namespace Gdiplus;

int render_setup_preview(const std::wstring& out, const std::string& page, int scale, int width) {
  scale = render_scale(scale);
  width = setup_render_width(width);
  SetupPreview p;
  switch (prepare_setup_preview(page, p)) {
    case PreviewPage::ok: break;
    case PreviewPage::unknown_state:
      std::fprintf(stderr, "render: unknown setup state '%s'\n", page.c_str());
      return 2;
    case PreviewPage::unknown_page:
      std::fprintf(stderr, "render: unknown page '%s'\n", page.c_str());
      return 2;
  }
  JsonValue model;
  if (!build_preview_model(p, model)) return 1;

  GdiplusSession session;
  if (!session.ok()) return 1;
  int rc = 1;
  {
    PreviewPaint measured;
    {
      Bitmap scratch(width, 64, PixelFormat32bppARGB);
      Graphics g(&scratch);
      GdiplusCanvas c(g);
      PaintContext pc;
      measured = paint_setup_preview(c, pc, p, model, static_cast<float>(width), 64);
    }
    const int h = setup_preview_height(measured);
    DibSurface surface;
    if (create_dib_surface(surface, width * scale, h * scale)) {
      DashboardUiState ui = p.ui;
      SetupPreviewPages pages(p, model);
      PaintContext pc;
      paint_dashboard_surface(surface, static_cast<float>(scale), TextHinting::clear_type, pc, ui,
                              pages, nullptr);
      rc = save_png(*surface.bitmap, out) ? 0 : 1;
    }
  }  // every GDI+ object is gone before the session shuts GDI+ down
  return rc;
}

}  // namespace ks::tray
