/*
 * Runs the dashboard window through module-level state: the bound host, the window handle and the
 * hit regions the last paint recorded. Painting fills g_hit_regions, and the mouse handlers
 * convert cursor pixels to design units and test them against those regions, so a click acts on
 * what was last drawn. Fitting, placing the edit box and the box's Enter or Escape arrive as
 * posted WM_APP messages. bind_dashboard must run before open_dashboard, since the procedure and
 * the placement code dereference the host's ui and actions pointers without checks.
 */
#include "tray/ui/win/dashboard_window.h"

#include <windowsx.h>

#include <vector>

#include "tray/ui/shell/setup_actions.h"
#include "tray/ui/shell/window_metrics.h"
#include "tray/ui/win/dark_frame.h"
#include "tray/ui/win/window_paint.h"

namespace ks::tray {

namespace {

constexpr wchar_t kClass[] = L"KestruneDash";

DashboardHost g_host;
HWND g_dash = nullptr;
// Replaced by paint_dashboard_window on each WM_PAINT; mouse messages between paints test against
// the previous frame's regions.
std::vector<HitRegion> g_hit_regions;

DesignPoint design_point_at(HWND hwnd, LPARAM lp) {
  const DashboardUiState& ui = *g_host.ui;
  // GET_X_LPARAM and GET_Y_LPARAM keep the sign, so a point left of or above the client origin
  // stays negative rather than wrapping to a large value.
  return design_point(GET_X_LPARAM(lp), GET_Y_LPARAM(lp), window_dpi(hwnd), ui.scroll_offset,
                      ui.regions_scrolled);
}

// An id of 0 means no region lies under the point; WM_MOUSEMOVE shows the arrow and clears the
// hover for it.
int32_t hit_at(HWND hwnd, LPARAM lp) {
  const DesignPoint p = design_point_at(hwnd, lp);
  return hit_test(g_hit_regions, p.x, p.y);
}

// Shrink changes only the height and keeps the position. Grow moves the whole rectangle with the
// new height, pulled inside the work area of the monitor under the cursor. Keep only repaints. The
// shrink flag is wParam 1 of WM_FIT_CONTENT.
void fit_content(HWND hwnd, bool shrink) {
  const PxSize want = dashboard_size(hwnd, *g_host.ui);
  const PxRect now = window_rect(hwnd);
  switch (fit_action(now.height(), want.h, shrink)) {
    case FitAction::shrink:
      SetWindowPos(hwnd, nullptr, 0, 0, now.width(), want.h,
                   SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
      break;
    case FitAction::grow:
      move_to(hwnd, pull_inside({now.left, now.top, now.right, now.top + want.h},
                                cursor_monitor_work_area()));
      break;
    case FitAction::keep: InvalidateRect(hwnd, nullptr, FALSE); break;
  }
}

LRESULT CALLBACK dashboard_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  DashboardUiState& ui = *g_host.ui;
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC hdc = BeginPaint(hwnd, &ps);
      RECT rc;
      GetClientRect(hwnd, &rc);
      paint_dashboard_window(hwnd, hdc, rc, g_host, g_hit_regions);
      EndPaint(hwnd, &ps);
      return 0;
    }
    // The painter covers the whole client area, so claiming the erase done stops the default
    // handler from filling the background before each paint.
    case WM_ERASEBKGND: return 1;
    case WM_SETCURSOR:
      // Returning 1 in the client area keeps the class arrow from replacing the cursor that
      // WM_MOUSEMOVE chose.
      if (LOWORD(lp) == HTCLIENT) return 1;
      break;
    case WM_SIZE:
      // The design width is the client width at 96 DPI: for example, 900 pixels at 144 DPI gives
      // 600. A minimized window reports zero size, so it is skipped and the width is not zeroed.
      if (wp != SIZE_MINIMIZED && LOWORD(lp) > 0)
        ui.design_width =
            static_cast<float>(LOWORD(lp)) * 96.0f / static_cast<float>(window_dpi(hwnd));
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_GETMINMAXINFO: {
      auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
      if (!g_host.ui) break;
      const int dpi = window_dpi(hwnd);
      PxRect work;
      const bool have_work = work_area_of(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), work);
      // Limits come from the DPI, the frame at that DPI, the content size and the nearest
      // monitor's work area; without a work area a null pointer is passed.
      const TrackLimits t = track_limits(dpi, frame_of(dpi), dashboard_size(hwnd, *g_host.ui),
                                         have_work ? &work : nullptr);
      mm->ptMinTrackSize = {t.min.w, t.min.h};
      mm->ptMaxTrackSize = {t.max.w, t.max.h};
      return 0;
    }
    case WM_DPICHANGED: {
      const RECT* r = reinterpret_cast<const RECT*>(lp);
      // The box's font is remade before the window takes the suggested rectangle from lParam.
      rescale_address_edit(HIWORD(wp));
      SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    }
    // Closing only hides the window; open_dashboard shows the same window again.
    case WM_CLOSE: ShowWindow(hwnd, SW_HIDE); return 0;
    case WM_DESTROY:
      // Clearing the handle makes the next open_dashboard create a new window.
      g_dash = nullptr;
      address_edit_destroyed();
      return 0;
    case WM_MOUSEMOVE: {
      const int32_t id = hit_at(hwnd, lp);
      SetCursor(LoadCursorW(nullptr, id ? IDC_HAND : IDC_ARROW));
      if (id != ui.hover_id) {
        ui.hover_id = id;
        InvalidateRect(hwnd, nullptr, FALSE);
      }
      // The request is renewed on every move, because a WM_MOUSELEAVE cancels tracking and the
      // hover has to clear when the cursor leaves again.
      TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, hwnd, 0};
      TrackMouseEvent(&tme);
      return 0;
    }
    case WM_MOUSELEAVE:
      if (ui.hover_id != 0) {
        ui.hover_id = 0;
        InvalidateRect(hwnd, nullptr, FALSE);
      }
      return 0;
    case WM_MOUSEWHEEL:
      ui.scroll_offset = wheel_scroll(ui.scroll_offset, GET_WHEEL_DELTA_WPARAM(wp));
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_LBUTTONDOWN: {
      const DesignPoint p = design_point_at(hwnd, lp);
      // An empty set stands in when the host binds none, so dispatch_click always receives a
      // reference.
      BridgePageClicks none;
      if (dispatch_click(ui, hit_test(g_hit_regions, p.x, p.y), p.x, p.y, *g_host.actions,
                         g_host.bridge_clicks ? *g_host.bridge_clicks : none))
        InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    }
    case WM_FIT_CONTENT: fit_content(hwnd, wp == 1); return 0;
    case WM_PLACE_ADDRESS_EDIT: move_address_edit(hwnd); return 0;
    case WM_ADDRESS_EDIT_KEY:
      // wParam 13 confirms; any other value, such as 27, cancels.
      confirm_modal(ui, wp == 13 ? kCmdConfirm : kCmdCancel, *g_host.actions);
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_CTLCOLOREDIT:
      // Only the address box gets a brush back; every other edit control falls through to
      // DefWindowProc.
      if (HBRUSH brush =
              address_edit_colours(reinterpret_cast<HWND>(lp), reinterpret_cast<HDC>(wp)))
        return reinterpret_cast<LRESULT>(brush);
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

