// The balloon notice on the tray icon.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>

namespace ks::tray {

using NotifyIconFn = BOOL(WINAPI*)(DWORD message, PNOTIFYICONDATAW data);

// NIM_MODIFY on the icon's data with NIF_INFO alone, the title (63 characters at most) and text
// (255 at most) from UTF-8, and the warning icon. The text is cleared again after the call, so a
// later update of the icon does not show the balloon once more. The call's result.
bool show_balloon(NOTIFYICONDATAW& icon, const std::string& title, const std::string& text,
                  NotifyIconFn notify = Shell_NotifyIconW);

}  // namespace ks::tray
