// The tray menu, built anew each time it opens, tracked, and its choice sent to the tray
// window as a command.
#pragma once

#include <windows.h>

#include "tray/app/win/live_bindings.h"

namespace ks::tray {

// Opens at `at` (screen coordinates: the icon's anchor, or the cursor).
void show_tray_menu(TrayProgram& p, HWND tray_window, POINT at);

}  // namespace ks::tray
