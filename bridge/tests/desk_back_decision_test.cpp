// The decision that settles LV1's values the desk has not taken when the link comes back, after a
// short drop (under 6 s) and after a long one: with resync=desk the desk gets none of them and
// LV1 ends showing the desk's values; with resync=lv1 the desk ends on LV1's latest value, sent
// once per channel and kind, and 48 V never reaches an input protected meanwhile. A session load
// while the console at the address is being checked is applied once it has passed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bridge/config.h"
#include "bridge/lv1_call.h"
#include "bridge/session_recall.h"
#include "bridge/settings.h"
#include "bridge/tests/support/watcher_fixture.h"
#include "bridge/value_writer.h"

namespace ks {
namespace {

// What LV1 did with LCL 1 (channel 0) around the drop; the desk holds 0.0 dB with 48 V off,
// and the engineer sets 12.0 dB at the desk while the link is down.
enum Lv1Moves : unsigned {
  kGainDeferredBefore = 1,  // 30 dB, while the desk's socket was full, just before the drop
  kGainRefusedDuring = 2,   // 35 dB while the link was down
  k48VWithdrawnDuring = 4,  // 48 V on deferred before the drop, off again while it was down
  k48VProtectedDuring = 8,  // 48 V on deferred before the drop; the input protected meanwhile
};

struct DropCase {
  const char* name;
  unsigned moves;
  bool long_drop;  // 6.5 s: the desk counts as back; else 1 s
};

constexpr double kDeskGain = 12.0;

class DeskBackDecision : public WatcherTest {
protected:
  // LV1's moves go through the module as the loader passes them, its cache first.
  WriteOutcome lv1_gain(int ch, double db) {
    host().gain_object.gain[ch] = db;
    Lv1Call lv1;
    return bridge_set_gain(ch, db);
  }
  WriteOutcome lv1_phantom(int ch, bool on) {
    host().gain_object.phantom[ch] = on;
    Lv1Call lv1;
    return bridge_set_phantom(ch, on);
  }

  // Seeded (LV1 shows the desk's values), LV1's moves around a drop of the case's length, then
  // the link back and a second of passes.
  void drop_and_return(const DropCase& c, bool lv1_wins) {
    settings().resync_lv1.store(lv1_wins);
    seed_all();
    for (int ch = 0; ch < 8; ++ch) {
      host().gain_object.gain[ch] = desk().input("LCL", uint32_t(ch + 1)).gain;
      host().gain_object.phantom[ch] = 0;
    }
    if (c.moves & kGainDeferredBefore) {
      desk().fail("send_gain");
      ASSERT_EQ(lv1_gain(0, 30.0), WriteOutcome::deferred);
    }
    if (c.moves & (k48VWithdrawnDuring | k48VProtectedDuring)) {
      desk().fail("send_phantom");
      ASSERT_EQ(lv1_phantom(0, true), WriteOutcome::deferred);
    }
    desk().set_link(false);
    pass();
    desk().fail("send_gain", false);  // the desk takes writes again once it answers
    desk().fail("send_phantom", false);
    if (c.moves & kGainRefusedDuring) {
      ASSERT_EQ(lv1_gain(0, 35.0), WriteOutcome::link_down);
    }
    if (c.moves & k48VWithdrawnDuring) {
      ASSERT_EQ(lv1_phantom(0, false), WriteOutcome::link_down);
    }
    if (c.moves & k48VProtectedDuring) {
      ASSERT_TRUE(protect_list_set("LCL", 1, true));
    }
    desk().set_input("LCL", 1, FakeInput{kDeskGain});
    run_for(c.long_drop ? 6500 : 1000);
    desk().clear_calls();
    host().clear();
    desk().set_link(true);
    run_for(1000);
  }

