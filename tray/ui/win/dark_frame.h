// The dashboard's title bar and border in the page's dark colours.
#pragma once
#include <windows.h>

namespace ks::tray {

// Looked up at run time: a system without the desktop window manager keeps the plain frame.
void set_dark_frame(HWND hwnd);

}  // namespace ks::tray
