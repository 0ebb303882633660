// Dashboard commands served from the ring: each operation's done, refused and not-answering
// paths, hostile records, and the order in which an answer becomes visible.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include "bridge/channel_model.h"
#include "bridge/config.h"
#include "bridge/control_ops.h"
#include "bridge/lifecycle.h"
#include "bridge/lv1_call.h"
#include "bridge/patch_reader.h"
#include "bridge/value_writer.h"
#include "bridge/settings.h"
#include "bridge/tests/support/watcher_fixture.h"
#include "bridge/watcher_flags.h"

namespace ks {
namespace {

// Snapshot of a ring record's answer fields. In these tests result 1 means done, 2 means refused
// with a reason in reply, and 3 means the desk is not answering.
struct Answer {
  std::uint32_t result;
  std::string reply;
  std::uint32_t done_seq;
};

// Plays the dashboard's side of the ring. It writes records into block's ring, lets run_control_op
// serve them, and reads the answer fields back. Seqs come from next_seq, which tests may set to
// jump backward or forward.
class ControlOps : public WatcherTest {
protected:
  // Starts at 1 so a served record's done_seq is never 0, the value a record that was never served
  // keeps.
  std::uint32_t next_seq = 1;

  // Fills the ring slot for the next seq and returns that seq. Every field goes in before seq, and
  // seq is stored last through shm_store, so the record is complete by the time its seq shows.
  std::uint32_t post(std::uint32_t op, std::int32_t channel, std::uint32_t arg = 0,
                     double value = 0.0, const char* group = "", std::uint32_t arg2 = 0) {
    std::uint32_t seq = next_seq++;
    // command_slot maps a seq to its slot, so a later seq can land on an earlier record's slot and
    // overwrite it.
    ControlOp& r = block->ring.op[command_slot(seq)];
    // Clears any result, reply and done_seq left by an earlier record in this slot, so answer()
    // cannot report a stale answer as this one's.
    std::memset(&r, 0, sizeof r);
    r.op = op;
    r.channel = channel;
    r.arg = arg;
    r.arg2 = arg2;
    r.value = value;
    // strncpy zero-pads a short group. A group as long as the field is left without a NUL, which
    // one hostile-record case builds by hand.
    std::strncpy(r.group, group, sizeof r.group);
    shm_store(r.seq, seq);
    return seq;
  }
  Answer answer(std::uint32_t seq) {
    const ControlOp& r = block->ring.op[command_slot(seq)];
    // strnlen caps the copy at the field size, so a reply with no NUL is still read within the
    // record.
    return {r.result, std::string(r.reply, strnlen(r.reply, sizeof r.reply)), r.done_seq};
  }
  // Posts one record and runs exactly one serving pass. Done, refused and not-answering all count
  // as served, so done_seq must equal the seq in every case.
  Answer serve(std::uint32_t op, std::int32_t channel, std::uint32_t arg = 0, double value = 0.0,
               const char* group = "", std::uint32_t arg2 = 0) {
    std::uint32_t seq = post(op, channel, arg, value, group, arg2);
    run_control_op();
    Answer a = answer(seq);
    EXPECT_EQ(a.done_seq, seq);
    return a;
  }
  void SetUp() override {
    WatcherTest::SetUp();
    // Seeds every channel, so each op starts with LV1 and the status block holding the desk's
    // values.
    seed_all();
  }
};

// Op codes as the ring carries them. Tests also use 4, 5 and 9 as bare numbers.
constexpr std::uint32_t kStereoLink = 1, kReroute = 5, kSetGain = 6, kSetPhantom = 7,
                        kSetProtect = 8, kVerify = 10;

// Channel 2 is LV1 in 3 on LCL 3. The limit is checked with a small tolerance: 45.005 is taken,
// 45.02 is refused, and the reply prints it with one decimal as "45.0".
TEST_F(ControlOps, SetGainPaths) {
  struct Row {
    const char* what;
    std::function<void()> arrange;
    std::int32_t channel;
    double value;
    std::uint32_t result;
    const char* reply;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Row rows[] = {
      {"done", nullptr, 2, 12.0, 1, ""},
      {"inside the range by 0.005", nullptr, 2, 45.005, 1, ""},
      {"outside by 0.02", nullptr, 2, 45.02, 2, "45.0 dB is outside this input's range"},
      {"below the minimum", nullptr, 2, -1.0, 2, "-1.0 dB is outside this input's range"},
      {"not a number", nullptr, 2, nan, 2, "that gain is not a number"},
      {"infinite", nullptr, 2, std::numeric_limits<double>::infinity(), 2,
       "that gain is not a number"},
      {"negative channel", nullptr, -1, 3.0, 2, "that channel is out of range"},
      {"channel above 63", nullptr, 64, 3.0, 2, "that channel is out of range"},
      {"channel beyond the watch count", nullptr, 8, 3.0, 2, "that channel is out of range"},
      {"no head amp", [this] { patch(2, "LCL", 3, false); }, 2, 3.0, 2,
       "this input has no head amp"},
      {"link down", [this] { desk().set_link(false); }, 2, 3.0, 3, "the desk is not answering"},
      {"patch unread", [] { channel_model_reset(); }, 2, 3.0, 2, "the patch has not been read yet"},
      {"the desk could not be sent the gain", [this] { desk().fail("send_gain"); }, 2, 3.0, 2,
       "the desk did not take the gain"},
  };
  // TearDown and SetUp before each row undo the previous row's arrange step (cleared patch,
  // dropped link, failing send), so each row starts from a freshly seeded fixture.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TearDown();
    SetUp();
    if (row.arrange) row.arrange();
    Answer a = serve(kSetGain, row.channel, 0, row.value);
    EXPECT_EQ(a.result, row.result);
    EXPECT_EQ(a.reply, row.reply);
    if (row.result == 1) {
      EXPECT_EQ(sends("send_gain LCL 3").size(), 1u);
    } else if (row.reply != std::string("the desk did not take the gain")) {
      EXPECT_TRUE(sends("send_gain").empty());
    }
  }
}

// The reply holds 1e300 written out, which would need about 301 digits. It must be cut to fit
// below kReplyBytes, and rfind at position 0 checks that it still begins with the digits.
TEST_F(ControlOps, HugeValueGivesABoundedReply) {
  Answer a = serve(kSetGain, 2, 0, 1e300);
  EXPECT_EQ(a.result, 2u);
  EXPECT_LT(a.reply.size(), kReplyBytes);
  EXPECT_EQ(a.reply.rfind("1000000", 0), 0u);
}

// Channels 2 to 6 map to LCL 3 to 7. A done 48V needs the read-back to agree. A read-back that
// fails after the send is refused, not done.
TEST_F(ControlOps, SetPhantomPaths) {
  Answer on = serve(kSetPhantom, 2, kPhantomArgOn);
  EXPECT_EQ(on.result, 1u);
  EXPECT_TRUE(host().logged("[ctl] 48V ch=2 -> ON (from the dashboard, confirmed by read-back)"));
  EXPECT_TRUE(desk().input("LCL", 3).phantom);

  Answer off = serve(kSetPhantom, 2, 0);
  EXPECT_EQ(off.result, 1u);
  EXPECT_FALSE(desk().input("LCL", 3).phantom);

  ASSERT_TRUE(protect_list_set("LCL", 4, true));
  Answer prot = serve(kSetPhantom, 3, kPhantomArgOn);
  EXPECT_EQ(prot.result, 2u);
  EXPECT_EQ(prot.reply, "LCL 4 is on the 48V protect list - 48V is never switched on here");
  EXPECT_TRUE(sends("send_phantom LCL 4").empty());

  desk().fail_input("read_phantom", "LCL", 5);
  Answer silent = serve(kSetPhantom, 4, kPhantomArgOn);
  EXPECT_EQ(silent.result, 2u);
  EXPECT_EQ(silent.reply, "48V was sent to LCL 5 but the desk did not answer");

  desk().fail_input("send_phantom", "LCL", 6);
  Answer refused = serve(kSetPhantom, 5, kPhantomArgOn);
  EXPECT_EQ(refused.result, 2u);
  EXPECT_EQ(refused.reply, "the desk did not take 48V on at LCL 6");

  Answer range = serve(kSetPhantom, -3, kPhantomArgOn);
  EXPECT_EQ(range.result, 2u);
  EXPECT_EQ(range.reply, "that channel is out of range");

  // With no read_phantom, 48V on is still answered done, and the log says it could not be
  // confirmed.
  desk().desc.read_phantom = nullptr;
  Answer blind = serve(kSetPhantom, 6, kPhantomArgOn);
  EXPECT_EQ(blind.result, 1u);
  EXPECT_TRUE(
      host().logged("[48V] ch=6 -> ON: sent, but this desk cannot read it back to confirm"));

  desk().set_link(false);
  EXPECT_EQ(serve(kSetPhantom, 2, kPhantomArgOn).result, 3u);
}

// A dashboard write that did not go out is answered "refused" and is gone: neither the deferred
// writer nor a later pass sends it, and the status block does not show it.
TEST_F(ControlOps, ARefusedDashboardWriteNeverReachesTheDesk) {
  // Each row covers one way a dashboard write fails to go out: LV1's own value for the channel
  // still waits, or the desk refuses the send.
  struct Row {
    const char* what;
    bool gain;             // SetGain 30 dB, else SetPhantom on, of LV1 in 3 (LCL 3)
    bool lv1_value_waits;  // LV1's own value of the channel waits to go out; else the desk
                           // does not take the dashboard's write
    const char* reply;
  };
  const Row rows[] = {
      {"gain behind LV1's waiting value", true, true,
       "LV1's own value is still on its way to the desk - try again in a moment"},
      {"gain the desk does not take", true, false, "the desk did not take the gain"},
      {"48V behind LV1's waiting value", false, true,
       "LV1's own value is still on its way to the desk - try again in a moment"},
      {"48V the desk does not take", false, false, "the desk did not take 48V on at LCL 3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TearDown();
    SetUp();
    const char* slot = row.gain ? "send_gain" : "send_phantom";
    desk().fail(slot);
    // Failing the send makes LV1's write defer. Lifting the failure afterwards means the
    // dashboard's refusal comes only from LV1's waiting value.
    if (row.lv1_value_waits) {
      Lv1Call lv1;
      ASSERT_EQ(row.gain ? bridge_set_gain(2, 17.5) : bridge_set_phantom(2, false),
                WriteOutcome::deferred);
      desk().fail(slot, false);
    }
    Answer a = row.gain ? serve(kSetGain, 2, 0, 30.0) : serve(kSetPhantom, 2, kPhantomArgOn);
    EXPECT_EQ(a.result, 2u);
    EXPECT_EQ(a.reply, row.reply);
    EXPECT_NE(row.gain ? block->gain_db[2] : double(block->phantom[2]), row.gain ? 30.0 : 1.0)
        << "the status block shows a value the desk was not sent";
    // Lifted for every row, so the passes that follow can send whatever waits. Any send of the
    // dashboard's value would then show.
    desk().fail(slot, false);
    desk().clear_calls();
    run_for(500);  // passes, which send what waits
    EXPECT_TRUE(sends(row.gain ? "send_gain LCL 3 30.00" : "send_phantom LCL 3 1").empty())
        << "the refused value reached the desk later";
    if (row.gain) {
      // If LV1's deferred 17.5 dB went out, the desk ends on it. Otherwise the desk keeps its
      // seeded 5.0 dB.
      EXPECT_EQ(desk().input("LCL", 3).gain, row.lv1_value_waits ? 17.5 : 5.0);
    } else {
      EXPECT_FALSE(desk().input("LCL", 3).phantom);
    }
  }
}

// A channel names its own input; channel -1 names the input by group and arg2. Only kProtectArgAdd
// adds, and any other arg removes.
TEST_F(ControlOps, SetProtectPaths) {
  EXPECT_EQ(serve(kSetProtect, 2, kProtectArgAdd).result, 1u);  // by channel: LCL 3, 48 V off
  EXPECT_TRUE(protect_list_contains("LCL", 3));

  // The status block's 48V for channel 3 (LCL 4) is what blocks protecting it. The desk is not
  // asked.
  block->phantom[3] = 1;  // LCL 4 shows 48 V on
  Answer on = serve(kSetProtect, 3, kProtectArgAdd);
  EXPECT_EQ(on.result, 2u);
  EXPECT_EQ(on.reply, "switch 48V off at LCL 4 first, then protect it");

  EXPECT_EQ(serve(kSetProtect, -1, kProtectArgAdd, 0, "A", 5).result,
            1u);  // by group: the desk is asked
  // Protecting by group reads the input's 48V from the desk first. If that read fails, the input
  // is not protected.
  EXPECT_EQ(desk().calls_of("read_phantom A 5").size(), 1u);
  EXPECT_TRUE(protect_list_contains("A", 5));

  desk().fail_input("read_phantom", "A", 6);
  Answer unread = serve(kSetProtect, -1, kProtectArgAdd, 0, "A", 6);
  EXPECT_EQ(unread.result, 2u);
  EXPECT_EQ(unread.reply, "could not read 48V at A 6 - not protected");

  EXPECT_EQ(serve(kSetProtect, -1, kProtectArgAdd, 0, "", 6).reply,
            "no input was named to protect");
  EXPECT_EQ(serve(kSetProtect, -1, kProtectArgAdd, 0, "A", 0).reply,
            "no input was named to protect");
  EXPECT_EQ(serve(kSetProtect, -1, kProtectArgAdd, 0, "A", 70000).reply,
            "that input number is out of range");
  EXPECT_EQ(serve(kSetProtect, 9, kProtectArgAdd).reply, "that channel has no input to protect");

  EXPECT_EQ(serve(kSetProtect, -1, 0, 0, "A", 5).result, 1u);  // any other arg removes
  EXPECT_FALSE(protect_list_contains("A", 5));

  // Adds B 10, B 11 and so on until the list holds 32, so the next add meets a full list.
  for (std::uint32_t n = 10; protect_list_count() < 32; ++n)
    ASSERT_TRUE(protect_list_set("B", n, true));
  Answer full = serve(kSetProtect, -1, kProtectArgAdd, 0, "C", 1);
  EXPECT_EQ(full.result, 2u);
  EXPECT_EQ(full.reply, "the protect list is full (32 inputs)");
}

// Verify reads LCL 3's preamp from the desk and writes gain and 48V into the status block.
TEST_F(ControlOps, VerifyPaths) {
  desk().set_input("LCL", 3, FakeInput{17.5, true});
  EXPECT_EQ(serve(kVerify, 2).result, 1u);
  EXPECT_DOUBLE_EQ(block->gain_db[2], 17.5);
  EXPECT_EQ(block->phantom[2], 1);
  desk().fail("read_preamp");
  Answer silent = serve(kVerify, 2);
  EXPECT_EQ(silent.result, 2u);
  EXPECT_EQ(silent.reply, "the desk did not answer for LCL 3");
  // Channel 40 is under 64 but beyond the watched channels, so it is refused like channel 8 in
  // SetGainPaths.
  EXPECT_EQ(serve(kVerify, 40).reply, "that channel is out of range");
  desk().set_link(false);
  EXPECT_EQ(serve(kVerify, 2).result, 3u);
}

// With caps cleared, ops 4 and 5 are refused before the desk is called at all.
TEST_F(ControlOps, RepatchOpsNeedTheCapability) {
  desk().desc.caps = 0;
  desk().clear_calls();
  for (std::uint32_t op : {4u, 5u}) {
    Answer a = serve(op, 2, 0, 0, "A", 3);
    EXPECT_EQ(a.result, 2u);
    EXPECT_EQ(a.reply, "this console's card patch is set on the desk");
  }
  EXPECT_TRUE(desk().calls().empty());
}

TEST_F(ControlOps, RerouteRefusals) {
  // Asking to reroute to the input already patched counts as done and sends nothing.
  EXPECT_EQ(serve(5, 2, 0, 0, "LCL", 3).result, 1u);  // already there
  EXPECT_TRUE(host().logged("[reroute] no-op: LV1 in 3 is already on LCL 3"));
  EXPECT_EQ(serve(5, 2, 0, 0, "A", 0).reply, "no target input named");
  EXPECT_EQ(serve(5, 2, 0, 0, "A", 65).reply, "no target input named");
  EXPECT_EQ(serve(5, -2, 0, 0, "A", 3).reply, "that channel is out of range");
  desk().fail("set_patch");
  EXPECT_EQ(serve(5, 2, 0, 0, "A", 3).reply, "the desk refused the repatch");
  desk().fail("set_patch", false);
  // With set_patch removed, the reply names that the desk cannot be repatched.
  desk().desc.set_patch = nullptr;
  EXPECT_EQ(serve(5, 2, 0, 0, "A", 3).reply, "this desk cannot be repatched");
}

TEST_F(ControlOps, RerouteConfirmedByTheDesk) {
  // Patches card MOD inputs 1–8 to LCL 1–8, so the reroute sends set_patch for MOD 3. Installing
  // patch_read_one lets the confirm step read the fake desk's patch back.
  for (std::uint32_t n = 1; n <= 8; ++n) desk().route("MOD", n, "LCL", n);
  watcher_patch_reads().read_one = patch_read_one;
  // Both flags are cleared so the checks after the reroute see only what the reroute raised.
  watcher_flags().reseed_wanted.store(0);
  watcher_flags().names_wanted.store(0);
  ASSERT_TRUE(is_seeded(2));
  Answer a = serve(5, 2, 0, 0, "A", 5);
  EXPECT_EQ(a.result, 1u);
  EXPECT_EQ(desk().calls_of("set_patch MOD 3 A 5").size(), 1u);
  EXPECT_TRUE(host().logged("[reroute] OK: LV1 in 3 -> A 5"));
  EXPECT_STREQ(channel_view(2).bank, "A");
  EXPECT_EQ(channel_view(2).input, 5u);
  EXPECT_FALSE(is_seeded(2));  // the new input's value is read before LV1's is sent
  EXPECT_TRUE(take(watcher_flags().reseed_wanted));
  EXPECT_TRUE(take(watcher_flags().names_wanted));
}

// When read_source fails, no read-back confirms the change. The op is refused after six confirm
// lines have been logged.
TEST_F(ControlOps, RerouteTheDeskNeverConfirms) {
  watcher_patch_reads().read_one = patch_read_one;
  desk().fail("read_source");
  Answer a = serve(5, 2, 0, 0, "A", 5);
  EXPECT_EQ(a.result, 2u);
  EXPECT_EQ(a.reply, "the desk did not confirm the repatch");
  EXPECT_EQ(host().lines_with("[reroute] confirm ").size(), 6u);
  EXPECT_TRUE(host().logged("[reroute] readback grp = '"));
  EXPECT_TRUE(host().logged("[reroute] FAILED: desk did not confirm A 5 for LV1 in 3"));
}

// Each bad record is posted with a good gain record behind it. The first pass must answer only the
// bad one, and the second serves the good one.
TEST_F(ControlOps, HostileRecordsAreRefusedAndTheNextGoodOneIsServed) {
  struct Row {
    std::uint32_t op;
    std::int32_t channel;
    double value;
    const char* group;
    std::uint32_t arg2;
    const char* reply;
  };
  const Row rows[] = {
      {0, 2, 0, "", 0, "unknown control op"},
      {11, 2, 0, "", 0, "unknown control op"},
      {0xFFFFFFFFu, 2, 0, "", 0, "unknown control op"},
      {kSetGain, -2147483647 - 1, 3.0, "", 0, "that channel is out of range"},
      {kSetGain, 2147483647, 3.0, "", 0, "that channel is out of range"},
      {kSetGain, 2, -std::numeric_limits<double>::infinity(), "", 0, "that gain is not a number"},
      {kVerify, -1, 0, "", 0, "that channel is out of range"},
      {kVerify, 2147483647, 0, "", 0, "that channel is out of range"},
      {kSetPhantom, 2147483647, 0, "", 0, "that channel is out of range"},
      {kStereoLink, 2147483647, 0, "", 0, "bad channel"},
      {kReroute, 2147483647, 0, "LCL", 1, "that channel is out of range"},
      {kReroute, -2147483647 - 1, 0, "LCL", 1, "that channel is out of range"},
      {9, 0, 0, "LCL\n;x", 3, "no input was named"},
      {kSetProtect, -1, 0, "A,B:1", 3, "no input was named to protect"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reply);
    // Every row carries kProtectArgAdd, so a protect record that got through would add to the
    // list. The count checked after the loop must stay 0.
    std::uint32_t bad = post(row.op, row.channel, kProtectArgAdd, row.value, row.group, row.arg2);
    std::uint32_t good = post(kSetGain, 1, 0, 5.0);
    run_control_op();
    EXPECT_EQ(answer(bad).done_seq, bad);
    EXPECT_EQ(answer(bad).result, 2u);
    EXPECT_EQ(answer(bad).reply, row.reply);
    EXPECT_EQ(answer(good).done_seq, 0u);  // one record per call
    run_control_op();
    EXPECT_EQ(answer(good).result, 1u);
  }
  EXPECT_EQ(protect_list_count(), 0);
  // The reroute logs the request before its checks: the channel prints as it came, counted
  // from 1 without overflowing.
  EXPECT_TRUE(host().logged("[reroute] request: LV1 in 2147483648 -> LCL 1 (card MOD)"));
  EXPECT_TRUE(host().logged("[reroute] request: LV1 in -2147483647 -> LCL 1 (card MOD)"));
  // No refused reroute reached the desk: no set_patch and no send_mode.
  EXPECT_TRUE(desk().calls_of("set_patch").empty());
  EXPECT_TRUE(desk().calls_of("send_mode").empty());

  // A group that fills its field without a NUL names nothing.
  std::uint32_t seq = post(4, 0);
  // Overwrites the group with 8 non-NUL bytes after post, so the field has no terminator. Op 4
  // then finds no source group.
  std::memcpy(block->ring.op[command_slot(seq)].group, "ABCDEFGH", 8);
  run_control_op();
  EXPECT_EQ(answer(seq).reply, "no source group named");
}

// seq 1000 lands in slot 0 and seq 3 in slot 3. The record with seq 3 is served on the first pass,
// even though it was posted second.
TEST_F(ControlOps, SequencesThatJumpOrRepeat) {
  next_seq = 1000;
  std::uint32_t high = post(kSetGain, 1, 0, 5.0);  // slot 0
  next_seq = 3;
  std::uint32_t low = post(kSetGain, 1, 0, 7.5);  // slot 3
  run_control_op();
  EXPECT_EQ(answer(low).done_seq, low);
  EXPECT_EQ(answer(high).done_seq, 0u);
  run_control_op();
  EXPECT_EQ(answer(high).done_seq, high);
  // The same seq left in its slot after it was answered is not served again.
  desk().clear_calls();
  // Both slots still hold their seqs, which were already answered, so this pass serves nothing and
  // sends no gain.
  run_control_op();
  EXPECT_TRUE(sends("send_gain").empty());
}

// Only a done op raises stereo_wanted. The refused gain on channel 40 leaves the flag at 0.
TEST_F(ControlOps, DoneRaisesAStereoCheck) {
  watcher_flags().stereo_wanted.store(0);
  serve(kSetGain, 40, 0, 5.0);
  EXPECT_EQ(watcher_flags().stereo_wanted.load(), 0u);
  serve(kSetGain, 1, 0, 5.0);
  EXPECT_EQ(watcher_flags().stereo_wanted.load(), 1u);
}

// The tray polls done_seq: once it sees its seq, result and reply must already be there.
TEST_F(ControlOps, AnswerIsVisibleBeforeItsDoneSeq) {
  // The tray thread stands in for the dashboard. Once done_seq shows the watched seq, it reads
  // result and the reply's first byte, and counts a torn answer if either is still zero.
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::atomic<std::uint32_t> watching{0};
  std::thread tray([&] {
    while (!stop.load()) {
      std::uint32_t seq = watching.load();
      if (!seq) continue;
      const ControlOp& r = block->ring.op[command_slot(seq)];
      if (shm_load(r.done_seq) != seq) continue;
      if (__atomic_load_n(&r.result, __ATOMIC_RELAXED) == 0 ||
          __atomic_load_n(&r.reply[0], __ATOMIC_RELAXED) == 0)
        torn.fetch_add(1);
      // Handing watching back to 0 releases the main loop to post the next record, so only one
      // record is in flight at a time.
      watching.store(0);
    }
  });
  for (int i = 0; i < 500; ++i) {
    // Channel -1 is always refused with result 2 and a non-empty reply, so a zero seen after
    // done_seq can only mean the answer was not written in time.
    std::uint32_t seq = post(kSetGain, -1);
    watching.store(seq);
    run_control_op();
    while (watching.load() != 0) std::this_thread::yield();
  }
  stop.store(true);
  tray.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace ks
