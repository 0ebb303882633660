// The services bound into the running program: console discovery, the updater, and the
// diagnostics report and support bundle with their message boxes.
#include <windows.h>

#include "tray/app/win/live_bindings.h"
#include "tray/services/diagnostics_machine.h"
#include "tray/services/discovery_job.h"
#include "tray/services/support_bundle.h"
#include "tray/ui/win/dashboard_window.h"

namespace ks::tray {

// Fills only the env members left empty, then builds the finder and its worker-side searches. The
// stored lambdas capture `p` and `*p.finder` by reference, so they stay valid only while both live
// and the finder is not replaced.
void bind_discovery(TrayProgram& p, DiscoveryEnv env) {
  if (!env.desk_line) env.desk_line = desk_lines_of(p.link);
  if (!env.install_dir)
    env.install_dir = [&p] {
      // The folder is empty until the install is recorded as installed, so discovery does not use
      // a folder that was located but not installed.
      return p.paths.state().installed ? p.paths.state().install_dir : std::string();
    };
  // The setter comes from the install jobs, so `p.installs` must exist before this runs.
  if (!env.set_setting) env.set_setting = p.installs->setter();
  p.finder = std::make_unique<ConsoleDiscovery>(std::move(env));
  ConsoleDiscovery& f = *p.finder;
  p.searches = std::make_unique<DiscoverySearches>(f, p.worker);
  p.discovery.discover_consoles = [&p](std::function<void()> done) {
    return p.searches->start(std::move(done));
  };
  // Console 0 maps to the wing record and 1 to the x32 record; any other index gives an empty
  // record.
  p.discovery.record = [&f](int console) {
    if (console == 0) return f.wing();
    if (console == 1) return f.x32();
    return DiscoveryRecord{};
  };
  // The hints are saved by every search; saving again writes the records found last.
  p.discovery.save_console_hints = [&f] {
    // save_console_hint saves the current record, so each found record is made current in turn and
    // the earlier current one is restored afterwards; with both found, wing is saved, then x32,
    // then the old current returns.
    const DiscoveryRecord keep = f.current();
    for (const DiscoveryRecord* r : {&f.wing(), &f.x32()}) {
      if (!r->found) continue;
      f.set_current(*r);
      f.save_console_hint();
    }
    f.set_current(keep);
  };
  p.paths.env().current_is_x32 = [&f] {
    // rfind at position 0 is a prefix test: the current record counts as X32 only if it was found
    // and its line starts with "X32,".
    return f.current().found && f.current().line.rfind("X32,", 0) == 0;
  };
}

UpdateHost update_host_of(TrayProgram& p, void* tray_window) {
  UpdateHost h;
  h.tray_window = tray_window;
  h.install_folder = [&p] {
    return p.paths.state().installed ? p.paths.state().install_dir : std::string();
  };
  // Automatic installs are offered only for an install that is not legacy.
  h.auto_install = [&p] { return p.paths.state().installed && !p.paths.state().legacy; };
  h.lv1_running = [&p] { return ks::tray::lv1_running(*p.lv1); };
  h.install_loader = [&p](std::function<void(bool, const std::string&)> done) {
    return p.installs->install_reporting(std::move(done));
  };
  h.deferred_install_tick = [&p] { p.installer.deferred_install_tick(); };
  return h;
}

void bind_updater(TrayProgram& p, void* tray_window) {
  p.paths.env().update_staged = [] { return update_staged(); };
  p.paths.env().update_busy = [] { return update_busy(); };
  // The host is built once and copied into the lambda, but its own lambdas still read `p` live on
  // each tick.
  p.services.update_tick = [host = update_host_of(p, tray_window)] { update_tick(host); };
}

void bind_diagnostics(TrayProgram& p, void* tray_window) {
  // The owner is chosen when the message shows, not at binding: the dashboard if it exists and is
  // visible, else the tray window.
  auto owner = [tray_window] {
    HWND d = dashboard_window();
    return d && IsWindowVisible(d) ? d : static_cast<HWND>(tray_window);
  };
  // A report that could not be written shows nothing.
  p.services.write_diagnostics_report = [&p, owner] {
    p.worker.run<std::string>(JobKind::diagnostics_report, save_diagnostics_file,
                              [owner](std::string path) {
                                // An empty path means the report could not be written, so no box
                                // is shown.
                                if (!path.empty())
                                  show_user_message(owner(), diagnostics_saved_message(path));
                              });
  };
  p.services.write_support_bundle = [&p, owner] {
    struct Bundle {
      bool ok = false;
      std::string path, message;
    };
    p.worker.run<Bundle>(
        JobKind::support_bundle,
        [] {
          Bundle b;
          b.ok = create_support_bundle(b.path, b.message);
          return b;
        },
        [owner](Bundle b) {
          // On success the message carries the bundle's path; on failure it carries the text
          // create_support_bundle gave.
          show_user_message(owner(), support_bundle_message(b.ok, b.ok ? b.path : b.message));
        });
  };
}

}  // namespace ks::tray
