// The desk answers again after a loss: the setting `resync` says who wins. LV1's values are
// replayed to the desk, or the desk's are taken afresh by the next seeding sweep.
#include <cmath>

#include "bridge/channel_model.h"
#include "bridge/host.h"
#include "bridge/lifecycle.h"
#include "bridge/settings.h"
#include "bridge/value_writer.h"
#include "bridge/watcher_flags.h"
#include "bridge/watcher_steps.h"
#include "shared/gain_object.h"

namespace ks {

namespace {

void replay_to_desk() {
  GainObject* g = lv1_context();
  if (!g) return;
  if (!patch_is_read()) {
    log_info("[sync] no patch yet - not replaying to the desk");
    return;
  }
  set_replay_running(true);
  int sent = 0, with48 = 0, unknown = 0;
  int n = watched();
  for (int ch = 0; ch < n && !stopping(); ++ch) {
    if (!channel_has_head_amp(ch)) continue;
    if (!is_seeded(ch)) {
      ++unknown;
      continue;
    }
    double db = gain_object_gain(*g, static_cast<std::uint32_t>(ch));
    bool on = gain_object_phantom(*g, static_cast<std::uint32_t>(ch));
    if (std::isfinite(db)) bridge_set_gain(ch, db);
    bridge_set_phantom(ch, on);
    ++sent;
    if (on) ++with48;
  }
  set_replay_running(false);
  log_info("[sync] replayed %d channel(s) to the desk (%d with 48V, %d skipped as unknown)", sent,
           with48, unknown);
}

}  // namespace

void settle_missed_writes(WatcherState& w) {
  const bool lv1_wins = settings().resync_lv1.load();
  int settled = 0;
  for (int ch = 0; ch < 64 && !stopping(); ++ch) {
    double db = 0;
    bool on = false;
    const bool gain = take_missed_gain(ch, &db);
    const bool phantom = take_missed_phantom(ch, &on);
    if ((!gain && !phantom) || ch >= watched()) continue;
    ++settled;
    if (lv1_wins) {
      // The writer's checks all apply again (48 V never goes on at a protected input). A link
      // that is gone again keeps the value for the next time the desk answers.
      auto again = [](WriteOutcome o) {
        return o == WriteOutcome::link_down ||
               (o == WriteOutcome::gated && identity_check_pending());
      };
      if (gain && again(bridge_set_gain(ch, db))) keep_missed_gain(ch, db);
      if (phantom && again(bridge_set_phantom(ch, on))) keep_missed_phantom(ch, on);
    } else {
      // The desk's value is news for LV1 again, whatever was reported before the drop: the
      // sweep reports it as a first value.
      ChannelReportState& r = w.report[ch];
      if (gain) r.gain_reported = r.gain_pending = false;
      if (phantom) r.phantom_known = r.phantom_pending = false;
    }
  }
  if (!settled) return;
  if (lv1_wins) {
    log_info(
        "[sync] the desk answers again - LV1's values it missed sent for %d channel(s) (LV1 is the source of truth)",
        settled);
    return;
  }
  want(watcher_flags().reseed_wanted);
  log_info(
      "[sync] the desk answers again - %d channel(s) of LV1 take the desk's values it kept (desk is the source of truth)",
      settled);
}

void desk_back(WatcherState& w) {
  // The decision below covers every channel, the ones with a missed value among them.
  forget_missed_writes();
  read_all();
  if (settings().resync_lv1.load()) {
    log_info("[sync] desk back - LV1 is the source of truth");
    replay_to_desk();
    return;
  }
  log_info("[sync] desk back - desk is the source of truth, re-seeding LV1");
  if (int dropped = drop_deferred_writes())
    log_info("[sync] %d deferred LV1 value(s) not sent - the desk's values are taken instead",
             dropped);
  want(watcher_flags().reseed_wanted);
  for (ChannelReportState& r : w.report) forget_reports(r);
}

}  // namespace ks
