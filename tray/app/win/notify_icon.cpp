#include "tray/app/win/notify_icon.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "tray/services/tray_log.h"

namespace ks::tray {

namespace {

constexpr UINT kIconFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;

void copy_tip(NOTIFYICONDATAW& d, const std::u16string& tip) {
  const size_t n = std::min(tip.size(), std::size(d.szTip) - 1);
  std::memcpy(d.szTip, tip.data(), n * sizeof(wchar_t));
  d.szTip[n] = 0;
}

}  // namespace

NotifyIcon::NotifyIcon(HWND owner, UINT callback_message, HICON icon, NotifyIconFn notify)
    : notify_(notify) {
  data_.cbSize = sizeof data_;
  data_.hWnd = owner;
  data_.uID = 1;
  data_.uFlags = kIconFlags;
  data_.uCallbackMessage = callback_message;
  data_.hIcon = icon;
  copy_tip(data_, u"Kestrune");
}

bool NotifyIcon::add() {
  data_.uFlags = kIconFlags;
  return notify_(NIM_ADD, &data_) != FALSE;
}

bool NotifyIcon::modify(UINT flags) {
  data_.uFlags = flags;
  return notify_(NIM_MODIFY, &data_) != FALSE;
}

void NotifyIcon::show(HICON icon) {
  data_.hIcon = icon;
  icon_stale_ = !modify(kIconFlags);
  if (icon_stale_)
    tray_log("icon: NIM_MODIFY failed err=%lu - offered again on the next tick",
             static_cast<unsigned long>(GetLastError()));
}

// Every NIM_MODIFY is a message to Explorer's process (with the icon's bitmaps when NIF_ICON is
// set), so the notification area hears of the tip only when its text changed, or when the icon
// it has is not the one shown.
void NotifyIcon::set_tip(const std::u16string& tip) {
  wchar_t shown[std::size(data_.szTip)];
  std::memcpy(shown, data_.szTip, sizeof shown);
  copy_tip(data_, tip);
  if (!icon_stale_ && std::memcmp(shown, data_.szTip, sizeof shown) == 0) return;
  if (icon_stale_) {
    icon_stale_ = !modify(kIconFlags);
    if (!icon_stale_) tray_log("icon: shown after a failed NIM_MODIFY");
    return;
  }
  // Not taken (Explorer busy, no notification area yet): the next tick offers it again.
  if (!modify(NIF_TIP)) std::memcpy(data_.szTip, shown, sizeof shown);
}

bool NotifyIcon::balloon(const std::string& title, const std::string& text) {
  return show_balloon(data_, title, text, notify_);
}

void NotifyIcon::remove() { notify_(NIM_DELETE, &data_); }

}  // namespace ks::tray
