// What the notification icon's callback asks of the program. With the icon at version 4 the
// event is the low word of lParam and wParam holds the icon's anchor on the screen; an older
// shell sends the bare mouse message and no anchor.
#pragma once

#include <cstdint>

namespace ks::tray {

// The shell's event numbers (the Windows edge checks them against its headers).
inline constexpr uint32_t kIconContextMenu = 0x007B;    // WM_CONTEXTMENU
inline constexpr uint32_t kIconRightButtonUp = 0x0205;  // WM_RBUTTONUP
inline constexpr uint32_t kIconDoubleClick = 0x0203;    // WM_LBUTTONDBLCLK
inline constexpr uint32_t kIconSelect = 0x0400;         // NIN_SELECT: a single click
inline constexpr uint32_t kIconKeySelect = 0x0401;      // NIN_KEYSELECT: Space or Enter

enum class TrayIconAction { none, toggle_dashboard, show_menu };

class TrayIconInput {
public:
  // `repeat_ms`: the double-click time.
  explicit TrayIconInput(uint32_t repeat_ms) : repeat_ms_(repeat_ms) {}

  // The double click and the keyboard's selection toggle the dashboard. The menu opens on
  // WM_CONTEXTMENU (at version 4 the shell sends it after a right click, and for Shift+F10 or
  // the menu key), and on the right button's release only below version 4, where nothing
  // follows it: never twice. Enter may report the selection twice; a second one within the
  // double-click time is the same press. `version4`: the shell took version 4 for the icon.
  TrayIconAction on_event(uint32_t event, bool version4, uint64_t now_ms);

private:
  uint32_t repeat_ms_;
  bool key_seen_ = false;
  uint64_t last_key_ms_ = 0;
};

// The anchor packed into wParam at version 4: two signed 16-bit screen coordinates (negative on
// a monitor left of or above the primary one).
struct IconAnchor {
  int32_t x = 0, y = 0;
};
IconAnchor icon_anchor(uint64_t wparam);

}  // namespace ks::tray
