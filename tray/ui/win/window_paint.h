// The dashboard window's paint: one frame into the back buffer (unless the buffer already shows
// it), copied to the window in one piece.
#pragma once
#include <windows.h>

#include <vector>

#include "tray/ui/win/dashboard_window.h"

namespace ks::tray {

// The frame's regions land in `regions`; the window is asked to fit its content when it changed.
void paint_dashboard_window(HWND hwnd, HDC hdc, const RECT& client, const DashboardHost& host,
                            std::vector<HitRegion>& regions);

// The back buffer goes (before GDI+ does).
void release_dashboard_buffer();

}  // namespace ks::tray
