// The balloon's call on the tray icon's data: its flags, title, text and icon as the notification
// area receives them, and the text cleared again afterwards.
#include "tray/app/win/balloon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tray/app/tests/support/shell_notify_recorder.h"

namespace ks::tray {
namespace {

testing::ShellNotifyRecorder& shell = testing::ShellNotifyRecorder::the();
const auto record = testing::ShellNotifyRecorder::record;

NOTIFYICONDATAW icon_data() {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.uID = 1;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  wcscpy(nid.szTip, L"Kestrune");
  return nid;
}

TEST(Balloon, ModifyWithInfoTitleTextAndTheWarningIconThenTheTextIsCleared) {
  shell.reset(TRUE);
  NOTIFYICONDATAW nid = icon_data();
  EXPECT_TRUE(show_balloon(nid, "Kestrune is not running in LV1",
                           "Kestrune is installed. It starts with LV1 \xE2\x80\x94 reopen LV1.",
                           record));
  ASSERT_EQ(shell.calls.size(), 1u);
  const NOTIFYICONDATAW& d = shell.calls[0].data;
  EXPECT_EQ(shell.calls[0].message, DWORD(NIM_MODIFY));
  EXPECT_EQ(d.uFlags, UINT(NIF_INFO)) << "the icon and tip are not sent again";
  EXPECT_EQ(d.dwInfoFlags, DWORD(NIIF_WARNING));
  EXPECT_EQ(std::wstring(d.szInfoTitle), L"Kestrune is not running in LV1");
  EXPECT_EQ(std::wstring(d.szInfo),
            L"Kestrune is installed. It starts with LV1 \u2014 reopen LV1.");
  EXPECT_EQ(d.uID, 1u);
  EXPECT_EQ(std::wstring(d.szTip), L"Kestrune");
  // The icon's data no longer carries the text: a later update shows no balloon again.
  EXPECT_EQ(nid.szInfo[0], L'\0');
}

TEST(Balloon, TitleAndTextAreCutToTheirFields) {
  shell.reset(FALSE);  // the notification area did not take it: reported, and cleared all the same
  NOTIFYICONDATAW nid = icon_data();
  // A cut that would fall inside a surrogate pair goes before it.
  const std::string title = std::string(62, 't') + "\xF0\x9F\x8E\xA4";  // 62 + U+1F3A4
  EXPECT_FALSE(show_balloon(nid, title, std::string(400, 'x'), record));
  ASSERT_EQ(shell.calls.size(), 1u);
  EXPECT_EQ(std::wstring(shell.calls[0].data.szInfoTitle), std::wstring(62, L't'));
  EXPECT_EQ(std::wstring(shell.calls[0].data.szInfo), std::wstring(255, L'x'));
  EXPECT_EQ(nid.szInfo[0], L'\0');
}

}  // namespace
}  // namespace ks::tray
