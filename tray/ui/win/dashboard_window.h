// The dashboard: one resizable top-level window of class KestruneDash whose whole client area the
// frame painter draws in design units, scaled by the window's DPI. Clicks go through the shell's
// dispatch; the console-address dialog adds a native edit box to it.
#pragma once
#include <windows.h>

#include <functional>
#include <vector>

#include "tray/services/json.h"
#include "tray/ui/canvas.h"
#include "tray/ui/dashboard_frame.h"
#include "tray/ui/kit.h"
#include "tray/ui/shell/shell_actions.h"
#include "tray/ui/win/address_edit.h"
#include "tray/ui/win/window_geometry.h"

namespace ks::tray {

inline constexpr UINT WM_FIT_CONTENT = WM_APP + 3;  // wParam 1: the window may shrink

// What the window works with; bound once before it is first opened.
struct DashboardHost {
  DashboardUiState* ui = nullptr;
  ShellActions* actions = nullptr;
  BridgePageClicks* bridge_clicks = nullptr;
  BridgePagePainters* bridge_painters = nullptr;
  std::function<bool(JsonValue&)> page_model;  // gathered now, with the action message
  std::function<bool()> lv1_running;
  std::function<HICON()> window_icon;  // the 32-pixel linked icon
  const bool* always_on_top = nullptr;
};

void bind_dashboard(const DashboardHost& host);

HWND dashboard_window();
// The regions the last frame left behind, in paint order (hit-tested from the last).
const std::vector<HitRegion>& dashboard_regions();
// Creates the window (or restores an existing one) and brings it to the foreground.
void open_dashboard();
// Scroll to the top, size to the content, keep the centre, stay inside the work area.
void place_dashboard_window();
void apply_dashboard_z_order();
void set_dashboard_icon(HICON icon);

// Frees the back buffer and the edit box's brush; called before GDI+ shuts down.
void release_dashboard_resources();

}  // namespace ks::tray
