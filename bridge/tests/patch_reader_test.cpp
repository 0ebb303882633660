// The patch reader over scripted desks: sources and head amps, card slots and the slot switch,
// ports, stereo pairs, names, the TCP lock, and answers that do not make sense.
#include "bridge/patch_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <memory>

#include "bridge/channel_model.h"
#include "bridge/control_ops.h"
#include "bridge/lifecycle.h"
#include "bridge/lv1_call.h"
#include "bridge/settings.h"
#include "bridge/status_block.h"
#include "bridge/tests/support/framework_fixture.h"
#include "bridge/timebase.h"
#include "bridge/value_writer.h"
#include "bridge/watcher_flags.h"
#include "os/tests/support/manual_clock.h"

namespace ks {
namespace {

// Counts how often the framework announces channel types; SetUp sets it back to 0 before each
// test.
std::atomic<int> g_notified{0};
void count_notify() { g_notified++; }

// A fake desk input with a head amp type, a link mode and a name; type 3 counts as a head amp, and
// types below 2 do not.
FakeInput with_type(int32_t type, uint32_t mode = 0, const char* name = "") {
  FakeInput in;
  in.headamp_type = type;
  in.mode = mode;
  in.name = name;
  return in;
}

class PatchReader : public FrameworkTest {
protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    // The manual clock starts at 1000, so a read stamps tick 1000.
    clock = std::make_unique<ManualClock>(1000, ManualClock::Mode::automatic);
    set_bridge_clock(clock.get());
    g_notified = 0;
    framework_hooks().notify_channel_types = count_notify;
    // Lets a read see commands the tray has posted; AWaitingCommandCutsTheReadShort depends on it.
    framework_hooks().control_op_waiting = control_op_waiting;
    // A watch count of 8 limits every read to channels 0 to 7.
    settings().watch.store(8);
  }
  // MOD outputs 1..n from LCL 1..n, each with a head amp.
  void plain_desk(int n, const char* slot = "MOD", const char* bank = "LCL") {
    // Channel i-1 ends up fed from input i of `bank` through output i of `slot`, so with the
    // defaults channel 0 reads LCL 1.
    for (int i = 1; i <= n; ++i) {
      desk().route(slot, uint32_t(i), bank, uint32_t(i));
      desk().set_input(bank, uint32_t(i), with_type(3));
    }
  }
  std::unique_ptr<ManualClock> clock;
};

// Input LCL 2 is type 1, so channel 1 has no head amp; the revalidate mask 0xFF has one bit for
// each of the 8 watched channels.
TEST_F(PatchReader, AFullReadFillsTheModel) {
  plain_desk(8);
  desk().set_input("LCL", 2, with_type(1));  // a type below 2: no head amp
  desk().set_range("LCL", 0, 60, 0.5);
  ASSERT_TRUE(patch_read_all());
  EXPECT_TRUE(patch_is_read());
  EXPECT_EQ(patch_read_tick(), 1000u);
  for (int ch = 0; ch < 8; ++ch) {
    ChannelRecord r = channel_record(ch);
    EXPECT_STREQ(r.bank, "LCL");
    EXPECT_EQ(r.input, uint32_t(ch + 1));
    EXPECT_EQ(r.has_head_amp, ch == 1 ? 0 : 1) << ch;
  }
  EXPECT_EQ(channel_record(8).input, 0u) << "channels past the watch count are not read";
  EXPECT_TRUE(host().logged("[patch] 8 channel(s) re-patched"));
  EXPECT_TRUE(host().logged("[ha] LCL: 1=3 2=1 3=3 4=3 5=3 6=3 7=3 8=3"));
  EXPECT_TRUE(
      host().logged("[range] LCL: 0.0 .. 60.0 dB, step 0.50 dB (from the node definition)"));
  EXPECT_TRUE(take(watcher_flags().reseed_wanted));
  EXPECT_TRUE(take(watcher_flags().names_wanted));
  EXPECT_EQ(mask_take(watcher_flags().revalidate_bits), 0xFFu);
  EXPECT_EQ(g_notified.load(), 1);

  // A second read with nothing changed logs no re-patch and does not notify again.
  host().clear();
  ASSERT_TRUE(patch_read_all());
  EXPECT_FALSE(host().logged("re-patched")) << "nothing changed";
  EXPECT_EQ(g_notified.load(), 1);
}

// MOD 3 now comes from A 12, the upper leg of a stereo pair.
TEST_F(PatchReader, APatchChangeRereadsOnlyTheChannelThatMoved) {
  plain_desk(8);
  ASSERT_TRUE(patch_read_all());
  mask_take(watcher_flags().revalidate_bits);
  take(watcher_flags().reseed_wanted);
  FakeInput upper = with_type(3, kStereoUpper);
  upper.gain = 4.0;
  desk().set_input("A", 12, upper);
  desk().route("MOD", 3, "A", 12);
  desk().clear_calls();
  host().clear();
  ASSERT_TRUE(patch_read_all());
  EXPECT_TRUE(host().logged("[patch] 1 channel(s) re-patched"));
  // Only channel 2 moved, so only bit 2 is set.
  EXPECT_EQ(mask_take(watcher_flags().revalidate_bits), 1u << 2);
  EXPECT_TRUE(take(watcher_flags().reseed_wanted));
  // All 8 sources are read again, but the mode and the parked gain are read only for the source
  // that changed.
  EXPECT_EQ(desk().calls_of("read_mode"), std::vector<std::string>{"read_mode A 12"});
  EXPECT_EQ(desk().calls_of("read_gain"), std::vector<std::string>{"read_gain A 12"})
      << "its parked gain";
  EXPECT_EQ(desk().calls_of("read_source").size(), 8u);
  ChannelRecord r = channel_record(2);
  EXPECT_STREQ(r.bank, "A");
  // The upper leg's head amp is its lower partner, A 11.
  EXPECT_EQ(r.head_amp_input, 11u);
  EXPECT_DOUBLE_EQ(r.parked_gain, 4.0);
}

// With the link down the read succeeds without asking the desk anything and leaves the patch
// unread.
TEST_F(PatchReader, LinkDownReadsNothing) {
  plain_desk(8);
  desk().set_link(false);
  EXPECT_TRUE(patch_read_all());
  EXPECT_FALSE(patch_is_read());
  EXPECT_TRUE(desk().calls().empty());
}

// Results: -1 means the source read failed and the record is unchanged, and 1 means channel 0 took
// A 3. An unanswered head amp type, or a driver with no type slot, still counts as a head amp.
TEST_F(PatchReader, ReadOneTable) {
  struct Row {
    const char* what;
    std::function<void()> arrange;
    int32_t result;
    bool head_amp;
  };
  const Row rows[] = {
      {"no answer", [this] { desk().fail("read_source"); }, -1, false},
      {"type 2", [this] { desk().set_input("A", 3, with_type(2)); }, 1, true},
      {"type 3", [this] { desk().set_input("A", 3, with_type(3)); }, 1, true},
      {"type 1", [this] { desk().set_input("A", 3, with_type(1)); }, 1, false},
      {"type unanswered", [this] { desk().fail("headamp_type"); }, 1, true},
      {"no type slot", [this] { desk().desc.headamp_type = nullptr; }, 1, true},
      {"not a preamp bank", [this] { desk().set_preamp_banks({"LCL"}); }, 1, false},
      {"beyond the stage box", [] { set_port_input_limit(port_index("A"), 2); }, 1, false},
      {"bank name that does not fit", [this] { desk().hostile_text(true); }, -1, false},
  };
  for (const Row& r : rows) {
    // Each row starts from a fresh framework, so an arrangement does not carry into the next row.
    reset_framework();
    use_host();
    desk().route("MOD", 1, "A", 3);
    desk().set_input("A", 3, with_type(3));
    r.arrange();
    EXPECT_EQ(patch_read_one(0), r.result) << r.what;
    EXPECT_EQ(channel_record(0).has_head_amp != 0, r.head_amp) << r.what;
    if (r.result < 0) {
      EXPECT_EQ(channel_record(0).input, 0u) << r.what << ": record unchanged";
    }
  }
  // Channel 64 is outside the model, so nothing is read and the result is 0.
  EXPECT_EQ(patch_read_one(64), 0);
}

TEST_F(PatchReader, ASourceBeyondItsBankHasNoHeadAmp) {
  // With a bank size of 8, input 9 lies outside its bank, so channel 0 gets no head amp even
  // though the input reports type 3.
  desk().desc.bank_size = [](const char*) -> uint32_t { return 8; };
  desk().route("MOD", 1, "LCL", 9);
  desk().set_input("LCL", 9, with_type(3));
  EXPECT_EQ(patch_read_one(0), 1);
  EXPECT_FALSE(channel_record(0).has_head_amp);
  EXPECT_TRUE(host().logged("[patch] LCL 9 is beyond the inputs of that bank"));
}

TEST_F(PatchReader, HeadAmpPresenceChangesOnTheSameSource) {
  desk().route("MOD", 1, "A", 3);
  desk().set_input("A", 3, with_type(3));
  ASSERT_EQ(patch_read_one(0), 1);
  mask_take(watcher_flags().revalidate_bits);
  desk().set_input("A", 3, with_type(2));
  // Moving from type 3 to type 2 keeps the head amp, so only the stored type changes and the
  // result is 0.
  EXPECT_EQ(patch_read_one(0), 0) << "a new type, the same presence";
  EXPECT_EQ(channel_record(0).head_amp_type, 2);
  desk().set_input("A", 3, with_type(0));
  EXPECT_EQ(patch_read_one(0), 1);
  EXPECT_TRUE(host().logged("[patch] A 3 head amp is now absent (desk reports type 0)"));
  // Losing the head amp sets bit 0 so that channel 0 is validated again.
  EXPECT_EQ(mask_take(watcher_flags().revalidate_bits), 1u);
  desk().fail("headamp_type");
  EXPECT_EQ(patch_read_one(0), 0) << "an unanswered type changes nothing";
  EXPECT_FALSE(channel_record(0).has_head_amp);
}

// The sources of channels 2, 3 and 4 fail, so the read stops after the third failure in a row: 5
// source reads in all, with channels 0 and 1 read.
TEST_F(PatchReader, ThreeFailuresInARowEndTheRead) {
  plain_desk(8);
  for (uint32_t n = 3; n <= 5; ++n) desk().fail_input("read_source", "MOD", n);
  ASSERT_TRUE(patch_read_all());
  EXPECT_EQ(desk().calls_of("read_source").size(), 5u);
  EXPECT_TRUE(patch_is_read()) << "two channels were read";
  EXPECT_EQ(channel_record(1).input, 2u);
  EXPECT_EQ(channel_record(5).input, 0u);
  EXPECT_TRUE(host().logged("[patch] 2 channel(s) re-patched"));
}

TEST_F(PatchReader, AWaitingCommandCutsTheReadShort) {
  plain_desk(8);
  auto block = std::make_unique<StatusBlock>();
  status_block_use_memory(block.get());
  // The tray posts a command while the third channel is being read.
  desk().on_call([&](const std::string& call) {
    // A sequence of 1 against a done sequence of 0 marks a command as waiting.
    if (call == "read_source MOD 3") block->ring.op[1].seq = 1;
  });
  // The read stops after channel 2 and returns false; the two channels it did read still mark the
  // patch as read.
  EXPECT_FALSE(patch_read_all());
  EXPECT_TRUE(patch_is_read());
  EXPECT_EQ(desk().calls_of("read_source").size(), 3u);
  // Once the done sequence matches, nothing waits and the next read covers all 8 channels.
  block->ring.op[1].done_seq = 1;  // served
  EXPECT_TRUE(patch_read_all());
  EXPECT_EQ(channel_record(7).input, 8u);
  status_block_use_memory(nullptr);
}

std::atomic<bool> g_release{false};
std::atomic<bool> g_stuck_alive{false};
// Blocks until released, so a shutdown with a 10 ms join cannot finish and `stopping` stays set.
void stuck_discovery() {
  g_stuck_alive = true;
  while (!g_release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  g_stuck_alive = false;
}

TEST_F(PatchReader, AStopEndsTheReadAtTheNextChannel) {
  plain_desk(8);
  // A stop that cannot finish leaves `stopping` set while the watcher is still reading.
  g_release = false;
  framework_hooks().discovery_thread = stuck_discovery;
  set_framework_join_ms(10);
  framework_start();
  desk().on_call([](const std::string& call) {
    // Stops the framework while channel 2's source is being read, so the read ends after that
    // channel.
    if (call == "read_source MOD 3") framework_shutdown();
  });
  patch_read_all();
  EXPECT_EQ(desk().calls_of("read_source").size(), 3u);
  // Taking the count here shows that the name and stereo reads after the stop make no desk calls.
  size_t modes = desk().calls_of("read_mode").size();
  patch_read_names();
  patch_read_stereo();
  EXPECT_TRUE(desk().calls_of("read_name").empty());
  EXPECT_EQ(desk().calls_of("read_mode").size(), modes);
  g_release = true;
  while (g_stuck_alive.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(PatchReader, TheCardIsFoundInCrdAndEveryChannelIsReadAnew) {
  plain_desk(8, "MOD");
  plain_desk(8, "CRD", "A");
  // MOD reports no card while CRD holds the WSG card, so the read moves to CRD, where every output
  // comes from bank A.
  desk().set_card_type("MOD", "none");
  desk().set_card_type("CRD", "WSG");
  ASSERT_TRUE(patch_read_all());
  EXPECT_TRUE(host().logged("[patch] card slots: MOD=none CRD=WSG"));
  EXPECT_TRUE(
      host().logged("[patch] the WSG card is in CRD - reading LV1's patch from CRD (was MOD)"));
  EXPECT_STREQ(settings().card.get(), "CRD");
  EXPECT_STREQ(channel_record(0).bank, "A");
  EXPECT_TRUE(host().logged("[patch] 8 channel(s) re-patched"));
  host().clear();
  patch_read_all();
  // Once the slot is known, later reads do not ask for card types again.
  EXPECT_FALSE(host().logged("card slots")) << "the slots are looked at once";
}

// The card is found in CRD only after MOD's patch was read: LV1 in 6 was fed from A 6. While its
// source is unknown the channel has no head amp, so LV1's moves reach no input at all (never the
// `bank` setting's LCL 6, nor the old A 6), until CRD's source of it has been read.
TEST_F(PatchReader, ASourceUnknownAfterTheCardMovedHasNoHeadAmp) {
  struct Row {
    const char* what;
    // When false, CRD's source read for output 6 fails.
    bool crd_answers_for_it;  // the new slot's read of LV1 in 6 answers
  };
  const Row rows[] = {
      {"LV1 moves while CRD is being read", true},
      {"CRD does not answer for that channel", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    reset_framework();
    use_host();
    settings().watch.store(8);
    plain_desk(8, "MOD");
    desk().route("MOD", 6, "A", 6);
    desk().set_input("A", 6, with_type(3));
    plain_desk(8, "CRD", "B");
    // With no card type answers the first read stays on MOD, and channel 5 keeps A 6.
    desk().fail("read_card_type");  // the first reads do not say where the card is
    ASSERT_TRUE(patch_read_all());
    ASSERT_STREQ(settings().card.get(), "MOD");
    ASSERT_STREQ(channel_record(5).bank, "A");
    // A chosen desk and finished seeding let LV1's gain and phantom moves reach the desk.
    set_desk_chosen(true);
    watcher_flags().seeding_done.store(1);
    desk().fail("read_card_type", false);
    desk().set_card_type("MOD", "none");
    desk().set_card_type("CRD", "WSG");
    if (!row.crd_answers_for_it) desk().fail_input("read_source", "CRD", 6);

    bool preamp_mid_read = true;
    bool moved = false;
    // While CRD's source for channel 1 is being read, this simulates LV1 moving channel 5 once, at
    // the moment its old source is no longer valid and its new one is not read yet.
    desk().on_call([&](const std::string& call) {
      if (moved || call != "read_source CRD 2") return;
      moved = true;
      preamp_mid_read = module_has_preamp(5);
      Lv1Call lv1;
      bridge_set_gain(5, 30.0);
      bridge_set_phantom(5, true);
    });
    desk().clear_calls();
    patch_read_all();
    desk().on_call(nullptr);
    ASSERT_TRUE(moved);
    EXPECT_STREQ(settings().card.get(), "CRD");
    // Channel 5 must offer no head amp during the switch, and no send_ call may reach any input.
    EXPECT_FALSE(preamp_mid_read) << "a channel whose source is unknown offered a head amp";
    EXPECT_TRUE(desk().calls_of("send_").empty()) << "LV1's move reached an input nobody patched";

    // After the read: a channel read anew drives its new source; one CRD did not answer for
    // stays without a head amp until it does.
    desk().clear_calls();
    {
      Lv1Call lv1;
      bridge_set_gain(5, 31.0);
    }
    if (row.crd_answers_for_it) {
      EXPECT_TRUE(module_has_preamp(5));
      // CRD output 6 comes from B 6, so the new gain goes there.
      EXPECT_EQ(desk().calls_of("send_gain"), std::vector<std::string>{"send_gain B 6 31.00"});
    } else {
      EXPECT_FALSE(module_has_preamp(5));
      EXPECT_TRUE(desk().calls_of("send_").empty());
      // With no answer from CRD, the bank is left empty and sends stay off.
      EXPECT_STREQ(channel_record(5).bank, "");
    }
  }
}

TEST_F(PatchReader, CardLookEdgeCases) {
  plain_desk(8);
  // Both slots report a card: nothing moves.
  desk().set_card_type("MOD", "WSG");
  desk().set_card_type("CRD", "X-WSG");
  patch_read_all();
  EXPECT_STREQ(settings().card.get(), "MOD");
  EXPECT_FALSE(host().logged("the WSG card is in"));

  // No slot answers: asked again at each read, without a line.
  reset_framework();
  use_host();
  plain_desk(8);
  desk().fail("read_card_type");
  patch_read_all();
  patch_read_all();
  // Both slots are asked on each of the two reads: 2 x 2 = 4 calls, and no log line.
  EXPECT_EQ(desk().calls_of("read_card_type").size(), 4u);
  EXPECT_FALSE(host().logged("card slots"));

  // A card text without its NUL is cut to the buffer.
  reset_framework();
  use_host();
  desk().set_card_type("MOD", "WSG");
  desk().set_card_type("CRD", "WSG");
  desk().hostile_text(true);
  patch_read_cards();
  // Without a terminating NUL, each card text is cut to 15 characters.
  EXPECT_TRUE(host().logged("[patch] card slots: MOD=XXXXXXXXXXXXXXX CRD=XXXXXXXXXXXXXXX"));
}

TEST_F(PatchReader, OneSwitchToTheSlotThatHasTheRouting) {
  // All MOD outputs are OFF and the driver has no card type slot, so routing decides: CRD has 6
  // routed outputs.
  for (uint32_t n = 1; n <= 8; ++n) desk().route("MOD", n, "OFF", 0);
  plain_desk(6, "CRD", "B");
  desk().desc.read_card_type = nullptr;
  ASSERT_TRUE(patch_read_all());
  EXPECT_TRUE(host().logged(
      "[patch] card MOD has no routed outputs; card CRD has 6 - reading LV1's patch from CRD"));
  EXPECT_STREQ(settings().card.get(), "CRD");
  EXPECT_STREQ(channel_record(0).bank, "B");
  // Routing lost later: never switches again.
  for (uint32_t n = 1; n <= 8; ++n) desk().route("CRD", n, "OFF", 0);
  plain_desk(8, "MOD", "C");
  host().clear();
  patch_read_all();
  EXPECT_STREQ(settings().card.get(), "CRD");
  EXPECT_FALSE(host().logged("reading LV1's patch from"));
}

TEST_F(PatchReader, NoSwitchOnceTheCardSlotIsKnownOrWhenNoSlotQualifies) {
  // No slot has routed outputs, so there is nothing to switch to; this is logged.
  for (uint32_t n = 1; n <= 8; ++n) desk().route("MOD", n, "OFF", 0);
  patch_read_all();
  EXPECT_TRUE(
      host().logged("[patch] card MOD has no routed outputs, and no other card slot does either"));

  reset_framework();
  use_host();
  for (uint32_t n = 1; n <= 8; ++n) desk().route("MOD", n, "OFF", 0);
  plain_desk(6, "CRD", "B");
  // The card types place the card in MOD, so empty routing in MOD does not trigger the routing
  // switch.
  desk().set_card_type("MOD", "WSG");
  desk().set_card_type("CRD", "");
  patch_read_all();
  EXPECT_STREQ(settings().card.get(), "MOD");
  EXPECT_FALSE(host().logged("no routed outputs"));
}

TEST_F(PatchReader, PortsAndStageBoxLimits) {
  // A's box has 16 preamp inputs, so A 20 lies beyond it; B's limit of 0xFFFFFFFF reads back as
  // -1.
  desk().set_port("A", "SD16", 1, 16);
  desk().set_port("B", "", 0, 0xFFFFFFFFu);
  desk().route("MOD", 1, "A", 20);
  desk().set_input("A", 20, with_type(3));
  patch_read_all();
  EXPECT_TRUE(host().logged("[ports] A: SD16, HA remote on, known box"));
  EXPECT_TRUE(host().logged("[ports] A: 16 preamp input(s) on that box"));
  EXPECT_TRUE(host().logged("[ports] B: (nothing connected), HA remote OFF"));
  // C and SC were never set up, so their answers are missing.
  EXPECT_TRUE(host().logged("[ports] C: (no answer), HA remote ?"));
  EXPECT_TRUE(host().logged("[ports] SC: (no answer)"));
  EXPECT_EQ(port_input_limit(port_index("A")), 16);
  EXPECT_EQ(port_input_limit(port_index("B")), -1);
  EXPECT_FALSE(channel_record(0).has_head_amp) << "A 20 behind a box of 16";
}

// With every optional driver slot absent, nothing is logged for ports, cards or the lock, limits
// stay -1, and head amps are still found.
TEST_F(PatchReader, ADriverWithoutCardPortAndLockSlots) {
  desk().desc.read_card_type = nullptr;
  desk().desc.read_port_devices = nullptr;
  desk().desc.read_port_remote = nullptr;
  desk().desc.stagebox_channels = nullptr;
  desk().desc.read_tcplock = nullptr;
  desk().desc.bank_size = nullptr;
  plain_desk(8);
  ASSERT_TRUE(patch_read_all());
  EXPECT_FALSE(host().logged("[ports]"));
  EXPECT_FALSE(host().logged("card slots"));
  EXPECT_FALSE(host().logged("TCP lock"));
  for (int p = 0; p < 4; ++p) EXPECT_EQ(port_input_limit(p), -1);
  EXPECT_TRUE(channel_record(7).has_head_amp);
}

TEST_F(PatchReader, TcpLockIsReportedOnlyWhenItChanges) {
  plain_desk(2);
  patch_read_all();
  EXPECT_FALSE(host().logged("TCP lock"));
  desk().set_tcplock(true);
  patch_read_all();
  patch_read_all();
  // Two reads with the lock on give only one log line.
  EXPECT_EQ(host().lines_with("refuse changes from the network (TCP lock)").size(), 1u);
  EXPECT_TRUE(tcp_lock.load());
  desk().set_tcplock(false);
  patch_read_all();
  EXPECT_TRUE(
      host().logged("[patch] the desk accepts changes from the network again (TCP lock off)"));
}

// LCL 5 and 6 form a stereo pair; channel 1 reads the upper leg, so its head amp is LCL 5 and its
// own gain, 7.5, is parked.
TEST_F(PatchReader, StereoUpperLegUsesThePartnersHeadAmpAndParksItsOwnGain) {
  desk().route("MOD", 1, "LCL", 5);
  desk().route("MOD", 2, "LCL", 6);
  desk().set_input("LCL", 5, with_type(3, kStereoLower));
  FakeInput upper = with_type(3, kStereoUpper);
  upper.gain = 7.5;
  desk().set_input("LCL", 6, upper);
  settings().watch.store(2);
  ASSERT_TRUE(patch_read_all());
  ChannelRecord r = channel_record(1);
  EXPECT_EQ(r.link_mode, kStereoUpper);
  EXPECT_EQ(r.head_amp_input, 5u);
  EXPECT_TRUE(r.parked_valid);
  EXPECT_DOUBLE_EQ(r.parked_gain, 7.5);
  EXPECT_TRUE(host().logged("[patch] LCL 6 is a stereo partner - head amp is LCL 5"));
  EXPECT_EQ(channel_gain_input(1), 5u);
  EXPECT_EQ(desk().calls_of("read_gain LCL 6").size(), 1u);
  // The same pair found again: the parked gain is not read again.
  patch_read_stereo();
  EXPECT_EQ(desk().calls_of("read_gain LCL 6").size(), 1u);
  // Unlinked at the desk: found by the stereo check.
  desk().set_input("LCL", 5, with_type(3));
  desk().set_input("LCL", 6, with_type(3));
  patch_read_stereo();
  EXPECT_TRUE(host().logged("[patch] 2 channel(s) changed stereo linking"));
  EXPECT_EQ(channel_record(1).head_amp_input, 6u);
  EXPECT_FALSE(channel_record(1).parked_valid);
}

TEST_F(PatchReader, ModeAnswersThatDoNotFitOrDoNotCome) {
  desk().route("MOD", 1, "LCL", 5);
  // An upper stereo leg must sit on an even input, so mode 2 on LCL 5 is read as mono.
  desk().set_input("LCL", 5, with_type(3, kStereoUpper));  // an upper leg on an odd input
  settings().watch.store(1);
  patch_read_all();
  EXPECT_EQ(channel_record(0).link_mode, kMono);
  EXPECT_EQ(channel_record(0).head_amp_input, 5u);
  EXPECT_TRUE(host().logged(
      "[patch] LCL 5: the desk reports mode 2, which does not fit that input - read as mono"));

  reset_framework();
  use_host();
  set_bridge_clock(clock.get());
  settings().watch.store(4);
  plain_desk(4);
  // All mode reads fail; channel 0 falls back to mono, and since its source is new a stereo check
  // is asked for.
  desk().fail("read_mode");
  patch_read_all();
  EXPECT_EQ(channel_record(0).link_mode, kMono);
  EXPECT_TRUE(take(watcher_flags().stereo_wanted))
      << "a failed mode read on a new source asks for a stereo check";
  // Three failed mode reads in a row leave every record as it was.
  ChannelRecord before = channel_record(0);
  before.link_mode = kStereoLower;
  channel_store(0, before);
  // The stereo check stops after 3 failed reads, so there are 4 + 3 mode reads and the stored
  // kStereoLower is left as it was.
  patch_read_stereo();
  EXPECT_EQ(channel_record(0).link_mode, kStereoLower);
  EXPECT_EQ(desk().calls_of("read_mode").size(), 4u + 3u);
}

TEST_F(PatchReader, ModeOfOneChannel) {
  plain_desk(2);
  patch_read_all();
  // A mid-side upper leg on LCL 2 takes its head amp from LCL 1.
  desk().set_input("LCL", 2, with_type(3, kMidSideUpper));
  patch_read_mode_one(1);
  EXPECT_EQ(channel_record(1).link_mode, kMidSideUpper);
  EXPECT_EQ(channel_record(1).head_amp_input, 1u);
  // Channels 64 and -1 are ignored, and with the link down no call is made.
  patch_read_mode_one(64);
  patch_read_mode_one(-1);
  desk().set_link(false);
  desk().clear_calls();
  patch_read_mode_one(1);
  EXPECT_TRUE(desk().calls().empty());
}

TEST_F(PatchReader, NamesArePublishedWholeOrNotAtAll) {
  plain_desk(4);
  desk().set_input("LCL", 1, with_type(3, 0, "Kick"));
  desk().set_input("LCL", 3, with_type(3, 0, "Snare"));
  patch_read_all();
  patch_read_names();
  EXPECT_STREQ(channel_name(0), "Kick");
  EXPECT_STREQ(channel_name(1), "");
  EXPECT_STREQ(channel_name(2), "Snare");
  // The count is taken over the 8 watched channels, even though only 4 are routed.
  EXPECT_TRUE(host().logged("[names] 2 of 8 channel(s) labelled"));

  host().clear();
  desk().fail("read_name");
  // Reading stops after 3 failures, so 4 + 3 name reads in all, and the names already published
  // are kept.
  patch_read_names();
  EXPECT_STREQ(channel_name(0), "Kick") << "nothing published";
  EXPECT_FALSE(host().logged("[names]"));
  EXPECT_EQ(desk().calls_of("read_name").size(), 4u + 3u);

  desk().fail("read_name", false);
  desk().hostile_text(true);
  patch_read_names();
  // A name without a terminating NUL is cut to 19 characters.
  EXPECT_EQ(std::strlen(channel_name(0)), 19u);
}

TEST_F(PatchReader, TheHeadAmpSummaryStaysWithinItsLine) {
  settings().watch.store(64);
  for (uint32_t n = 1; n <= 64; ++n) {
    // Input numbers above a million and type INT32_MIN give the longest entries, which tests how
    // the summary is bounded.
    desk().route("MOD", n, "LCL", 1000000 + n);
    desk().set_input("LCL", 1000000 + n, with_type(INT32_MIN));
  }
  patch_read_all();
  auto lines = host().lines_with("[ha] LCL:");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LT(lines[0].size(), 480u);
  EXPECT_GE(lines[0].size(), 440u);
  // The first entry begins right after the 9 characters of "[ha] LCL:".
  EXPECT_EQ(lines[0].find(" 1000001=-2147483648"), 9u);
  // Runs of another bank start a line of their own.
  reset_framework();
  use_host();
  settings().watch.store(3);
  // The banks alternate LCL, A, LCL, so the summary has three lines and the second LCL run starts
  // a line of its own.
  desk().route("MOD", 1, "LCL", 1);
  desk().route("MOD", 2, "A", 1);
  desk().route("MOD", 3, "LCL", 2);
  patch_read_all();
  EXPECT_EQ(host().lines_with("[ha] "),
            (std::vector<std::string>{"[ha] LCL: 1=3", "[ha] A: 1=3", "[ha] LCL: 2=3"}));
}

}  // namespace
}  // namespace ks
