// The real Kestrune.exe's notification icon in a Wine desktop, driven as the shell drives an icon
// at version 4: the event in the low word of lParam, the icon's anchor in wParam. The keyboard's
// selection toggles the dashboard (once per press), a single click does nothing, the context menu
// opens at the anchor, and the right button's release before it opens no menu of its own.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <thread>

#include "tray/app/tests/desktop/desktop_helpers.h"
#include "tray/app/tests/desktop/plugin_side.h"
#include "tray/ui/command_ids.h"

namespace ks::tray {
namespace {

using testing::eventually;
using testing::Process;
using testing::visible_dashboard;

constexpr UINT kIconMessage = WM_APP + 1;

// The icon's callback as the shell sends it; false when the program did not answer within 5 s
// (a menu it opened would hold it).
bool send_icon_event(HWND tray, UINT event, int x = 0, int y = 0) {
  DWORD_PTR r = 0;
  return SendMessageTimeoutW(tray, kIconMessage, MAKEWPARAM(x, y), MAKELPARAM(event, 1),
                             SMTO_NORMAL, 5000, &r) != 0;
}

HWND open_menu() {
  HWND m = FindWindowW(L"#32768", nullptr);
  return m && IsWindowVisible(m) ? m : nullptr;
}

void close_menu(HWND tray) {
  DWORD_PTR r = 0;
  SendMessageTimeoutW(tray, WM_CANCELMODE, 0, 0, SMTO_NORMAL, 5000, &r);
}

TEST(TrayIconInput, TheKeyboardAndTheContextMenuOfTheRealIcon) {
  const testing::TrayLogSince log_since;
  Process tray;
  const HWND window =
      testing::start_resident(tray, testing::win_path(KS_KESTRUNE_EXE), "--tray", log_since);
  ASSERT_NE(window, nullptr) << log_since();
  ASSERT_NE(log_since().find("NIM_ADD=1"), std::string::npos) << log_since();
  ASSERT_EQ(log_since().find("NIM_SETVERSION 4 not taken"), std::string::npos) << log_since();
  EXPECT_EQ(visible_dashboard(), nullptr);

  // A single click is no way in.
  ASSERT_TRUE(send_icon_event(window, NIN_SELECT));
  EXPECT_EQ(visible_dashboard(), nullptr);

  // Enter reports its selection twice: one press, one toggle.
  ASSERT_TRUE(send_icon_event(window, NIN_KEYSELECT));
  ASSERT_TRUE(send_icon_event(window, NIN_KEYSELECT));
  HWND dash = visible_dashboard();
  ASSERT_NE(dash, nullptr) << "the keyboard's selection shows the dashboard";
  // The next press, after the double-click time, hides it again.
  std::this_thread::sleep_for(std::chrono::milliseconds(GetDoubleClickTime() + 100));
  ASSERT_TRUE(send_icon_event(window, NIN_KEYSELECT));
  EXPECT_EQ(visible_dashboard(), nullptr);
  EXPECT_TRUE(IsWindow(dash)) << "hidden, not destroyed";

  // The right button's release: the shell's WM_CONTEXTMENU follows it, which opens the menu.
  const bool answered = send_icon_event(window, WM_RBUTTONUP, 120, 90);
  EXPECT_TRUE(answered) << "a menu opened on the release";
  EXPECT_EQ(open_menu(), nullptr);
  if (!answered || open_menu()) close_menu(window);

  // The context menu, at the anchor (the keyboard's Shift+F10 sends the same).
  PostMessageW(window, kIconMessage, MAKEWPARAM(120, 90), MAKELPARAM(WM_CONTEXTMENU, 1));
  HWND menu = nullptr;
  ASSERT_TRUE(eventually([&] { return (menu = open_menu()) != nullptr; }, 10000));
  RECT r{};
  GetWindowRect(menu, &r);
  if (GetSystemMetrics(SM_MENUDROPALIGNMENT))
    EXPECT_EQ(r.right, 120);
  else
    EXPECT_EQ(r.left, 120);
  EXPECT_EQ(r.top, 90);
  close_menu(window);
  EXPECT_TRUE(eventually([] { return open_menu() == nullptr; }, 5000));

  PostMessageW(window, WM_COMMAND, kMenuExit, 0);  // Exit tray
  EXPECT_EQ(tray.wait(15000), 0);
}

}  // namespace
}  // namespace ks::tray
