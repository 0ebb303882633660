// The desk answers again after a lost link (and, when the desk has an id, after the check of
// which console answers there): one decision settles what LV1 and the desk hold, by the setting
// `resync`, whether the drop was short or long enough (6 s without a live pass) to count as the
// desk coming back. A short drop can lose writes as surely as a long one (a connection that is
// started again drops what its socket held), so both are settled alike:
//
//   resync=lv1   every seeded channel's latest value goes to the desk once: the value the desk
//                owes LV1 (bridge/owed_values.h), else LV1's cached one.
//   resync=desk  nothing LV1 owed is sent; the next seeding sweep reports every channel's desk
//                value to LV1 as a first value.
//
// Every send goes through the writer's checks (48 V never goes on at a protected input), and one
// the desk does not take stays owed. Values a session load chose are sent under either setting:
// the user asked for them. The record is held from the lost link until this decision, so nothing
// owed from before the drop reaches the desk on another path.
#include <cmath>

#include "bridge/channel_model.h"
#include "bridge/host.h"
#include "bridge/lifecycle.h"
#include "bridge/owed_values.h"
#include "bridge/settings.h"
#include "bridge/value_writer.h"
#include "bridge/watcher_flags.h"
#include "bridge/watcher_steps.h"
#include "shared/gain_object.h"

namespace ks {

namespace {

constexpr OwedKind kKinds[] = {OwedKind::gain, OwedKind::phantom};

// The owed value of channel and kind goes out once; with none owed, `lv1_value` (when given) is
// owed first and goes out the same way. The value sent, when one was.
bool send_latest(int ch, OwedKind kind, const double* lv1_value, double* sent) {
  if (send_owed(ch, kind, nullptr, sent)) return true;
  if (!lv1_value) return false;
  if (!owed_busy(ch, kind)) owe_value(ch, kind, *lv1_value, OwedOrigin::lv1);
  return send_owed(ch, kind, nullptr, sent);
}

// LV1 as the source of truth: every seeded channel's latest value, read from LV1's gain object
// where nothing is owed.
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
    const double db = gain_object_gain(*g, static_cast<std::uint32_t>(ch));
    const double on = gain_object_phantom(*g, static_cast<std::uint32_t>(ch)) ? 1 : 0;
    double v = 0;
    send_latest(ch, OwedKind::gain, std::isfinite(db) ? &db : nullptr, &v);
    v = on;
    send_latest(ch, OwedKind::phantom, &on, &v);
    ++sent;
    if (v != 0) ++with48;
  }
  set_replay_running(false);
  log_info("[sync] replayed %d channel(s) to the desk (%d with 48V, %d skipped as unknown)", sent,
           with48, unknown);
}

// Without LV1's gain object, what the desk owes LV1 is all the module knows of LV1's values.
void send_what_is_owed() {
  for (int ch = 0; ch < kChannelCount && !stopping(); ++ch)
    for (OwedKind k : kKinds) send_owed(ch, k);
}

// The desk wins: LV1's owed values are forgotten; a session load's go out. The number forgotten.
int drop_what_lv1_owed() {
  const OwedOrigin lv1 = OwedOrigin::lv1;
  int dropped = 0;
  for (int ch = 0; ch < kChannelCount && !stopping(); ++ch) {
    for (OwedKind k : kKinds) {
      if (drop_owed(ch, k, &lv1))
        ++dropped;
      else
        send_owed(ch, k);
    }
  }
  return dropped;
}

}  // namespace

void settle_after_drop(WatcherState& w, bool desk_back) {
  const bool lv1_wins = settings().resync_lv1.load();
  if (desk_back) {
    read_all();
    log_info(lv1_wins ? "[sync] desk back - LV1 is the source of truth"
                      : "[sync] desk back - desk is the source of truth, re-seeding LV1");
  } else {
    log_info(lv1_wins
                 ? "[sync] the desk answers again - LV1 is the source of truth"
                 : "[sync] the desk answers again - desk is the source of truth, re-seeding LV1");
  }
  if (lv1_wins) {
    if (lv1_context())
      replay_to_desk();
    else
      send_what_is_owed();
  } else {
    if (const int dropped = drop_what_lv1_owed())
      log_info("[sync] %d deferred LV1 value(s) not sent - the desk's values are taken instead",
               dropped);
    want(watcher_flags().reseed_wanted);
    for (ChannelReportState& r : w.report) forget_reports(r);
  }
  release_owed_values();
}

}  // namespace ks
