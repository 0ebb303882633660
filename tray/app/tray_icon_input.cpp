/*
 * Maps the icon callback's lParam, the raw mouse message at the shell's first version, to the
 * program's action.
 */
#include "tray/app/tray_icon_input.h"

namespace ks::tray {

TrayIconAction tray_icon_action(uint64_t lparam) {
  switch (lparam) {
    case kIconRightButtonUp: return TrayIconAction::show_menu;
    case kIconDoubleClick: return TrayIconAction::toggle_dashboard;
    default: return TrayIconAction::none;
  }
}

}  // namespace ks::tray
