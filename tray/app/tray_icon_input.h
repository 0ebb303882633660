// What the notification icon's callback asks of the program. The icon stays at the shell's
// first version, so lParam is the mouse message itself.
#pragma once

#include <cstdint>

namespace ks::tray {

// The mouse messages that act (the Windows edge checks them against its headers).
inline constexpr uint32_t kIconRightButtonUp = 0x0205;  // WM_RBUTTONUP
inline constexpr uint32_t kIconDoubleClick = 0x0203;    // WM_LBUTTONDBLCLK

enum class TrayIconAction { none, toggle_dashboard, show_menu };

// The right button's release opens the menu, the left double click toggles the dashboard;
// every other message is ignored.
TrayIconAction tray_icon_action(uint64_t lparam);

}  // namespace ks::tray
