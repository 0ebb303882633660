// The real Kestrune.exe's notification icon in a Wine desktop, driven as the shell drives it:
// the mouse message in lParam. The right button's release opens the menu at the cursor with the
// tray window in front, the left double click shows and hides the dashboard, and the keyboard's
// and the context menu's events of later icon versions do nothing.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "tray/app/tests/desktop/desktop_helpers.h"
#include "tray/app/tests/desktop/plugin_side.h"
#include "tray/ui/command_ids.h"

namespace ks::tray {
namespace {

using testing::eventually;
using testing::Process;
using testing::visible_dashboard;

constexpr UINT kIconMessage = WM_APP + 1;

// The icon's callback, answered; false when the program did not answer within 5 s (a menu it
// opened would hold it).
bool send_icon_event(HWND tray, WPARAM wp, LPARAM lp) {
  DWORD_PTR r = 0;
  return SendMessageTimeoutW(tray, kIconMessage, wp, lp, SMTO_NORMAL, 5000, &r) != 0;
}

HWND open_menu() {
  HWND m = FindWindowW(L"#32768", nullptr);
  return m && IsWindowVisible(m) ? m : nullptr;
}

void close_menu(HWND tray) {
  DWORD_PTR r = 0;
  SendMessageTimeoutW(tray, WM_CANCELMODE, 0, 0, SMTO_NORMAL, 5000, &r);
}

TEST(TrayIconInput, TheMouseMessagesOfTheRealIcon) {
  const testing::TrayLogSince log_since;
  Process tray;
  const HWND window =
      testing::start_resident(tray, testing::win_path(KS_KESTRUNE_EXE), "--tray", log_since);
  ASSERT_NE(window, nullptr) << log_since();
  ASSERT_NE(log_since().find("NIM_ADD=1"), std::string::npos) << log_since();
  EXPECT_EQ(visible_dashboard(), nullptr);

  // Everything but the two messages that act is ignored: the rest of a click, and what a shell
  // sends an icon at version 4 (the keyboard's selection, the context menu, each with the icon id
  // in lParam's high word and the anchor in wParam).
  const struct {
    const char* what;
    WPARAM wp;
    LPARAM lp;
  } ignored[] = {
      {"left button up", 1, WM_LBUTTONUP},
      {"right button down", 1, WM_RBUTTONDOWN},
      {"select", 1, NIN_SELECT},
      {"key select", 1, NIN_KEYSELECT},
      {"context menu", 1, WM_CONTEXTMENU},
      {"key select at version 4", MAKEWPARAM(120, 90), MAKELPARAM(NIN_KEYSELECT, 1)},
      {"context menu at version 4", MAKEWPARAM(120, 90), MAKELPARAM(WM_CONTEXTMENU, 1)},
      {"right button up at version 4", MAKEWPARAM(120, 90), MAKELPARAM(WM_RBUTTONUP, 1)},
  };
  for (const auto& e : ignored) {
    SCOPED_TRACE(e.what);
    const bool answered = send_icon_event(window, e.wp, e.lp);
    EXPECT_TRUE(answered) << "a menu opened";
    EXPECT_EQ(open_menu(), nullptr);
    EXPECT_EQ(visible_dashboard(), nullptr);
    if (!answered || open_menu()) close_menu(window);
  }

  // The double click shows the dashboard, the next one hides it again.
  ASSERT_TRUE(send_icon_event(window, 1, WM_LBUTTONDBLCLK));
  HWND dash = nullptr;
  ASSERT_TRUE(eventually([&] { return (dash = visible_dashboard()) != nullptr; }, 10000));
  ASSERT_TRUE(send_icon_event(window, 1, WM_LBUTTONDBLCLK));
  EXPECT_TRUE(eventually([] { return visible_dashboard() == nullptr; }, 5000));
  EXPECT_TRUE(IsWindow(dash)) << "hidden, not destroyed";

  // The right button's release: the menu at the cursor, the tray window in front.
  for (const POINT cursor : {POINT{300, 200}, POINT{640, 410}}) {
    SCOPED_TRACE(std::to_string(cursor.x) + "," + std::to_string(cursor.y));
    // The display moves the pointer a moment after the call, and another process can still read
    // the old place for a moment after this one reads the new: a menu at the old place is asked
    // for again, a few times at most.
    ASSERT_TRUE(SetCursorPos(cursor.x, cursor.y));
    POINT now{};
    ASSERT_TRUE(eventually(
        [&] { return GetCursorPos(&now) && now.x == cursor.x && now.y == cursor.y; }, 5000))
        << now.x << "," << now.y;
    RECT r{};
    bool at_cursor = false;
    for (int attempt = 0; attempt < 5 && !at_cursor; ++attempt) {
      PostMessageW(window, kIconMessage, 1, WM_RBUTTONUP);
      HWND menu = nullptr;
      ASSERT_TRUE(eventually([&] { return (menu = open_menu()) != nullptr; }, 10000));
      GetWindowRect(menu, &r);
      const LONG x = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? r.right : r.left;
      at_cursor = x == cursor.x && r.top == cursor.y;
      EXPECT_EQ(GetForegroundWindow(), window);
      close_menu(window);
      ASSERT_TRUE(eventually([] { return open_menu() == nullptr; }, 5000));
      if (!at_cursor) Sleep(200);
    }
    EXPECT_TRUE(at_cursor) << "the menu opened at " << r.left << "," << r.top << " - " << r.right
                           << "," << r.bottom;
  }

  PostMessageW(window, WM_COMMAND, kMenuExit, 0);  // Exit tray
  EXPECT_EQ(tray.wait(15000), 0);
}

}  // namespace
}  // namespace ks::tray
