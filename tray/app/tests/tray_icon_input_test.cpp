// The notification icon's input: which events open the menu or toggle the dashboard at version 4
// and below it, the keyboard's repeated selection, and the anchor's signed coordinates.
#include "tray/app/tray_icon_input.h"

#include <gtest/gtest.h>

namespace ks::tray {
namespace {

constexpr uint32_t kDoubleClickMs = 500;
constexpr uint32_t kLeftButtonUp = 0x0202, kMouseMove = 0x0200;

TEST(TrayIconInput, EachEventAtVersionFourAndBelowIt) {
  struct Case {
    uint32_t event;
    bool version4;
    TrayIconAction action;
  };
  const Case cases[] = {
      {kIconDoubleClick, true, TrayIconAction::toggle_dashboard},
      {kIconDoubleClick, false, TrayIconAction::toggle_dashboard},
      {kIconKeySelect, true, TrayIconAction::toggle_dashboard},
      {kIconContextMenu, true, TrayIconAction::show_menu},
      // Version 4 follows the release with WM_CONTEXTMENU: the menu must not open twice.
      {kIconRightButtonUp, true, TrayIconAction::none},
      {kIconRightButtonUp, false, TrayIconAction::show_menu},
      // A single click is no way in; only the double click is.
      {kIconSelect, true, TrayIconAction::none},
      {kLeftButtonUp, true, TrayIconAction::none},
      {kLeftButtonUp, false, TrayIconAction::none},
      {kMouseMove, true, TrayIconAction::none},
  };
  for (const Case& c : cases) {
    TrayIconInput input(kDoubleClickMs);
    EXPECT_EQ(input.on_event(c.event, c.version4, 1000), c.action)
        << std::hex << c.event << " version4=" << c.version4;
  }
}

TEST(TrayIconInput, TheKeyboardsSecondSelectionOfOnePressIsDropped) {
  TrayIconInput input(kDoubleClickMs);
  EXPECT_EQ(input.on_event(kIconKeySelect, true, 10'000), TrayIconAction::toggle_dashboard);
  // Enter reports the selection twice.
  EXPECT_EQ(input.on_event(kIconKeySelect, true, 10'001), TrayIconAction::none);
  EXPECT_EQ(input.on_event(kIconKeySelect, true, 10'000 + kDoubleClickMs - 1),
            TrayIconAction::none);
  // A press after the double-click time is a press of its own.
  EXPECT_EQ(input.on_event(kIconKeySelect, true, 10'000 + kDoubleClickMs - 1 + kDoubleClickMs),
            TrayIconAction::toggle_dashboard);
  // Mouse events between do not count as presses.
  EXPECT_EQ(input.on_event(kIconDoubleClick, true, 20'000), TrayIconAction::toggle_dashboard);
  EXPECT_EQ(input.on_event(kIconKeySelect, true, 20'001), TrayIconAction::toggle_dashboard);
}

TEST(TrayIconInput, TheFirstSelectionCountsEvenAtTheClocksStart) {
  TrayIconInput input(kDoubleClickMs);
  EXPECT_EQ(input.on_event(kIconKeySelect, true, 0), TrayIconAction::toggle_dashboard);
}

TEST(TrayIconInput, TheAnchorIsTwoSignedScreenCoordinates) {
  struct Case {
    uint64_t wparam;
    int32_t x, y;
  };
  const Case cases[] = {
      {0x00960064, 100, 150},
      {0xFFF6FF38, -200, -10},  // a monitor left of and above the primary one
      {0x7FFF8000, -32768, 32767},
      {0xFFFFFFFF00960064ull, 100, 150},  // the high half of a 64-bit wParam is not the anchor's
  };
  for (const Case& c : cases) {
    const IconAnchor a = icon_anchor(c.wparam);
    EXPECT_EQ(a.x, c.x) << std::hex << c.wparam;
    EXPECT_EQ(a.y, c.y) << std::hex << c.wparam;
  }
}

}  // namespace
}  // namespace ks::tray
