/*
 * Builds and runs the tray's context menu. menu_facts gathers the state the items depend on,
 * tray_menu turns those facts into items, and the popup is tracked with the tray window as owner,
 * so the chosen item's id arrives there as WM_COMMAND.
 */
#include "tray/app/win/tray_menu.h"

#include "os/win/wide.h"
#include "tray/app/win/bridge_bindings.h"
#include "tray/app/win/tray_facts.h"
#include "tray/services/settings_file.h"

namespace ks::tray {

namespace {

MenuFacts menu_facts(TrayProgram& p) {
  MenuFacts f;
  f.tray = tray_facts(p);
  f.always_on_top = p.always_on_top;
  f.clipped_channels = p.bridge->clips().clipped_channels;
  for (int i = 0; i < 2; ++i) {
    // console_state is asked only when the card module is present; a console counts as present
    // only when both calls succeed.
    f.module_present[i] =
        p.actions->card_module_present(i) && p.actions->console_state(i, f.console_on[i]);
  }
  const std::string dir = p.install_dir();
  f.settings_known = !dir.empty();
  // The diagnostics flag is read only when the install folder is known, from the active console's
  // config file.
  f.diag_on = f.settings_known && diag_enabled(console_cfg_path(dir, p.link.active_console()));
  return f;
}

}  // namespace

void show_tray_menu(TrayProgram& p, HWND tray_window) {
  // The install folder is located afresh so that menu_facts reads the current one.
  p.paths.locate_install();
  const MenuFacts facts = menu_facts(p);
  HMENU menu = CreatePopupMenu();
  for (const MenuItem& item : tray_menu(facts)) {
    // An item id of 0 marks a separator.
    if (item.id == 0) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    const UINT flags =
        MF_STRING | (item.checked ? MF_CHECKED : 0) | (item.disabled ? MF_GRAYED : 0);
    AppendMenuW(menu, flags, static_cast<UINT_PTR>(item.id), win::widen(item.text).c_str());
  }
  POINT at{};
  GetCursorPos(&at);
  SetForegroundWindow(tray_window);
  // Follows the user's menu drop alignment setting for the popup's side.
  const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  TrackPopupMenuEx(menu, TPM_RIGHTBUTTON | align, at.x, at.y, tray_window, nullptr);
  PostMessageW(tray_window, WM_NULL, 0, 0);  // lets the menu close when the user clicks elsewhere
  DestroyMenu(menu);
}

}  // namespace ks::tray
