/*
 * Runs the tray's once-a-second tick as a fixed sequence over the PollSteps interface, and scans
 * module-log tails for fault lines. scan_module_log makes two passes with line_at: the first finds
 * where the last session starts, and the second counts fault lines from there. fold_fault_scans
 * merges the two logs' results into one FaultSummary.
 */
#include "tray/ui/shell/poll_tick.h"

namespace ks::tray {

namespace {

std::string_view line_at(std::string_view text, size_t pos, size_t& next) {
  size_t end = text.find('\n', pos);
  if (end == std::string_view::npos) end = text.size();
  // For a last line without a newline, next lands one past the end; the callers' pos < size test
  // then ends the loop.
  next = end + 1;
  std::string_view line = text.substr(pos, end - pos);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool has(std::string_view line, std::string_view what) {
  return line.find(what) != std::string_view::npos;
}

}  // namespace

int scan_module_log(std::string_view tail, std::string& last_line) {
  last_line.clear();
  // The scan begins after the last start marker.
  size_t start = 0, pos = 0, next = 0;
  while (pos < tail.size()) {
    std::string_view line = line_at(tail, pos, next);
    if (has(line, "---- Wing preamp bridge attached ----") ||
        has(line, "started by the loader ----"))
      start = next;
    pos = next;
  }
  int count = 0;
  for (pos = start; pos < tail.size(); pos = next) {
    std::string_view line = line_at(tail, pos, next);
    if (has(line, "ACCESS VIOLATION") || has(line, "FAULTED") ||
        has(line, "UNSUPPORTED LV1 BUILD")) {
      ++count;
      // Each match overwrites last_line, so it ends as the final fault line, cut to kFaultLineMax
      // characters.
      last_line.assign(line.substr(0, kFaultLineMax));
    }
  }
  return count;
}

void fold_fault_scans(FaultSummary& s, int wing_count, const std::string& wing_line, int x32_count,
                      const std::string& x32_line) {
  s.count = static_cast<uint32_t>(wing_count + x32_count);
  // Example: wing_count 2, x32_count 0 gives count 2 and keeps wing_line.
  const std::string& kept = x32_count > 0 && !x32_line.empty() ? x32_line : wing_line;
  if (!kept.empty()) s.last_line = kept;
}

void run_poll_tick(DashboardUiState& ui, TrayState& shown, PollSteps& steps) {
  steps.scan_module_logs();
  steps.new_second();
  // A step whose job is still running is skipped for this tick, not started a second time.
  if (!steps.waiting(PollStep::load_watch)) steps.load_watch_tick();
  if (!steps.waiting(PollStep::update)) steps.update_tick();
  if (ui.setup_open) {
    steps.locate_install();
    const std::string& m = ui.action_message.text;
    if (m == "Starting eMotion LV1\xE2\x80\xA6") {
      if (steps.lv1_running()) ui.action_message.clear();
    } else if (m.rfind("Installed.", 0) == 0 && steps.selected_block_lv1_loaded()) {
      ui.action_message.clear();
    }
  }
  const TrayState now = steps.tray_state();
  // shown is updated only after show_state_icon, so that call sees both the old and the new state.
  if (now != shown) {
    steps.show_state_icon(shown, now);
    shown = now;
  }
  steps.refresh_tooltip();
  steps.invalidate_dashboard();
}

}  // namespace ks::tray
