/*
 * Creates the hidden tray window and routes its messages to the tray's parts. create_tray_window
 * stores the shell in g_shell before CreateWindowExW, and destroy_tray_window clears it; while it
 * is null every message goes to DefWindowProcW. The registered messages and the theme notice are
 * checked before the switch because their ids are known only at run time. The poll timer's tick
 * first delivers the worker's pending results, then runs the poll steps.
 */
#include "tray/app/win/tray_window.h"

#include "tray/app/tray_icon_input.h"
#include "tray/app/win/bridge_bindings.h"
#include "tray/app/win/dashboard_showing.h"
#include "tray/app/win/tray_commands.h"
#include "tray/app/win/tray_icon.h"
#include "tray/app/win/tray_menu.h"
#include "tray/services/tray_log.h"
#include "tray/ui/win/dashboard_window.h"

namespace ks::tray {

// tray_icon_action compares the icon message's lParam with these constants, so they must equal the
// Windows mouse messages.
static_assert(kIconRightButtonUp == WM_RBUTTONUP && kIconDoubleClick == WM_LBUTTONDBLCLK);

namespace {

TrayShell* g_shell = nullptr;  // the one tray window's

void on_icon_input(TrayShell& shell, LPARAM lp) {
  switch (tray_icon_action(static_cast<uint64_t>(lp))) {
    case TrayIconAction::toggle_dashboard: toggle_dashboard(shell.program); return;
    case TrayIconAction::show_menu: show_tray_menu(shell.program, shell.window); return;
    case TrayIconAction::none: return;
  }
}

LRESULT CALLBACK tray_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (!g_shell) return DefWindowProcW(hwnd, msg, wp, lp);
  TrayShell& shell = *g_shell;
  // The nonzero check keeps a failed registration (id 0) from matching WM_NULL, which
  // show_tray_menu posts to this window.
  if (msg == shell.show_message && shell.show_message) {
    open_dashboard_in_front();
    return 0;
  }
  // Only the ImmersiveColorSet change rebuilds the icons; lp may be null for other setting
  // changes, hence its check.
  if (msg == WM_SETTINGCHANGE && lp &&
      lstrcmpiW(reinterpret_cast<const wchar_t*>(lp), L"ImmersiveColorSet") == 0) {
    rebuild_icons(shell);
    return 0;
  }
  if (msg == shell.taskbar_created && shell.taskbar_created) {
    readd_tray_icon(shell);
    return 0;
  }
  switch (msg) {
    case kTrayIconMessage: on_icon_input(shell, lp); return 0;
    case WM_DESTROY:
      // The icon is removed only if it was made; the quit message ends run_resident's message
      // loop.
      if (shell.icon) shell.icon->remove();
      PostQuitMessage(0);
      return 0;
    case WM_COMMAND: tray_command(shell, LOWORD(wp)); return 0;
    case kJobDoneMessage: shell.program.worker.deliver(); return 0;
    case WM_TIMER:
      // The frame timer advances the bridge and repaints a visible dashboard without erasing it,
      // the retry timer re-adds the icon, and any other timer id is treated as the poll tick.
      if (wp == kFrameTimer) {
        shell.program.bridge->frame_tick();
        HWND d = dashboard_window();
        if (d && IsWindowVisible(d)) InvalidateRect(d, nullptr, FALSE);
      } else if (wp == kIconRetryTimer) {
        retry_tray_icon(shell);
      } else {
        // A result whose message was lost (a full queue) lands before the tick reads the state.
        shell.program.worker.deliver();
        run_poll_tick(shell.program.ui, shell.program.shown, *shell.poll);
      }
      return 0;
    case WM_HOTKEY:
      if (wp == kDashboardHotKey) toggle_dashboard(shell.program);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

bool create_tray_window(TrayShell& shell) {
  HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = tray_window_proc;
  wc.hInstance = inst;
  wc.lpszClassName = kTrayClass;
  if (!RegisterClassExW(&wc)) {
    tray_log("startup: RegisterClassExW(KestruneTray) failed err=%lu - exiting",
             static_cast<unsigned long>(GetLastError()));
    return false;
  }
  // Set before CreateWindowExW so the messages sent during creation already reach the shell;
  // cleared again if creation fails.
  g_shell = &shell;
  shell.window = CreateWindowExW(WS_EX_TOOLWINDOW, kTrayClass, L"Kestrune", WS_POPUP, 0, 0, 0, 0,
                                 nullptr, nullptr, inst, nullptr);
  if (!shell.window) {
    tray_log("startup: CreateWindowExW(KestruneTray) failed err=%lu - exiting",
             static_cast<unsigned long>(GetLastError()));
    g_shell = nullptr;
    // Unregistering the class lets a later call register it again.
    UnregisterClassW(kTrayClass, inst);
    return false;
  }
  return true;
}

void destroy_tray_window(TrayShell& shell) {
  // WM_DESTROY takes the icon away.
  if (shell.window && IsWindow(shell.window)) DestroyWindow(shell.window);
  shell.window = nullptr;
  g_shell = nullptr;
}

}  // namespace ks::tray