  // The value LV1 shows for channel 0: the last one reported to it, else its own.
  double lv1_gain_shown() {
    const std::vector<FakeReport> r = gain_reports(0);
    return r.empty() ? host().gain_object.gain[0] : r.back().db;
  }
  bool lv1_phantom_shown() {
    const std::vector<FakeReport> r = phantom_reports(0);
    return r.empty() ? host().gain_object.phantom[0] != 0 : r.back().on != 0;
  }
};

std::string row_name(const ::testing::TestParamInfo<DropCase>& info) {
  return "case" + std::to_string(info.index);
}

// ---- (a) resync=desk ----

class ResyncDesk : public DeskBackDecision, public ::testing::WithParamInterface<DropCase> {};

TEST_P(ResyncDesk, TheDeskGetsNoneOfLv1sValuesAndLv1EndsShowingTheDesks) {
  const DropCase& c = GetParam();
  drop_and_return(c, false);
  EXPECT_EQ(desk().calls_of("send_"), std::vector<std::string>{}) << c.name;
  EXPECT_EQ(desk().input("LCL", 1).gain, kDeskGain) << c.name;
  EXPECT_FALSE(desk().input("LCL", 1).phantom) << c.name;
  EXPECT_EQ(lv1_gain_shown(), kDeskGain) << c.name;
  EXPECT_FALSE(lv1_phantom_shown()) << c.name;
  // Nothing owed is left to go out later.
  run_for(1000);
  EXPECT_TRUE(desk().calls_of("send_").empty()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Watcher, ResyncDesk,
    ::testing::Values(DropCase{"deferred before a short drop", kGainDeferredBefore, false},
                      DropCase{"refused during a short drop", kGainRefusedDuring, false},
                      DropCase{"both, short drop", kGainDeferredBefore | kGainRefusedDuring, false},
                      DropCase{"48 V withdrawn during a short drop", k48VWithdrawnDuring, false},
                      DropCase{"deferred before a long drop", kGainDeferredBefore, true},
                      DropCase{"refused during a long drop", kGainRefusedDuring, true},
                      DropCase{"both, long drop", kGainDeferredBefore | kGainRefusedDuring, true},
                      DropCase{"48 V withdrawn during a long drop", k48VWithdrawnDuring, true}),
    row_name);

// ---- (b) resync=lv1 ----

class ResyncLv1 : public DeskBackDecision, public ::testing::WithParamInterface<DropCase> {};

TEST_P(ResyncLv1, TheDeskEndsOnLv1sLatestValueSentOnce) {
  const DropCase& c = GetParam();
  drop_and_return(c, true);
  const bool gain_moved = c.moves & (kGainDeferredBefore | kGainRefusedDuring);
  const double lv1_latest = (c.moves & kGainRefusedDuring) ? 35.0 : 30.0;
  if (gain_moved) {
    EXPECT_EQ(desk().input("LCL", 1).gain, lv1_latest) << c.name;
    for (const FakeReport& r : gain_reports(0))
      EXPECT_EQ(r.db, lv1_latest) << c.name << ": LV1's knob was pulled back";
  }
  EXPECT_EQ(desk().input("LCL", 1).gain, lv1_gain_shown()) << c.name << ": LV1 and the desk differ";
  EXPECT_FALSE(desk().input("LCL", 1).phantom) << c.name;
  EXPECT_TRUE(desk().calls_of("send_phantom LCL 1 1").empty()) << c.name;
  if (c.moves & k48VWithdrawnDuring) {
    EXPECT_FALSE(lv1_phantom_shown()) << c.name;
  }

  // One send per channel and kind, short drop or long: the desk may have lost what its socket
  // held when the link went, so every channel's latest value goes out once; a protected input's
  // 48 V not at all.
  for (int n = 1; n <= 8; ++n) {
    const bool refused_48v = n == 1 && (c.moves & k48VProtectedDuring);
    char g[32], p[32];
    std::snprintf(g, sizeof g, "send_gain LCL %d ", n);
    std::snprintf(p, sizeof p, "send_phantom LCL %d ", n);
    EXPECT_EQ(desk().calls_of(g).size(), 1u) << c.name << " " << g;
    EXPECT_EQ(desk().calls_of(p).size(), refused_48v ? 0u : 1u) << c.name << " " << p;
  }
  run_for(1000);
  EXPECT_EQ(desk().calls_of("send_gain LCL 1 ").size(), 1u) << c.name << ": sent again later";
  EXPECT_TRUE(desk().calls_of("send_phantom LCL 1 1").empty()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Watcher, ResyncLv1,
    ::testing::Values(
        DropCase{"deferred before a short drop", kGainDeferredBefore, false},
        DropCase{"refused during a short drop", kGainRefusedDuring, false},
        DropCase{"both, short drop", kGainDeferredBefore | kGainRefusedDuring, false},
        DropCase{"48 V withdrawn during a short drop", k48VWithdrawnDuring, false},
        DropCase{"48 V deferred, input protected during a short drop", k48VProtectedDuring, false},
        DropCase{"deferred before a long drop", kGainDeferredBefore, true},
        DropCase{"refused during a long drop", kGainRefusedDuring, true},
        DropCase{"both, long drop", kGainDeferredBefore | kGainRefusedDuring, true},
        DropCase{"48 V withdrawn during a long drop", k48VWithdrawnDuring, true},
        DropCase{"48 V deferred, input protected during a long drop", k48VProtectedDuring, true}),
    row_name);

// ---- (d) a session load while the console at the address is being checked ----

struct RecallCase {
  const char* name;
  bool lv1_wins;
  bool long_drop;
};

class RecallDuringTheIdentityCheck : public DeskBackDecision,
                                     public ::testing::WithParamInterface<RecallCase> {};

TEST_P(RecallDuringTheIdentityCheck, IsAppliedOnceTheCheckHasPassed) {
  const RecallCase& c = GetParam();
  settings().resync_lv1.store(c.lv1_wins);
  seed_all();
  double gain[64] = {};
  std::uint32_t phantom[64] = {}, preamp[64] = {};
  for (int ch = 0; ch < 8; ++ch) {
    gain[ch] = 20.0 + ch;
    preamp[ch] = 1;
  }
  phantom[1] = 1;
  desk().set_link(false);
  pass();
  run_for(c.long_drop ? 6500 : 1000);
  desk().set_link(true);
  // LV1 opens the session while the module asks who answers at the desk's address.
  bool loaded = false;
  desk().on_call([&](const std::string& call) {
    if (loaded || call != "discover 127.0.0.1") return;
    loaded = true;
    ASSERT_TRUE(identity_check_pending());
    std::thread lv1([&] {
      Lv1Call session(Lv1Values::module);
      session_recall(gain, phantom, preamp);
    });
    lv1.join();
  });
  host().clear();
  desk().clear_calls();
  run_for(1000);
  desk().on_call(nullptr);
  ASSERT_TRUE(loaded) << c.name;
  EXPECT_TRUE(host().logged(
      "[recall] LV1 opened a session with Kestrune preamp values - held until the console answers"))
      << c.name;
  EXPECT_FALSE(host().logged("checking which console answers after the reconnect - not sent"))
      << c.name << ": a recalled value was written while the console was being checked";
  EXPECT_EQ(host()
                .lines_with("[recall] session preamp values applied to the console: 8 channel(s)")
                .size(),
            1u)
      << c.name;
  for (int n = 1; n <= 8; ++n) {
    EXPECT_EQ(desk().input("LCL", uint32_t(n)).gain, 20.0 + (n - 1)) << c.name << " LCL " << n;
    EXPECT_EQ(desk().input("LCL", uint32_t(n)).phantom, n == 2) << c.name << " LCL " << n;
  }
  EXPECT_FALSE(session_values_pending()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Watcher, RecallDuringTheIdentityCheck,
                         ::testing::Values(RecallCase{"resync=desk, short drop", false, false},
                                           RecallCase{"resync=lv1, short drop", true, false},
                                           RecallCase{"resync=desk, long drop", false, true},
                                           RecallCase{"resync=lv1, long drop", true, true}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace ks
