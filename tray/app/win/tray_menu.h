// The tray menu, built anew each time it opens, tracked, and its choice sent to the tray
// window as a command.
#pragma once

#include <windows.h>

#include "tray/app/win/live_bindings.h"

namespace ks::tray {

// Opens at the cursor, with the tray window in front so that a click elsewhere closes it.
void show_tray_menu(TrayProgram& p, HWND tray_window);

}  // namespace ks::tray
