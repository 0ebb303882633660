// Where the dashboard window stands on the screen: its DPI, its frame, the work area it lives on
// and the size its content asks for.
#pragma once
#include <windows.h>

#include "tray/ui/model/ui_state.h"
#include "tray/ui/shell/window_metrics.h"

namespace ks::tray {

inline constexpr DWORD kDashboardStyle = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX;
inline constexpr DWORD kDashboardExStyle = 0;

// The DPI of a window: GetDpiForWindow, else the screen's logical pixels, else 96.
int window_dpi(HWND hwnd);

// The work area of a monitor; false when it cannot be read.
bool work_area_of(HMONITOR mon, PxRect& out);
// The work area of the monitor under the cursor, else the primary screen.
PxRect cursor_monitor_work_area();
// What the dashboard's frame adds to a client at a DPI.
PxSize frame_of(int dpi);
// The window size the content asks for, never taller than the work area (the cursor's monitor's
// while there is no window yet).
PxSize dashboard_size(HWND hwnd, const DashboardUiState& ui);

PxRect window_rect(HWND hwnd);
void move_to(HWND hwnd, const PxRect& r);

}  // namespace ks::tray
