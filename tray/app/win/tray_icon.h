// The tray icon over the program's state: added at start (once more after a pause when the shell
// was not ready), following the tray state and the tooltip on each tick, made again on a theme
// change and after Explorer restarts.
#pragma once

#include "tray/app/win/tray_shell.h"

namespace ks::tray {

inline constexpr UINT_PTR kIconRetryTimer = 3;
inline constexpr UINT kIconRetryMs = 1500;

// Makes the icon data for the shown state and adds it; a failed add is tried again once on
// kIconRetryTimer.
void add_tray_icon(TrayShell& shell);
void retry_tray_icon(TrayShell& shell);
// Explorer restarted: its notification area has lost the icon.
void readd_tray_icon(TrayShell& shell);

void show_state_icon(TrayShell& shell, TrayState from, TrayState to);
void refresh_tooltip(TrayShell& shell);
// The taskbar's theme changed: every icon is made again in its colours.
void rebuild_icons(TrayShell& shell);

}  // namespace ks::tray
