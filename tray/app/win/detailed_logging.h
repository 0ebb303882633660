// The menu's "Detailed logging": the diag setting of every console flipped, and a message box
// that says what came of it.
#pragma once

#include <windows.h>

#include "tray/app/win/live_bindings.h"

namespace ks::tray {

// The box is over the dashboard while it exists, else over `tray_window`.
void toggle_detailed_logging(TrayProgram& p, HWND tray_window);

}  // namespace ks::tray
