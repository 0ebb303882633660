// The notification icon's data and its calls to the shell: added, its icon and tip changed, its
// balloon, removed.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "tray/app/win/balloon.h"

namespace ks::tray {

class NotifyIcon {
public:
  // Icon id 1 on `owner`, its callback message, the icon and the tip "Kestrune"; every call goes
  // through `notify`.
  NotifyIcon(HWND owner, UINT callback_message, HICON icon,
             NotifyIconFn notify = Shell_NotifyIconW);

  // NIM_ADD. False when the add failed (GetLastError says why).
  bool add();
  // Shows `icon` (NIM_MODIFY). A change the shell did not take is logged and offered again
  // with the next tip.
  void show(HICON icon);
  // The tip, cut to the field; the shell hears of it only when it changed.
  void set_tip(const std::u16string& tip);
  bool balloon(const std::string& title, const std::string& text);
  void remove();

private:
  bool modify(UINT flags);

  NotifyIconFn notify_;
  NOTIFYICONDATAW data_{};
  bool icon_stale_ = false;
};

}  // namespace ks::tray
