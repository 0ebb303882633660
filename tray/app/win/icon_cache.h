// The tray's state icons, one per state, and the dashboard's 32-pixel window icon: each made on
// first use. An icon that could not be made is the shared stock icon, which is never destroyed.
#pragma once

#include <windows.h>

#include "os/win/scoped_handle.h"
#include "tray/services/status_link.h"

namespace ks::tray {

class IconCache {
public:
  // The state's icon at the small-icon size in the taskbar's theme.
  HICON state(TrayState s);
  // The linked state's icon at 32 pixels.
  HICON dashboard();
  // Every icon handed to the returned cache (destroyed with it); this one starts empty, so the
  // next asks make them again (a theme change).
  IconCache take_all();

private:
  struct Slot {
    HICON icon = nullptr;
    win::ScopedIcon owned;  // empty for the stock fallback
  };
  static HICON fill(Slot& slot, int32_t state, int32_t px);

  Slot states_[4];
  Slot dashboard_;
};

}  // namespace ks::tray
