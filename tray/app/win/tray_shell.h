// The resident program's UI-thread parts that the tray window's files share: the program, its
// hidden window, the notification icon with its icons and the poll tick.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>

#include "tray/app/win/icon_cache.h"
#include "tray/app/win/live_bindings.h"
#include "tray/app/win/notify_icon.h"

namespace ks::tray {

struct TrayShell {
  explicit TrayShell(TrayProgram& p) : program(p) {}

  TrayProgram& program;
  HWND window = nullptr;
  UINT show_message = 0;     // "KestruneShowDashboard"
  UINT taskbar_created = 0;  // "TaskbarCreated"
  IconCache icons;
  std::optional<NotifyIcon> icon;  // once the window is there
  std::unique_ptr<PollSteps> poll;
};

}  // namespace ks::tray
