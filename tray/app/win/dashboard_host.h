// The dashboard window bound to the resident program: its UI state, the actions its clicks take,
// the bridge pages, the page model of the moment, LV1's state and the z-order flag. The program
// adds its window icon; a test that hosts the window in its own process binds the same.
#pragma once

#include "tray/app/win/live_bindings.h"
#include "tray/ui/win/dashboard_window.h"

namespace ks::tray {

DashboardHost dashboard_host_of(TrayProgram& p);

}  // namespace ks::tray
