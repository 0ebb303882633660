/*
 * Shows, hides and repaints the dashboard window, asking dashboard_window() again after opening,
 * since open_dashboard may create it.
 */
#include "tray/app/win/dashboard_showing.h"

#include <windows.h>

#include "tray/ui/win/dashboard_window.h"

namespace ks::tray {

void toggle_dashboard(TrayProgram& p) {
  HWND d = dashboard_window();
  if (d && IsWindowVisible(d)) {
    ShowWindow(d, SW_HIDE);
    return;
  }
  setup_before_toggle(p.ui, *p.actions);
  open_dashboard();
  place_dashboard_window();
  // Asked again: d may have been null until open_dashboard made the window.
  if ((d = dashboard_window())) {
    ShowWindow(d, SW_SHOW);
    apply_dashboard_z_order();
    SetForegroundWindow(d);
  }
}

void open_dashboard_in_front() {
  open_dashboard();
  if (HWND d = dashboard_window()) {
    // A minimised window needs SW_RESTORE; SW_SHOW alone leaves it iconic.
    ShowWindow(d, IsIconic(d) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(d);
  }
}

void invalidate_dashboard() {
  if (HWND d = dashboard_window()) InvalidateRect(d, nullptr, FALSE);
}

}  // namespace ks::tray
