/*
 * Win32 helpers that size and place the dashboard window: a DPI lookup with fallbacks, monitor
 * work areas, the frame the window style adds, and the window size from the content clamped to the
 * work area. The newer DPI-aware user32 entry points are found at run time, and the older calls
 * are used when they are absent.
 */
#include "tray/ui/win/window_geometry.h"

#include <algorithm>

namespace ks::tray {

int window_dpi(HWND hwnd) {
  using ForWindow = UINT(WINAPI*)(HWND);
  // Looked up once. A null pointer or a zero result drops to the screen's LOGPIXELSY, then to 96
  // if that fails.
  static auto for_window = reinterpret_cast<ForWindow>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (for_window && hwnd) {
    const UINT d = for_window(hwnd);
    if (d) return static_cast<int>(d);
  }
  HDC dc = GetDC(nullptr);
  if (!dc) return 96;
  const int d = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(nullptr, dc);
  return d > 0 ? d : 96;
}

bool work_area_of(HMONITOR mon, PxRect& out) {
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  if (!mon || !GetMonitorInfoW(mon, &mi)) return false;
  out = {mi.rcWork.left, mi.rcWork.top, mi.rcWork.right, mi.rcWork.bottom};
  return true;
}

PxRect cursor_monitor_work_area() {
  POINT pt{};
  GetCursorPos(&pt);
  PxRect r;
  if (!work_area_of(MonitorFromPoint(pt, MONITOR_DEFAULTTONEAREST), r))
    r = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  return r;
}

PxSize frame_of(int dpi) {
  // A 100x100 client is inflated by the style's borders and caption, and subtracting 100 leaves
  // the frame alone: a 116x139 result gives a 16x39 frame.
  RECT r{0, 0, 100, 100};
  using ForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static auto for_dpi = reinterpret_cast<ForDpi>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
  if (!(for_dpi && for_dpi(&r, kDashboardStyle, FALSE, kDashboardExStyle, static_cast<UINT>(dpi))))
    AdjustWindowRectEx(&r, kDashboardStyle, FALSE, kDashboardExStyle);
  return {r.right - r.left - 100, r.bottom - r.top - 100};
}

PxSize dashboard_size(HWND hwnd, const DashboardUiState& ui) {
  const int dpi = window_dpi(hwnd ? hwnd : GetDesktopWindow());
  const PxSize client = dashboard_client_size(ui.design_width, ui.content_height, dpi);
  const PxSize frame = frame_of(dpi);
  PxRect work;
  if (!hwnd || !work_area_of(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), work))
    work = cursor_monitor_work_area();
  // Only the height is clamped; the width can exceed the work area.
  return {client.w + frame.w, std::min(client.h + frame.h, work.height())};
}

PxRect window_rect(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  return {r.left, r.top, r.right, r.bottom};
}

void move_to(HWND hwnd, const PxRect& r) {
  SetWindowPos(hwnd, nullptr, r.left, r.top, r.width(), r.height(), SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace ks::tray
