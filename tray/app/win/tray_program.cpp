// The resident tray program: one instance per session, its start-up, the message loop and the
// shut-down. The window, the icon, the menu and the commands have files of their own.
#include <windows.h>
#include <winsock2.h>

#include <algorithm>
#include "tray/ui/win/gdiplus_headers.h"

#include "tray/app/win/app_modes.h"
#include "tray/app/win/bridge_bindings.h"
#include "tray/app/win/dashboard_host.h"
#include "tray/app/win/dashboard_showing.h"
#include "tray/app/win/live_bindings.h"
#include "tray/app/win/single_instance.h"
#include "tray/app/win/tray_icon.h"
#include "tray/app/win/tray_window.h"
#include "tray/services/child_process.h"
#include "tray/services/tray_log.h"
#include "tray/ui/win/dashboard_window.h"
#include "tray/ui/win/gdiplus_canvas.h"

namespace ks::tray {

namespace {

// LV1 has loaded a console module: the start-up then leaves the setup flag clear.
bool bridge_running(TrayProgram& p) {
  return p.link.select() && snapshot_of(p.link.active_view()).lv1_loaded != 0;
}

// The program between the instance's mutex and Winsock's end; its exit code. `worker_ended`
// is false when a job still ran after the worker's bound.
int run_resident(const ModeArgs& args, UINT show_message, bool& worker_ended) {
  GdiplusSession gdiplus;
  if (!gdiplus.ok()) tray_log("startup: GDI+ did not start - the dashboard cannot be drawn");
  TrayProgram program;
  TrayShell shell(program);
  shell.show_message = show_message;
  if (!create_tray_window(shell)) return 1;

  bind_discovery(program);
  bind_updater(program, shell.window);
  bind_diagnostics(program, shell.window);
  // From here on the jobs run on the worker; each result comes back as a message.
  program.worker.set_wake([tray = shell.window] { PostMessageW(tray, kJobDoneMessage, 0, 0); });

  DashboardHost host = dashboard_host_of(program);
  host.window_icon = [&shell] { return shell.icons.dashboard(); };
  bind_dashboard(host);
  shell.poll = make_poll_steps(
      program, [&shell](TrayState from, TrayState to) { show_state_icon(shell, from, to); },
      [&shell] { refresh_tooltip(shell); }, invalidate_dashboard);

  // The icon, in the state of this moment.
  shell.taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  add_tray_icon(shell);
  program.balloon = [&shell](const std::string& title, const std::string& text) {
    if (!shell.icon->balloon(title, text))
      tray_log("balloon not shown (err=%lu): %s", static_cast<unsigned long>(GetLastError()),
               title.c_str());
  };

  program.installer.start_up();
  if (program.services.update_tick) program.services.update_tick();
  if (!bridge_running(program)) {
    program.ui.setup_open = true;
    program.actions->discover_consoles({});
  }
  if (!find_option(args.args, "--tray")) open_dashboard_in_front();

  if (!RegisterHotKey(shell.window, kDashboardHotKey, MOD_CONTROL | MOD_SHIFT | MOD_NOREPEAT, 'D'))
    tray_log("Ctrl+Shift+D unavailable (taken by another app) - use the tray menu");
  SetTimer(shell.window, kPollTimer, 1000, nullptr);
  SetTimer(shell.window, kFrameTimer, 50, nullptr);

  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }

  UnregisterHotKey(shell.window, kDashboardHotKey);
  KillTimer(shell.window, kPollTimer);
  KillTimer(shell.window, kFrameTimer);
  KillTimer(shell.window, kIconRetryTimer);
  destroy_tray_window(shell);
  if (HWND d = dashboard_window()) DestroyWindow(d);
  // The worker goes before what its jobs might still use (sockets): a child process it waits
  // on is ended, and a job that still runs after the bound is left behind.
  cancel_child_waits();
  worker_ended = program.worker.stop(JobWorker::kStopBoundMs);
  if (!worker_ended)
    tray_log("exit: a job still ran after %u ms - left behind", JobWorker::kStopBoundMs);
  shell.icons = IconCache{};
  program.link.detach_all();
  release_dashboard_resources();  // every GDI+ object goes before GDI+ does
  shell.poll.reset();
  return 0;
}

}  // namespace

int run_tray_program(const ModeArgs& args) {
  const UINT show_message = RegisterWindowMessageW(L"KestruneShowDashboard");
  SingleInstance instance;
  if (!instance.become(show_message)) return 0;
  bool worker_ended = true;
  const int rc = run_resident(args, show_message, worker_ended);
  WSACleanup();
  // A job left running must not meet the program's statics being torn down: the process ends
  // here, which ends that thread first.
  if (!worker_ended) {
    instance.release();
    ExitProcess(static_cast<UINT>(rc));
  }
  return rc;
}

}  // namespace ks::tray
