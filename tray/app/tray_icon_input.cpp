#include "tray/app/tray_icon_input.h"

namespace ks::tray {

TrayIconAction TrayIconInput::on_event(uint32_t event, bool version4, uint64_t now_ms) {
  switch (event) {
    case kIconDoubleClick: return TrayIconAction::toggle_dashboard;
    case kIconKeySelect: {
      const bool repeat = key_seen_ && now_ms - last_key_ms_ < repeat_ms_;
      key_seen_ = true;
      last_key_ms_ = now_ms;
      return repeat ? TrayIconAction::none : TrayIconAction::toggle_dashboard;
    }
    case kIconContextMenu: return TrayIconAction::show_menu;
    case kIconRightButtonUp: return version4 ? TrayIconAction::none : TrayIconAction::show_menu;
    default: return TrayIconAction::none;
  }
}

IconAnchor icon_anchor(uint64_t wparam) {
  return {static_cast<int16_t>(wparam & 0xFFFF), static_cast<int16_t>((wparam >> 16) & 0xFFFF)};
}

}  // namespace ks::tray
