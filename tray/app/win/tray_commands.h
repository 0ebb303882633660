// The tray window's commands (WM_COMMAND's low word): the menu's items and the ids only a
// posted message reaches.
#pragma once

#include "tray/app/win/tray_shell.h"

namespace ks::tray {

void tray_command(TrayShell& shell, int id);

}  // namespace ks::tray
