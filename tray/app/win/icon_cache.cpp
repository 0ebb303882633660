/*
 * Makes each icon on first request and keeps it; only icons that make_icon reports as made are
 * owned and destroyed.
 */
#include "tray/app/win/icon_cache.h"

#include <utility>

#include "tray/ui/win/state_icon.h"

namespace ks::tray {

HICON IconCache::fill(Slot& slot, int32_t state, int32_t px) {
  if (!slot.icon) {
    bool made = false;
    slot.icon = make_icon(state, px, system_uses_light_theme(), &made);
    if (made) slot.owned.reset(slot.icon);
  }
  return slot.icon;
}

HICON IconCache::state(TrayState s) {
  const int i = static_cast<int>(s);
  return fill(states_[i], i, small_icon_size());
}

HICON IconCache::dashboard() {
  return fill(dashboard_, static_cast<int32_t>(TrayState::linked), 32);
}

// Swaps in an empty cache and hands back the old one, whose owned icons are destroyed with it.
IconCache IconCache::take_all() { return std::exchange(*this, IconCache{}); }

}  // namespace ks::tray
