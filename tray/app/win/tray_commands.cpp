/*
 * Turns the tray window's command ids into actions on the program. Menu items toggle or open the
 * dashboard, open a module log, write the diagnostics or support bundle, clear clips, or quit. The
 * watch and resync ids post requests into the active console's status block through the status
 * link, and they do nothing when no block can be selected. Commands that change what the dashboard
 * shows end by invalidating it so it redraws.
 */
#include "tray/app/win/tray_commands.h"

#include <windows.h>
#include <shellapi.h>

#include "os/file.h"
#include "os/temp.h"
#include "os/win/wide.h"
#include "shared/log_names.h"
#include "shared/status_block.h"
#include "tray/app/win/bridge_bindings.h"
#include "tray/app/win/dashboard_showing.h"
#include "tray/app/win/detailed_logging.h"
#include "tray/services/tray_log.h"
#include "tray/ui/command_ids.h"
#include "tray/ui/shell/shell_texts.h"
#include "tray/ui/win/dashboard_window.h"

namespace ks::tray {

namespace {

// The active console's module log in Notepad; the other console's when it has none.
void open_module_log(TrayProgram& p) {
  // Console 1 is taken as X32; any other value opens the wing log first.
  const bool x32 = p.link.active_console() == 1;
  const std::string temp = temp_dir();
  const char* wing = kLogFileNames[1];
  const char* x32_log = kLogFileNames[2];
  std::string path = temp + (x32 ? x32_log : wing);
  // If neither log exists, Notepad is still started on the missing path.
  if (!file_exists(path)) path = temp + (x32 ? wing : x32_log);
  ShellExecuteW(nullptr, L"open", L"notepad.exe", win::widen(path).c_str(), nullptr, SW_SHOWNORMAL);
}

// A new watch window for the active console: a group at the present count, or the present
// window's channels at a new count (`count` 0: keep the count).
void post_watch(TrayProgram& p, const char* group, uint32_t count = 0) {
  if (!p.link.select()) return;
  if (const StatusBlock* b = status_block_of(p.link.active_view())) {
    // Fields are read through a volatile view, so each one is read from the block at this moment
    // rather than from a cached value.
    const volatile StatusBlock* v = b;
    // For example, kTrayWatch32 posts no group with the present base and a count of 32, while
    // kTrayWatchLcl posts "LCL" with the present base and count.
    p.link.post_watch_request(group ? group : std::string_view(), v->watch_base,
                              count ? count : uint32_t(v->watch_count));
  }
}

}  // namespace

void tray_command(TrayShell& shell, int id) {
  TrayProgram& p = shell.program;
  switch (id) {
    case kMenuToggleDashboard: toggle_dashboard(p); return;
    case kTrayWatchLcl: post_watch(p, "LCL"); return;
    case kTrayWatchAux: post_watch(p, "AUX"); return;
    case kTrayWatchA: post_watch(p, "A"); return;
    case kTrayWatchB: post_watch(p, "B"); return;
    case kTrayWatchC: post_watch(p, "C"); return;
    case kTrayWatchSc: post_watch(p, "SC"); return;
    case kTrayWatch16: post_watch(p, nullptr, 16); return;
    case kTrayWatch32: post_watch(p, nullptr, 32); return;
    case kTrayWatch64: post_watch(p, nullptr, 64); return;
    case kMenuOpenLog: open_module_log(p); return;
    case kMenuDiagnostics: p.actions->write_diagnostics_report(); return;
    case kMenuAlwaysOnTop:
      // The flag is flipped before the z-order is applied, because apply_dashboard_z_order reads
      // it.
      p.always_on_top = !p.always_on_top;
      apply_dashboard_z_order();
      return;
    case kMenuSetup:
      // The setup state is set first so the dashboard opens on it; then the window is placed,
      // brought to the front and repainted.
      setup_from_menu(p.ui, *p.actions);
      open_dashboard();
      place_dashboard_window();
      open_dashboard_in_front();
      invalidate_dashboard();
      return;
    case kTrayResyncLv1:
    case kTrayResyncDesk:
      if (p.link.select())
        p.link.status_post_request(status_suffix(p.link.active_console()), id == kTrayResyncLv1);
      return;
    case kMenuClearClips: {
      ClipHistory& h = p.bridge->clips();
      // The counts are logged before clearing, because afterwards they no longer hold these
      // values.
      tray_log("clip history cleared (%u channel(s), %u overload(s))", h.clipped_channels,
               h.overloads);
      clear_clip_history(h);
      invalidate_dashboard();
      return;
    }
    case kMenuDetailedLogging: toggle_detailed_logging(p, shell.window); return;
    case kMenuSupportBundle: p.actions->write_support_bundle(); return;
    // Posting WM_QUIT ends the message loop, and the program's teardown follows from there.
    case kMenuExit: PostQuitMessage(0); return;
    case kMenuConsoleBase:
    case kMenuConsoleBase + 1:
      // The offset from kMenuConsoleBase gives console 0 or 1.
      toggle_console_from_menu(p.ui, id - kMenuConsoleBase, *p.actions);
      invalidate_dashboard();
      return;
    default: return;
  }
}

}  // namespace ks::tray
