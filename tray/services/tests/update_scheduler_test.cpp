// The tick's decisions on a stepped clock, with every outside fact a scripted callback.
#include "tray/services/update_scheduler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ks::tray {
namespace {

// Holds every fact the hooks report and counts what they were asked to do; the hooks capture this,
// so the World must outlive them and stay in place.
struct World {
  UpdaterState state;
  bool marker = false;
  bool lv1 = false;
  bool pending = false;
  bool thread_starts = true;
  bool thread_ends_at_once = false;
  bool placing_ends_tick = false;
  bool install_ok = true;
  std::string install_error = "load test failed";
  bool install_busy = false;   // an install runs already: nothing is handed over
  bool install_later = false;  // the install lands when the test says
  std::function<void(bool, const std::string&)> landing;
  int checks = 0, places = 0, installs = 0;
  std::vector<std::string> log;

  SchedulerHooks hooks(bool auto_install = true) {
    SchedulerHooks h;
    h.auto_install = auto_install;
    h.ready_marker_present = [this] { return marker; };
    // False stands for a thread that could not start; thread_ends_at_once clears busy as if the
    // check ended before the tick returned.
    h.start_check = [this] {
      if (!thread_starts) return false;
      ++checks;
      if (thread_ends_at_once) state.busy = 0;
      return true;
    };
    h.lv1_running = [this] { return lv1; };
    h.install_pending = [this] { return pending; };
    // Placing clears staged and sets pending, as the real placing writes the install-pending
    // marker; true tells the scheduler that the tick ends here for a restart.
    h.restart_into_new_app = [this] {
      ++places;
      state.staged = 0;
      pending = true;  // placing writes the install-pending marker
      return placing_ends_tick;
    };
    // False means nothing was handed over; otherwise done is called at once, or kept in landing
    // for the test to call.
    h.install_loader = [this](std::function<void(bool, const std::string&)> done) {
      if (install_busy) return false;
      ++installs;
      if (install_later)
        landing = done;
      else
        done(install_ok, install_error);
      return true;
    };
    h.remove_install_pending = [this] { pending = false; };
    h.log = [this](const std::string& s) { log.push_back(s); };
    return h;
  }
};

TEST(UpdateScheduler, FirstCheckAfter30sThenEvery6h) {
  World w;
  auto h = w.hooks();
  // The first tick starts the 30 s wait: at t0 + 29999 nothing runs, at t0 + 30000 the first check
  // starts.
  const uint64_t t0 = 5000000;
  run_update_scheduler(w.state, t0, h);
  EXPECT_EQ(w.checks, 0);
  run_update_scheduler(w.state, t0 + 29999, h);
  EXPECT_EQ(w.checks, 0);
  run_update_scheduler(w.state, t0 + 30000, h);
  EXPECT_EQ(w.checks, 1);
  // The thread still runs: busy keeps a second one out even when the time has come.
  run_update_scheduler(w.state, t0 + 30000 + kCheckIntervalMs, h);
  EXPECT_EQ(w.checks, 1);
  w.state.busy = 0;  // the thread ended; the slot it missed is taken at the next tick
  const uint64_t t2 = t0 + 30000 + kCheckIntervalMs + 1000;
  run_update_scheduler(w.state, t2, h);
  EXPECT_EQ(w.checks, 2);
  // The next slot counts from the tick that started the check, t2, not from the slot it missed.
  EXPECT_EQ(w.state.next_check.load(), t2 + kCheckIntervalMs);
}

TEST(UpdateScheduler, FailedThreadStartReleasesBusyAndWaitsForTheNextSlot) {
  World w;
  w.thread_starts = false;
  auto h = w.hooks();
  run_update_scheduler(w.state, 1000, h);
  // The tick at 1000 set the first check for 31000; here the start fails, so busy is released and
  // the next try is a full interval away, not the next tick.
  run_update_scheduler(w.state, 31000, h);
  EXPECT_EQ(w.state.busy.load(), 0u);
  EXPECT_EQ(w.state.next_check.load(), 31000 + kCheckIntervalMs);
  w.thread_starts = true;
  run_update_scheduler(w.state, 32000, h);
  EXPECT_EQ(w.checks, 0);
  run_update_scheduler(w.state, 31000 + kCheckIntervalMs, h);
  EXPECT_EQ(w.checks, 1);
}

TEST(UpdateScheduler, LeftoverMarkerIsPlacedOnTheFirstTickOnlyWhileLv1IsClosed) {
  World w;
  w.marker = true;
  w.lv1 = true;
  auto h = w.hooks();
  // A tick each minute over three retry periods: staged stays 1 because nothing is placed while
  // LV1 runs.
  for (uint64_t t = 1000; t < 1000 + 3 * kInstallRetryMs; t += 60000)
    run_update_scheduler(w.state, t, h);
  EXPECT_EQ(w.state.staged.load(), 1u);
  EXPECT_EQ(w.places, 0) << "nothing is placed while LV1 runs";
  EXPECT_EQ(w.installs, 0);

  World fresh;
  fresh.marker = true;
  auto h2 = fresh.hooks();
  run_update_scheduler(fresh.state, 1000, h2);
  EXPECT_EQ(fresh.places, 1) << "placed on the first tick, before the first check";
  EXPECT_EQ(fresh.checks, 0);
  // Placing wrote the install-pending marker, and the loader is installed in the same tick.
  EXPECT_EQ(fresh.installs, 1);
  // The install succeeded, so remove_install_pending cleared the marker that placing had set.
  EXPECT_FALSE(fresh.pending);
  ASSERT_FALSE(fresh.log.empty());
  EXPECT_EQ(fresh.log.back(), "update: the new loader is installed");
}

TEST(UpdateScheduler, NothingIsPlacedWhileACheckRuns) {
  World w;
  w.state.staged = 1;
  // A nonzero next_check tells the scheduler the first tick is past.
  w.state.next_check = 1;  // not the first tick
  w.state.busy = 1;
  auto h = w.hooks();
  run_update_scheduler(w.state, 50000, h);
  EXPECT_EQ(w.places, 0);
  w.state.busy = 0;
  // The check is put far ahead so the tick at 50001 only places.
  w.state.next_check = 50000 + kCheckIntervalMs;
  run_update_scheduler(w.state, 50001, h);
  EXPECT_EQ(w.places, 1);
}

TEST(UpdateScheduler, FailedInstallKeepsTheMarkerAndRetriesAfter10Minutes) {
  World w;
  w.pending = true;
  w.install_ok = false;
  // 300 characters, of which the log line keeps 255.
  w.install_error = std::string(300, 'e');
  w.thread_ends_at_once = true;
  auto h = w.hooks();
  run_update_scheduler(w.state, 1000, h);
  EXPECT_EQ(w.installs, 1);
  EXPECT_TRUE(w.pending);
  ASSERT_EQ(w.log.size(), 1u);
  EXPECT_EQ(w.log[0], "update: installing the new loader failed: " + std::string(255, 'e') +
                          " - retrying in 10 min");
  // The retry counts from the failed attempt at 1000: one millisecond early, nothing is tried.
  run_update_scheduler(w.state, 1000 + kInstallRetryMs - 1, h);
  EXPECT_EQ(w.installs, 1);
  run_update_scheduler(w.state, 1000 + kInstallRetryMs, h);
  EXPECT_EQ(w.installs, 2);
}

TEST(UpdateScheduler, WithoutAutoInstallThePendingMarkerIsNoWork) {
  World w;
  w.pending = true;
  auto h = w.hooks(false);
  run_update_scheduler(w.state, 1000, h);
  EXPECT_EQ(w.installs, 0);
  EXPECT_EQ(w.state.loader_retry_at.load(), 0u) << "no work, no back-off";
}

TEST(UpdateScheduler, ARestartEndsTheTickBeforeTheInstall) {
  World w;
  w.marker = true;
  w.placing_ends_tick = true;
  auto h = w.hooks();
  run_update_scheduler(w.state, 1000, h);
  EXPECT_EQ(w.places, 1);
  EXPECT_EQ(w.installs, 0);
  // Though the restart ended the tick, the retry time is set, so the install waits until 1000 +
  // kInstallRetryMs.
  EXPECT_EQ(w.state.loader_retry_at.load(), 1000 + kInstallRetryMs);
}

TEST(UpdateScheduler, AnInstallHandedOverLandsWithTheLinesOfOneThatRanAtOnce) {
  // For success and failure alike, an install that lands later must leave the same log, marker and
  // retry time as one that ran at once.
  for (bool ok : {true, false}) {
    World at_once, later;
    for (World* w : {&at_once, &later}) {
      w->pending = true;
      w->install_ok = ok;
      w->thread_ends_at_once = true;
    }
    later.install_later = true;
    auto h = at_once.hooks();
    run_update_scheduler(at_once.state, 1000, h);
    auto h2 = later.hooks();
    run_update_scheduler(later.state, 1000, h2);
    EXPECT_EQ(later.installs, 1);
    EXPECT_TRUE(later.log.empty()) << "nothing is said before it lands";
    EXPECT_TRUE(later.pending);
    // A tick while it runs starts nothing (the retry time holds as well).
    run_update_scheduler(later.state, 2000, h2);
    EXPECT_EQ(later.installs, 1);
    ASSERT_TRUE(later.landing);
    // Lands with the same result and error text the at-once install reported.
    later.landing(ok, later.install_error);
    EXPECT_EQ(later.log, at_once.log) << ok;
    EXPECT_EQ(later.pending, at_once.pending) << ok;
    EXPECT_EQ(later.state.loader_retry_at.load(), at_once.state.loader_retry_at.load()) << ok;
  }
}

TEST(UpdateScheduler, AnInstallNotHandedOverIsTriedOnTheNextTick) {
  World w;
  w.pending = true;
  w.install_busy = true;
  w.thread_ends_at_once = true;
  auto h = w.hooks();
  run_update_scheduler(w.state, 1000, h);
  EXPECT_EQ(w.installs, 0);
  EXPECT_EQ(w.state.loader_retry_at.load(), 0u) << "no back-off for an install never started";
  w.install_busy = false;
  // With no back-off set, the very next tick hands the install over.
  run_update_scheduler(w.state, 2000, h);
  EXPECT_EQ(w.installs, 1);
  EXPECT_FALSE(w.pending);
}

}  // namespace
}  // namespace ks::tray
