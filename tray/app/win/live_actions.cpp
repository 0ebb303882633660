// What the dashboard's clicks and the tray menu do to the running system.
#include <windows.h>
#include <shellapi.h>

#include "os/file.h"
#include "os/win/wide.h"
#include "shared/names.h"
#include "tray/app/win/card_blink.h"
#include "tray/app/win/live_adapters.h"
#include "tray/services/console_switch.h"
#include "tray/services/console_table.h"
#include "tray/services/settings_file.h"
#include "tray/services/text_utils.h"
#include "tray/services/tray_log.h"
#include "tray/ui/model/page_loader.h"
#include "tray/ui/win/dashboard_window.h"

namespace ks::tray {

namespace {

// Each override reaches the running program through p_, the TrayProgram that this object must not
// outlive.
class LiveActions final : public ShellActions {
public:
  explicit LiveActions(TrayProgram& p) : p_(p) {}

  void locate_install() override {
    p_.paths.locate_install();
    p_.sources->poll_tick();  // what the pages read must follow at once
  }
  bool lv1_running() override { return ks::tray::lv1_running(*p_.lv1); }
  bool card_module_present(int i) override { return file_exists(p_.paths.card_module_path(i)); }
  bool console_state(int i, bool& on) override {
    // Cleared first, so `on` reads false whenever the call returns false without a state, as when
    // nothing is installed.
    on = false;
    return !p_.install_dir().empty() &&
           console_module_state(p_.install_dir(), i, probe_of(p_.paths), on);
  }
  bool set_console_on(int i, bool on, std::string& message) override {
    // Without an install there is nothing to change; the message explains the false result to the
    // caller.
    if (p_.install_dir().empty()) {
      message = "Nothing is installed.";
      return false;
    }
    const bool ok = set_module_enabled(p_.install_dir(), i, on, message, p_.installs->setter());
    // console_table[i] is indexed without a check, so i must be a valid console index.
    tray_log("%s %s: %s", console_table[i].type_key, on ? "on" : "off",
             ok ? "OK" : message.c_str());
    // Refreshed even on failure, so the pages show whatever state the files now hold.
    p_.sources->poll_tick();
    return ok;
  }
  bool install(InstallDone done) override { return p_.installs->install(refreshed(done)); }
  bool remove(InstallDone done) override { return p_.installs->remove(refreshed(done)); }
  bool discover_consoles(std::function<void()> done) override {
    // Without a discovery hook, discovery counts as finished at once and done still runs.
    if (!p_.discovery.discover_consoles) {
      if (done) done();
      return true;
    }
    return p_.discovery.discover_consoles(std::move(done));
  }
  bool console_found(int i) override {
    // False when no record hook is bound, rather than calling an empty function.
    return p_.discovery.record && p_.discovery.record(i).found != 0;
  }
  void save_console_hints() override {
    if (p_.discovery.save_console_hints) p_.discovery.save_console_hints();
  }
  std::string setting(int i, std::string_view key) override {
    // An empty string stands for the value when nothing is installed.
    return p_.install_dir().empty() ? std::string()
                                    : cfg_get(console_cfg_path(p_.install_dir(), i), key);
  }
  bool write_setting(int i, std::string_view key, std::string_view value) override {
    // Short-circuit: with no install set_setting is never called and the write counts as failed.
    const bool ok = !p_.install_dir().empty() &&
                    p_.installs->set_setting(console_cfg_path(p_.install_dir(), i), key, value);
    p_.sources->poll_tick();
    return ok;
  }
  void post_resync(int i, bool lv1) override { p_.link.status_post_request(status_suffix(i), lv1); }
  void signal_modules_changed() override { ks::tray::signal_modules_changed(); }
  bool blink_card(int i) override { return blink_card_in_loader(i); }
  StatusSnapshot snapshot(int i) override { return p_.link.read_status_snapshot(status_suffix(i)); }
  std::string address_initial_text(int i) override {
    JsonValue model;
    // Without a page model the address edit starts with empty text.
    if (!p_.page_model(model)) return {};
    return to_utf8(address_text_of(model, i));
  }
  void open_address_edit(int i, const std::string& text) override {
    create_address_edit(i, from_utf8(text));
  }
  std::string address_edit_text() override { return to_utf8(ks::tray::address_edit_text()); }
  void close_address_edit() override { destroy_address_edit(); }
  bool open_lv1() override {
    const std::string exe = lv1_exe_path(*p_.lv1);
    // An empty path means LV1's executable is not known, and nothing is started.
    if (exe.empty()) return false;
    const std::wstring w = win::widen(exe);
    // ShellExecuteW reports success with a value above 32; lower values are error codes.
    return reinterpret_cast<INT_PTR>(
               ShellExecuteW(nullptr, L"open", w.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32;
  }
  void write_support_bundle() override {
    // An unbound service hook leaves the menu item doing nothing.
    if (p_.services.write_support_bundle) p_.services.write_support_bundle();
  }
  void write_diagnostics_report() override {
    if (p_.services.write_diagnostics_report) p_.services.write_diagnostics_report();
  }
  void place_window() override { place_dashboard_window(); }

private:
  // What the pages read follows an install or removal at once, before its message is set.
  InstallDone refreshed(InstallDone done) {
    // done is moved into the lambda so the job holds it; the lambda keeps `this`, so LiveActions
    // must outlive the running job.
    return [this, done = std::move(done)](const InstallOutcome& r) {
      p_.sources->poll_tick();
      if (done) done(r);
    };
  }

  TrayProgram& p_;
};

}  // namespace

// The caller owns the actions, which keep a reference to p.
std::unique_ptr<ShellActions> make_live_actions(TrayProgram& p) {
  return std::make_unique<LiveActions>(p);
}

}  // namespace ks::tray
