// A dashboard frame into the off-screen surface: the window's frames and the preview's pages are
// drawn by this one call, so the preview's images show what the window shows.
#pragma once
#include "tray/ui/dashboard_frame.h"
#include "tray/ui/win/dib_surface.h"

namespace ks::tray {

// The window's text is anti-aliased with grid fit; the preview's PNGs get ClearType's.
enum class TextHinting { grid_fit, clear_type };

// The surface cleared to the background, then one frame at `scale` pixels per unit over the
// whole surface (W = width / scale, H = height / scale), flushed.
FrameFit paint_dashboard_surface(DibSurface& s, float scale, TextHinting text, PaintContext& pc,
                                 DashboardUiState& ui, MainPage& main, BridgePagePainters* bridge);

}  // namespace ks::tray
