// The hidden KestruneTray window: it owns the notification icon, the timers and the hot key, and
// its procedure takes the icon's input, the menu's commands, the ticks and the shell's notices.
#pragma once

#include <windows.h>

#include "tray/app/win/tray_shell.h"

namespace ks::tray {

inline constexpr wchar_t kTrayClass[] = L"KestruneTray";
inline constexpr UINT kTrayIconMessage = WM_APP + 1;
inline constexpr UINT kJobDoneMessage = WM_APP + 2;  // the worker has a result for the UI thread
inline constexpr UINT_PTR kPollTimer = 1, kFrameTimer = 2;
inline constexpr int kDashboardHotKey = 1;

// Registers the class and creates the window for `shell` (which must outlive it). False, logged,
// when either fails: the program cannot run without it.
bool create_tray_window(TrayShell& shell);
// Removes the icon and destroys the window; the procedure lets go of `shell`.
void destroy_tray_window(TrayShell& shell);

}  // namespace ks::tray
