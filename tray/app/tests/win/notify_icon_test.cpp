// The notification icon's calls as the shell receives them: the add, the tip
// sent only when it changed, and an icon change the shell refused offered again with the next
// tip until it is taken.
#include "tray/app/win/notify_icon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tray/app/tests/support/shell_notify_recorder.h"

namespace ks::tray {
namespace {

testing::ShellNotifyRecorder& rec = testing::ShellNotifyRecorder::the();
const auto shell = testing::ShellNotifyRecorder::record;

void reset(bool modify_ok = true) {
  rec.reset();
  rec.answer(NIM_MODIFY, modify_ok);
}

HICON icon(int n) { return reinterpret_cast<HICON>(static_cast<uintptr_t>(0x1000 + n)); }

// The icon stays at the shell's first version: the add is the only call, and the callback then
// carries the bare mouse message.
TEST(NotifyIcon, TheAddIsOneCallWithTheIconsData) {
  for (const BOOL taken : {TRUE, FALSE}) {
    SCOPED_TRACE(taken ? "taken" : "refused");
    reset();
    rec.answer(NIM_ADD, taken);
    NotifyIcon n(reinterpret_cast<HWND>(0x42), WM_APP + 1, icon(1), shell);
    EXPECT_EQ(n.add(), taken != FALSE);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].message, DWORD(NIM_ADD));
    EXPECT_EQ(rec.calls[0].data.uFlags, UINT(NIF_MESSAGE | NIF_ICON | NIF_TIP));
    EXPECT_EQ(rec.calls[0].data.uID, 1u);
    EXPECT_EQ(rec.calls[0].data.hWnd, reinterpret_cast<HWND>(0x42));
    EXPECT_EQ(rec.calls[0].data.uCallbackMessage, UINT(WM_APP + 1));
    EXPECT_EQ(rec.calls[0].data.hIcon, icon(1));
    EXPECT_EQ(rec.calls[0].data.uVersion, 0u);
    EXPECT_EQ(std::wstring(rec.calls[0].data.szTip), L"Kestrune");
  }
}

TEST(NotifyIcon, TheTipGoesToTheShellOnlyWhenItChanged) {
  reset();
  NotifyIcon n(nullptr, WM_APP + 1, icon(1), shell);
  n.set_tip(u"Kestrune");
  EXPECT_TRUE(rec.calls.empty());
  n.set_tip(u"Kestrune \u2014 LV1 not running");
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].message, DWORD(NIM_MODIFY));
  EXPECT_EQ(rec.calls[0].data.uFlags, UINT(NIF_TIP));
  EXPECT_EQ(std::wstring(rec.calls[0].data.szTip), L"Kestrune \u2014 LV1 not running");
  n.set_tip(u"Kestrune \u2014 LV1 not running");
  EXPECT_EQ(rec.calls.size(), 1u);

  // A tip the shell did not take is offered again on the next tick.
  rec.answer(NIM_MODIFY, FALSE);
  n.set_tip(u"second");
  rec.answer(NIM_MODIFY, TRUE);
  n.set_tip(u"second");
  ASSERT_EQ(rec.calls.size(), 3u);
  EXPECT_EQ(std::wstring(rec.calls[2].data.szTip), L"second");
}

TEST(NotifyIcon, ARefusedIconChangeIsOfferedAgainWithTheNextTipUntilTaken) {
  reset(false);
  NotifyIcon n(nullptr, WM_APP + 1, icon(1), shell);
  n.show(icon(2));
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].data.hIcon, icon(2));
  EXPECT_TRUE(rec.calls[0].data.uFlags & NIF_ICON);

  // The tip has not changed, yet the icon the shell shows is the old one: still refused.
  n.set_tip(u"Kestrune");
  ASSERT_EQ(rec.calls.size(), 2u);
  EXPECT_TRUE(rec.calls[1].data.uFlags & NIF_ICON);
  EXPECT_EQ(rec.calls[1].data.hIcon, icon(2));

  rec.answer(NIM_MODIFY, TRUE);
  n.set_tip(u"Kestrune");
  ASSERT_EQ(rec.calls.size(), 3u);
  EXPECT_EQ(rec.calls[2].data.uFlags, UINT(NIF_MESSAGE | NIF_ICON | NIF_TIP));
  EXPECT_EQ(rec.calls[2].data.hIcon, icon(2));

  // Taken: an unchanged tip is quiet again.
  n.set_tip(u"Kestrune");
  EXPECT_EQ(rec.calls.size(), 3u);
}

}  // namespace
}  // namespace ks::tray