// The host is copied, but the objects its pointers name are not, so they must outlive the window.
void bind_dashboard(const DashboardHost& host) { g_host = host; }

HWND dashboard_window() { return g_dash; }

const std::vector<HitRegion>& dashboard_regions() { return g_hit_regions; }

void apply_dashboard_z_order() {
  if (!g_dash) return;
  // A null always_on_top pointer counts as not topmost.
  const bool top = g_host.always_on_top && *g_host.always_on_top;
  SetWindowPos(g_dash, top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void set_dashboard_icon(HICON icon) {
  if (g_dash && icon) SendMessageW(g_dash, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
}

void open_dashboard() {
  if (g_dash) {
    ShowWindow(g_dash, IsIconic(g_dash) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(g_dash);
    return;
  }
  // If RegisterClassExW fails, the flag stays false and registration is tried again on the next
  // open.
  static bool registered = false;
  HINSTANCE inst = GetModuleHandleW(nullptr);
  if (!registered) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = dashboard_window_proc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kClass;
    registered = RegisterClassExW(&wc) != 0;
  }
  // The size is computed with a null window because none exists yet, then centred in the work area
  // of the cursor's monitor.
  const PxSize size = dashboard_size(nullptr, *g_host.ui);
  const PxRect r = centre_in(cursor_monitor_work_area(), size.w, size.h);
  g_dash = CreateWindowExW(kDashboardExStyle, kClass, L"Kestrune", kDashboardStyle, r.left, r.top,
                           r.width(), r.height(), nullptr, nullptr, inst, nullptr);
  if (!g_dash) return;
  // The frame colours, z-order and icon are set before the first ShowWindow, so the window appears
  // with them.
  set_dark_frame(g_dash);
  apply_dashboard_z_order();
  if (g_host.window_icon) set_dashboard_icon(g_host.window_icon());
  ShowWindow(g_dash, SW_SHOW);
}

void place_dashboard_window() {
  if (!g_dash) return;
  // The scroll offset is reset before measuring, so the new size is taken from the top of the
  // content.
  g_host.ui->scroll_offset = 0;
  const PxSize size = dashboard_size(g_dash, *g_host.ui);
  move_to(g_dash,
          resize_about_centre(window_rect(g_dash), size.w, size.h, cursor_monitor_work_area()));
  InvalidateRect(g_dash, nullptr, FALSE);
}

void release_dashboard_resources() {
  release_dashboard_buffer();
  release_address_edit_resources();
}

}  // namespace ks::tray
