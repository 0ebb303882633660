// The dashboard's sources over the running program.
#include <windows.h>

#include <cstring>

#include "os/file.h"
#include "shared/names.h"
#include "tray/app/win/live_adapters.h"
#include "tray/services/console_switch.h"
#include "tray/services/settings_file.h"
#include "tray/services/tray_log.h"
#include "tray/ui/shell/setup_actions.h"

namespace ks::tray {

namespace {

// Answers the dashboard's questions from the program's members on each call and caches nothing
// itself; LV1 facts come through the program's lv1, which does its own pacing.
class LiveSources final : public DashboardSources {
public:
  explicit LiveSources(TrayProgram& p) : p_(p) {}

  bool lv1_running() override { return ks::tray::lv1_running(*p_.lv1); }
  int32_t lv1_uptime_ms() override { return ks::tray::lv1_uptime_ms(*p_.lv1); }
  std::string lv1_version() override {
    const std::string exe = lv1_exe_path(*p_.lv1);
    // An empty exe path (LV1 not found) gives an empty version instead of asking for the version
    // of an empty path.
    return exe.empty() ? std::string() : p_.lv1->file_version(exe);
  }
  bool lv1_exe_present() override { return !lv1_exe_path(*p_.lv1).empty(); }
  bool read_loader_block(LoaderBlock& out) override {
    uint8_t bytes[kLoaderBlockSize];
    // On a failed read `out` is left untouched; otherwise the raw bytes are copied into it.
    if (!p_.link.read_loader_block(bytes)) return false;
    std::memcpy(&out, bytes, sizeof out);
    return true;
  }
  bool load_blocked() override { return p_.load_watch && p_.load_watch->blocked(); }
  bool update_pending() override {
    // A staged update counts first when the updater's check is bound; otherwise only the installed
    // loader's own need counts, and only once an install folder is known.
    if (p_.paths.env().update_staged && p_.paths.env().update_staged()) return true;
    return !p_.install_dir().empty() && p_.paths.loader_needs_update();
  }
  bool legacy_install() override { return p_.paths.state().legacy; }
  bool card_module_present(int kind) override {
    return file_exists(p_.paths.card_module_path(kind));
  }
  bool console_module_state(int kind, bool& on) override {
    // `on` is cleared first, so it reads false whenever the method returns false, including the
    // early return with no install folder.
    on = false;
    return !p_.install_dir().empty() &&
           ks::tray::console_module_state(p_.install_dir(), kind, probe_of(p_.paths), on);
  }
  bool legacy_console(int kind) override {
    return p_.paths.card_module_is_ours(kind) || p_.paths.legacy_bundle_present(kind);
  }
  void read_status_snapshot(int kind, StatusSnapshot& out) override {
    out = p_.link.read_status_snapshot(status_suffix(kind));
  }
  DiscoveryRecord discovery(int kind) override {
    return p_.discovery.record ? p_.discovery.record(kind) : DiscoveryRecord{};
  }
  bool read_settings(int kind, std::string& text) override {
    if (p_.install_dir().empty()) return false;
    // The read is capped at kCfgFileCap bytes, and any status other than ok counts as no settings.
    return read_file(console_cfg_path(p_.install_dir(), kind), kCfgFileCap, text) == ReadStatus::ok;
  }
  std::string confirm_typed_address(int kind, const StatusSnapshot& s,
                                    std::string_view key) override {
    return ks::tray::confirm_typed_address(p_.ui, kind, s, key);
  }
  bool write_setting(int kind, const char* key, std::string_view value) override {
    // With no install folder nothing is written and false is returned; otherwise the edit goes
    // through the install jobs.
    return !p_.install_dir().empty() &&
           p_.installs->set_setting(console_cfg_path(p_.install_dir(), kind), key, value);
  }
  // Milliseconds since boot from a counter that does not wrap in practice, so differences stay
  // monotonic.
  uint64_t steady_ms() override { return GetTickCount64(); }
  void log(std::string_view line) override {
    // The length-bounded format prints the view even when it is not NUL-terminated.
    tray_log("%.*s", static_cast<int>(line.size()), line.data());
  }

private:
  TrayProgram& p_;
};

}  // namespace

std::unique_ptr<DashboardSources> make_live_sources(TrayProgram& p) {
  return std::make_unique<LiveSources>(p);
}

}  // namespace ks::tray
