// The ways the tray brings the dashboard up: the toggle (hot key, double click, 1001),
// the plain open to the front, and a repaint.
#pragma once

#include "tray/app/win/live_bindings.h"

namespace ks::tray {

// A shown dashboard is hidden; else it shows the setup page, placed, in its z-order, in front.
void toggle_dashboard(TrayProgram& p);

// Opens the dashboard (made when missing), restored when minimised, in front.
void open_dashboard_in_front();

// Asks for a repaint of the dashboard when it exists.
void invalidate_dashboard();

}  // namespace ks::tray
