// The poll tick's steps over the running program.
#include "os/temp.h"
#include "shared/log_names.h"
#include "tray/app/win/live_bindings.h"
#include "tray/app/win/module_log_file.h"

namespace ks::tray {

namespace {

// Forwards each step the poll tick asks for to the program's members, and the icon, tooltip and
// dashboard repaint to the callbacks handed to make_poll_steps; it keeps nothing of its own beyond
// the program reference.
class LivePollSteps final : public PollSteps {
public:
  LivePollSteps(TrayProgram& p, std::function<void(TrayState, TrayState)> icon,
                std::function<void()> tip, std::function<void()> invalidate)
      : p_(p), icon_(std::move(icon)), tip_(std::move(tip)), invalidate_(std::move(invalidate)) {}

  void scan_module_logs() override {
    std::string lines[2];
    int counts[2] = {0, 0};
    const std::string folder = temp_dir();
    // Reads entries 1 and 2 of kLogFileNames, the same two logs open_module_log picks for the two
    // consoles, and folds both counts and last lines into the fault summary in one call.
    for (int i = 0; i < 2; ++i)
      counts[i] = scan_module_log_file(folder + kLogFileNames[1 + i], lines[i]);
    fold_fault_scans(p_.faults, counts[0], lines[0], counts[1], lines[1]);
  }
  void new_second() override { p_.sources->poll_tick(); }
  bool waiting(PollStep step) override {
    // With no load watch bound, its step never waits; every other step waits while an install job
    // runs.
    if (step == PollStep::load_watch) return p_.load_watch && p_.load_watch->waiting();
    return p_.installs->running();  // the updater's installs go through the same job
  }
  void load_watch_tick() override {
    if (p_.load_watch) p_.load_watch->tick();
  }
  void update_tick() override {
    if (p_.services.update_tick) p_.services.update_tick();
  }
  void locate_install() override { p_.paths.locate_install(); }
  // The program's lv1 is dereferenced, so it must be set before the first tick.
  bool lv1_running() override { return ks::tray::lv1_running(*p_.lv1); }
  bool selected_block_lv1_loaded() override {
    // With no status block selected the answer is false and no snapshot is read.
    if (!p_.link.select()) return false;
    return snapshot_of(p_.link.active_view()).lv1_loaded != 0;
  }
  TrayState tray_state() override { return p_.link.tray_state(); }
  void show_state_icon(TrayState from, TrayState to) override { icon_(from, to); }
  void refresh_tooltip() override { tip_(); }
  void invalidate_dashboard() override { invalidate_(); }

private:
  TrayProgram& p_;
  std::function<void(TrayState, TrayState)> icon_;
  std::function<void()> tip_, invalidate_;
};

}  // namespace

std::unique_ptr<PollSteps> make_poll_steps(TrayProgram& p,
                                           std::function<void(TrayState, TrayState)> show_icon,
                                           std::function<void()> refresh_tooltip,
                                           std::function<void()> invalidate) {
  return std::make_unique<LivePollSteps>(p, std::move(show_icon), std::move(refresh_tooltip),
                                         std::move(invalidate));
}

}  // namespace ks::tray
