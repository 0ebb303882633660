/*
 * Keeps the notification icon in step with the program. add_tray_icon reads the link's tray state
 * into program.shown, builds the NotifyIcon on the shell's window and adds it, and arms
 * kIconRetryTimer once when that add fails; the window procedure answers that timer with
 * retry_tray_icon. Every other function here uses shell.icon, so add_tray_icon must have run
 * first; show_state_icon and refresh_tooltip serve the poll steps, and readd_tray_icon and
 * rebuild_icons serve the window's TaskbarCreated and theme messages.
 */
#include "tray/app/win/tray_icon.h"

#include "tray/app/win/tray_facts.h"
#include "tray/app/win/tray_window.h"
#include "tray/services/tray_log.h"
#include "tray/ui/win/dashboard_window.h"
#include "tray/ui/win/state_icon.h"

namespace ks::tray {

namespace {

// Zero on success, else GetLastError's code, so the logged err value means something only after a
// failed call.
unsigned long error_unless(bool ok) {
  return ok ? 0ul : static_cast<unsigned long>(GetLastError());
}

}  // namespace

void add_tray_icon(TrayShell& shell) {
  TrayProgram& program = shell.program;
  program.shown = program.link.tray_state();
  shell.icon.emplace(shell.window, kTrayIconMessage, shell.icons.state(program.shown));
  const bool added = shell.icon->add();
  tray_log("startup: hwnd=%p icon=%p state=%d  NIM_ADD=%d err=%lu",
           static_cast<void*>(shell.window), static_cast<void*>(shell.icons.state(program.shown)),
           static_cast<int>(program.shown), added ? 1 : 0, error_unless(added));
  // Once more after a pause, on a timer: the start-up goes on meanwhile.
  if (!added) SetTimer(shell.window, kIconRetryTimer, kIconRetryMs, nullptr);
}

void retry_tray_icon(TrayShell& shell) {
  // The timer is killed first so it fires only once: a second failed add is logged and not tried
  // again.
  KillTimer(shell.window, kIconRetryTimer);
  const bool added = shell.icon->add();
  tray_log("retry: NIM_ADD=%d err=%lu", added ? 1 : 0, error_unless(added));
}

void readd_tray_icon(TrayShell& shell) {
  const bool ok = shell.icon->add();
  tray_log("TaskbarCreated -> re-added icon, ok=%d", ok ? 1 : 0);
}

void show_state_icon(TrayShell& shell, TrayState from, TrayState to) {
  tray_log("state %d -> %d", static_cast<int>(from), static_cast<int>(to));
  shell.icon->show(shell.icons.state(to));
}

void refresh_tooltip(TrayShell& shell) {
  shell.icon->set_tip(tooltip_text(tray_facts(shell.program)));
}

void rebuild_icons(TrayShell& shell) {
  // The old icons stay until the shell and the dashboard hold the new ones.
  const IconCache old = shell.icons.take_all();
  shell.icon->show(shell.icons.state(shell.program.shown));
  // The dashboard gets its new icon only while its window exists.
  if (dashboard_window()) set_dashboard_icon(shell.icons.dashboard());
  tray_log("theme changed -> icons rebuilt (%s taskbar)",
           system_uses_light_theme() ? "light" : "dark");
}

}  // namespace ks::tray
