// The notification icon's callback: which mouse messages open the menu or toggle the dashboard,
// and that everything else the shell may send is ignored.
#include "tray/app/tray_icon_input.h"

#include <gtest/gtest.h>

namespace ks::tray {
namespace {

TEST(TrayIconInput, EachMessageTheShellSends) {
  struct Case {
    uint64_t lparam;
    const char* what;
    TrayIconAction action;
  };
  const Case cases[] = {
      {0x0205, "right button up", TrayIconAction::show_menu},
      {0x0203, "left double click", TrayIconAction::toggle_dashboard},
      // The rest of a click, and the buttons' other halves.
      {0x0200, "mouse move", TrayIconAction::none},
      {0x0201, "left button down", TrayIconAction::none},
      {0x0202, "left button up", TrayIconAction::none},
      {0x0204, "right button down", TrayIconAction::none},
      {0x0206, "right double click", TrayIconAction::none},
      {0x0207, "middle button down", TrayIconAction::none},
      {0x0208, "middle button up", TrayIconAction::none},
      // What a shell at a later icon version sends: the keyboard, the context menu, balloons.
      {0x007B, "context menu", TrayIconAction::none},
      {0x0400, "select", TrayIconAction::none},
      {0x0401, "key select", TrayIconAction::none},
      {0x0402, "balloon shown", TrayIconAction::none},
      {0x0404, "balloon timed out", TrayIconAction::none},
      {0x0405, "balloon clicked", TrayIconAction::none},
      {0x0406, "pop-up opens", TrayIconAction::none},
      // lParam is the whole message: the later versions' icon id in the high word is not it.
      {0x0001'0205, "right button up with an icon id", TrayIconAction::none},
      {0x0001'0203, "double click with an icon id", TrayIconAction::none},
      {0, "nothing", TrayIconAction::none},
  };
  for (const Case& c : cases) EXPECT_EQ(tray_icon_action(c.lparam), c.action) << c.what;
}

}  // namespace
}  // namespace ks::tray
