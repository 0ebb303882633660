/*
 * Flips the diag setting through the installs' setter, logs what came of it and reports it in a
 * message box.
 */
#include "tray/app/win/detailed_logging.h"

#include "tray/services/console_switch.h"
#include "tray/services/settings_file.h"
#include "tray/services/tray_log.h"
#include "tray/ui/win/dashboard_window.h"

namespace ks::tray {

void toggle_detailed_logging(TrayProgram& p, HWND tray_window) {
  const std::string dir = p.install_dir();
  // The current value is read from the active console's file only; with no install there is no
  // file, so `on` stays false.
  const std::string cfg =
      dir.empty() ? std::string() : console_cfg_path(dir, p.link.active_console());
  const bool on = !cfg.empty() && !diag_enabled(cfg);
  // With no install directory nothing is written and ok is false, so the warning box is shown.
  const bool ok = !dir.empty() && set_diag(dir, on, p.installs->setter());
  tray_log("detailed logging %s%s", on ? "on" : "off", ok ? "" : " - could not write kestrune.cfg");
  HWND owner = dashboard_window() ? dashboard_window() : tray_window;
  if (!ok) {
    MessageBoxW(
        owner,
        L"Could not change the setting: the console's settings file in Kestrune's bundle is not writable.",
        L"Kestrune", MB_OK | MB_ICONWARNING);
  } else {
    MessageBoxW(
        owner,
        on ? L"Detailed logging is on, for every console, within a few seconds.\n\nIt records every gain and "
             L"48V move, so the log grows quickly. Turn it off again for shows."
           : L"Detailed logging is off.",
        L"Kestrune", MB_OK | MB_ICONINFORMATION);
  }
}

}  // namespace ks::tray
