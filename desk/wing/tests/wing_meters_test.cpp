// The meter stream's thread against the simulated desk on loopback: subscription, renewal,
// levels reaching the slots, and recovery from a silent desk, a dropped connection, bad frames and
// frames from strangers.
// ks-test: lock=wing-desk-loopback,udp-2222 timeout=120
#include "desk/wing/wing_meters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "desk/wing/tests/support/wing_test_support.h"
#include "desk/wing/wing_link.h"
#include "desk/wing/wing_meters_frame.h"
#include "os/socket.h"
#include "os/tests/support/manual_clock.h"
#include "sim/wing/meters.h"
#include "sim/wing/wing_sim.h"

namespace ks {
namespace {

using sim::MeterSim;
using sim::MeterSubscriber;
using test::eventually;

// Builds a desk answer whose only filled field is the dotted text of `addr`. Value-initialisation
// zeroes the rest, and snprintf cuts the text to the field and always terminates it.
DeskAnswer answer_for(uint32_t addr) {
  DeskAnswer a{};
  std::snprintf(a.ip, sizeof a.ip, "%s", format_ipv4(addr).c_str());
  return a;
}

// Real time for the meter thread to run a few passes.
void settle(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Polls the simulated desk for up to 5000 ms until it has recorded at least `n` subscriptions. A
// closed subscription stays in the list, so it still counts. Returns false on timeout.
bool has_subscriptions(const MeterSim& s, size_t n) {
  return s.wait_subscribers([n](const std::vector<MeterSubscriber>& v) { return v.size() >= n; },
                            5000);
}

// Sums renewals over every recorded subscription, so a renewal sent on a second subscription would
// count here too.
uint32_t renewals_seen(const MeterSim& s) {
  uint32_t n = 0;
  for (const MeterSubscriber& m : s.subscribers()) n += m.renewals;
  return n;
}

// Natively each test has its own desk address. Under Wine a datagram sent from a socket bound to
// 127.0.0.x leaves from 127.0.0.1, so the in-process desk must live there for its frames to count
// as the desk's.
uint32_t desk_address(uint32_t native) {
#ifdef _WIN32
  // Every test shares this one address on Windows builds, so none of them may leave a desk
  // listening after it ends.
  return kLoopback;
#else
  return native;
#endif
}

// Each test gets a fresh simulated desk and a recorder of the driver's log lines. TearDown stops
// the stream even if the test already stopped it, so a second stop must do no harm.
class WingMetersTest : public ::testing::Test {
protected:
  // Keeps the mapped address in `addr_` so that `start_meters` points the stream at the address
  // the desk really listens on. A failed listen fails the test but returns only from this helper.
  void start_desk(uint32_t addr) {
    addr = desk_address(addr);
    addr_ = addr;
    ASSERT_TRUE(desk.listen(addr));
  }
  // Uses `addr_`, so `start_desk` (or setting `addr_` directly) must come first.
  bool start_meters() {
    DeskAnswer a = answer_for(addr_);
    return wing_meters_start(&a);
  }
  // The stream's clock lives as long as the fixture, beyond the stop in TearDown.
  ManualClock& use_manual_clock(uint64_t start) {
    // The stream holds only a raw pointer to this clock, so the unique_ptr keeps it alive. A
    // second call replaces the clock the stream reads.
    clock_ = std::make_unique<ManualClock>(start);
    wing_meters_set_clock(clock_.get());
    return *clock_;
  }
  void TearDown() override {
    if (HasFailure())
      for (const std::string& l : log.lines()) std::printf("  log: %s\n", l.c_str());
    // The stream stops before its clock is cleared. Clearing it afterwards leaves the next test on
    // the default clock.
    wing_meters_stop();
    wing_meters_set_clock(nullptr);
    EXPECT_EQ(log.stuck(), 0u);
  }

  std::unique_ptr<ManualClock> clock_;
  test::DriverRecorder log;
  MeterSim desk;
  uint32_t addr_ = 0;
};

// The levels are set before the start, so the first frame already carries them.
TEST_F(WingMetersTest, LevelsFromTheDeskReachTheSlots) {
  start_desk(0x7F0000A0);
  desk.set_level("LCL", 1, -12.5);
  desk.set_level("A", 48, 0.0);
  desk.set_level("USR", 56, -3.25);
  ASSERT_TRUE(start_meters());
  ASSERT_TRUE(eventually([] { return wing_meters_flowing(); }, 5000));

  ASSERT_TRUE(has_subscriptions(desk, 1));
  MeterSubscriber s = desk.subscribers()[0];
  WingMeterStats st = wing_meters_stats();
  EXPECT_TRUE(s.well_formed);
  EXPECT_EQ(s.port, st.udp_port);
  EXPECT_EQ(s.id, st.id);
  // The subscription id the stream picks must fall in 32..159.
  EXPECT_GE(st.id, 32u);
  EXPECT_LE(st.id, 159u);

  double db = 0;
  ASSERT_TRUE(wing_meter_now("LCL", 1, &db));
  EXPECT_DOUBLE_EQ(db, -12.5);
  // Lower-case "usr" finds the level set as "USR", so the bus name matches whatever its case.
  ASSERT_TRUE(wing_meter_now("usr", 56, &db));
  EXPECT_DOUBLE_EQ(db, -3.25);
  ASSERT_TRUE(wing_meter_peak("LCL", 1, &db));
  EXPECT_DOUBLE_EQ(db, -12.5);
  EXPECT_TRUE(wing_meter_clip("A", 48));
  EXPECT_FALSE(wing_meter_clip("LCL", 1));
  // LCL channel 25 gives no reading.
  EXPECT_FALSE(wing_meter_now("LCL", 25, &db));
  uint32_t frames = wing_meter_frames();
  // More than three new frames within 3 s show the stream keeps flowing after the first one.
  EXPECT_TRUE(eventually([&] { return wing_meter_frames() > frames + 3; }, 3000))
      << "frames keep coming";

  // A move at the desk shows; the peak holds the louder past.
  desk.set_level("LCL", 1, -40.0);
  ASSERT_TRUE(eventually([&] { return wing_meter_now("LCL", 1, &db) && db == -40.0; }, 3000));
  ASSERT_TRUE(wing_meter_peak("LCL", 1, &db));
  // The peak still holds the earlier -12.5 dB, so it stays above the new -40 dB.
  EXPECT_GT(db, -40.0);

  char connected[96];
  std::snprintf(connected, sizeof connected,
                "[nat] connected %s:2222, meters requested (12 source devices)",
                format_ipv4(addr_).c_str());
  // The connect message must appear exactly once, naming the desk's address and port 2222.
  EXPECT_EQ(log.count_containing(connected), 1);
  EXPECT_EQ(log.count_containing("[nat] meter socket on udp/" + std::to_string(st.udp_port)), 1);
  // The first-data line is logged once only, even though frames keep coming.
  EXPECT_EQ(
      log.count_containing("[nat] meter data flowing: 896 bytes, 446 words, LCL 1 = -12.5 dB"), 1);

  wing_meters_stop();
  EXPECT_FALSE(wing_meters_flowing());
  EXPECT_FALSE(wing_meter_now("LCL", 1, &db)) << "no stale levels after stop";
  // The desk's record of the closed subscription stays in its list with `open` false.
  ASSERT_TRUE(desk.wait_subscribers([](auto& v) { return !v[0].open; }, 3000))
      << "connection closed at stop";
}

// Each rejected input leaves the stream stopped: no answer, an empty address, a host name, and an
// address field with no terminator.
TEST_F(WingMetersTest, StartRefusesWhatItCannotUse) {
  EXPECT_FALSE(wing_meters_start(nullptr));
  DeskAnswer a{};
  EXPECT_FALSE(wing_meters_start(&a)) << "empty address";
  std::snprintf(a.ip, sizeof a.ip, "desk.local");
  EXPECT_FALSE(wing_meters_start(&a));
  std::memset(a.ip, '1', sizeof a.ip);  // no terminator inside the field
  EXPECT_FALSE(wing_meters_start(&a));
  EXPECT_FALSE(wing_meters_flowing());

  start_desk(0x7F0000A1);
  ASSERT_TRUE(start_meters());
  // A start while running returns true but opens nothing new: the desk still sees one
  // subscription.
  ASSERT_TRUE(start_meters()) << "a second start is a no-op";
  ASSERT_TRUE(eventually([] { return wing_meters_flowing(); }, 5000));
  EXPECT_EQ(desk.subscribers().size(), 1u);
}

// Clock times are relative to the start at 100000. At 2999 no renewal has gone out. At 4000 the
// first one goes out. Two seconds later, at 6000, none may go out, which only holds if the next
// renewal is due 3000 ms after the previous one (7000) rather than on fixed 3 s marks. The same
// pattern then gives renewals at 7001 and 10002.
TEST_F(WingMetersTest, RenewsEveryThreeSeconds) {
  ManualClock& clock = use_manual_clock(100000);
  start_desk(0x7F0000A2);
  ASSERT_TRUE(start_meters());
  ASSERT_TRUE(has_subscriptions(desk, 1));
  ASSERT_TRUE(eventually([] { return wing_meters_flowing(); }, 5000));

  clock.advance(2999);
  settle(400);  // real time for the thread to run its passes
  EXPECT_EQ(renewals_seen(desk), 0u) << "not before 3000 ms";
  for (uint32_t want = 1; want <= 3; ++want) {
    clock.advance(1001);
    EXPECT_TRUE(eventually([&] { return renewals_seen(desk) == want; }, 3000)) << want;
    clock.advance(2000);
    settle(300);
    EXPECT_EQ(renewals_seen(desk), want) << "one renewal per period";
  }
  EXPECT_EQ(wing_meters_stats().renewals, 3u);
  EXPECT_TRUE(wing_meters_flowing());
  EXPECT_EQ(desk.subscribers().size(), 1u) << "renewals, not new subscriptions";
}

// The desk's discovery port as the test sees it: counts the "WING?" questions that reach it.
struct PrimeCounter {
  Socket sock = Socket::udp();
  explicit PrimeCounter(uint32_t addr) {
    sock.set_reuse_address(true);
    bound = sock.bind(Endpoint{addr, 2222});
  }
  // Primes read so far (waits up to `ms` for one more than `seen`).
  int read(int seen, uint32_t ms) {
    uint8_t b[64];
    Endpoint from{};
    int got = seen;
    for (int n; (n = sock.recv_from(b, sizeof b, &from, got > seen ? 0 : ms)) >= 0;)
      if (n == 5 && std::memcmp(b, "WING?", 5) == 0) ++got;
    return got;
  }
  bool bound = false;
};

// On the manual clock, 5900 ms of silence leaves the stream flowing. At 6100 ms it re-primes,
// drops to not flowing and hides its levels, yet keeps the same TCP subscription.
TEST_F(WingMetersTest, SilentDeskIsPrimedAgainOnTheSameSubscription) {
  ManualClock& clock = use_manual_clock(5000);
  start_desk(0x7F0000A3);
  PrimeCounter primes(addr_);
  ASSERT_TRUE(primes.bound);
  ASSERT_TRUE(start_meters());
  ASSERT_TRUE(eventually([] { return wing_meters_flowing(); }, 5000));
  ASSERT_EQ(primes.read(0, 2000), 1) << "primed once with the subscription";

  desk.update_faults([](sim::MeterFaults& f) { f.silent = true; });
  settle(300);  // let frames under way arrive
  clock.advance(5900);
  settle(300);
  EXPECT_EQ(log.count_containing("no meter data"), 0) << "not before 6 s";
  EXPECT_TRUE(wing_meters_flowing());
  clock.advance(200);
  ASSERT_TRUE(eventually(
      [&] { return log.count_containing("[nat] no meter data for 6 s, re-priming") == 1; }, 3000));
  EXPECT_FALSE(wing_meters_flowing());
  double db;
  EXPECT_FALSE(wing_meter_now("LCL", 1, &db)) << "no levels from a stalled stream";
  // The second prime is the re-prime: one with the subscription plus one after the silence.
  EXPECT_EQ(primes.read(1, 2000), 2) << "asked again from the meter socket";
  std::vector<MeterSubscriber> subs = desk.subscribers();
  ASSERT_EQ(subs.size(), 1u) << "the subscription stands: no new connection";
  EXPECT_TRUE(subs[0].open);

  desk.update_faults([](sim::MeterFaults& f) { f.silent = false; });
  EXPECT_TRUE(eventually([] { return wing_meters_flowing(); }, 5000));
  // Once frames return, the stream flows again without a second subscription.
  EXPECT_EQ(wing_meters_stats().subscriptions, 1u);
}

// Any datagram from the desk holds the silence off, whether or not it decodes.
TEST_F(WingMetersTest, AnyDatagramCountsAgainstTheSilence) {
  ManualClock& clock = use_manual_clock(5000);
  start_desk(0x7F0000A7);
  PrimeCounter primes(addr_);
  ASSERT_TRUE(primes.bound);
  ASSERT_TRUE(start_meters());
  ASSERT_TRUE(eventually([] { return wing_meters_flowing(); }, 5000));
  desk.update_faults([](sim::MeterFaults& f) { f.silent = true; });
  settle(300);
  // `seen` starts at the one prime sent with the subscription.
  int seen = primes.read(0, 2000);

  Socket from_desk = Socket::udp();
  // The sender is bound to the desk's own address, so the stream takes its datagrams as the
  // desk's.
  ASSERT_TRUE(from_desk.bind(Endpoint{addr_, 0}));
  // The datagrams go to the stream's meter socket.
  const Endpoint driver{addr_, wing_meters_stats().udp_port};
  std::vector<uint8_t> another_id(kMeterFrameSize, 0);
  another_id[3] = 7;  // ids are 32..159
  struct Row {
    const char* what;
    std::vector<uint8_t> datagram;
    int wrong_size;  // how many more wrong-size frames it makes
  };
  const std::vector<Row> rows = {
      {"the desk's discovery answer", {'W', 'I', 'N', 'G', ',', '1'}, 0},
      {"three bytes", {1, 2, 3}, 0},
      {"a frame for another subscription", another_id, 0},
      {"a frame of 892 bytes", std::vector<uint8_t>(892, 0), 1},
      {"a datagram over 2048 bytes", std::vector<uint8_t>(3000, 0), 1},
  };
  // For each row: 4000 ms pass, then the datagram goes out, then 4000 ms more. That is 8 s since
  // the last frame but only 4 s since this datagram, so there is no re-prime. At 6100 ms after the
  // datagram the stream re-primes and sends one more prime, so after row k `seen` is 1 + k.
  int reprimes = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    uint32_t wrong = wing_meters_stats().wrong_size;
    clock.advance(4000);
    settle(300);
    ASSERT_EQ(from_desk.send_to(r.datagram.data(), r.datagram.size(), driver),
              int(r.datagram.size()));
    settle(300);  // taken by the meter thread
    // Only the 892-byte and 3000-byte rows raise the wrong-size count, each by one.
    EXPECT_EQ(wing_meters_stats().wrong_size, wrong + uint32_t(r.wrong_size));
    clock.advance(4000);  // 8 s since the last frame, 4 s since this datagram
    settle(300);
    EXPECT_EQ(log.count_containing("re-priming"), reprimes) << "not silent";
    clock.advance(2100);
    ASSERT_TRUE(
        eventually([&] { return log.count_containing("re-priming") == reprimes + 1; }, 3000));
    ++reprimes;
    seen = primes.read(seen, 2000);
    EXPECT_EQ(seen, 1 + reprimes);
  }
  // The over-2048 wording comes from the 3000-byte row alone.
  EXPECT_EQ(log.count_containing("[nat] meter frame is over 2048 bytes, expected 896"), 1);
  EXPECT_EQ(wing_meters_stats().subscriptions, 1u);
}

// After the desk drops the connection, the stream sits in a manual-clock wait.
// `wait_for_waiters(1)` confirms it is blocked there before checking that no new subscription has
// been made. Advancing 3000 ms then lets the second set-up happen.
TEST_F(WingMetersTest, DroppedConnectionIsSubscribedAgain) {
  ManualClock& clock = use_manual_clock(5000);
  start_desk(0x7F0000A4);
  ASSERT_TRUE(start_meters());
  ASSERT_TRUE(eventually([] { return wing_meters_flowing(); }, 5000));
  desk.drop_connections();
  ASSERT_TRUE(eventually(
      [&] { return log.count_containing("meter connection closed by the desk") == 1; }, 3000));
  EXPECT_FALSE(wing_meters_flowing());
  // At most one set-up per 3 s.
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_EQ(desk.subscribers().size(), 1u);
  clock.advance(3000);
  ASSERT_TRUE(has_subscriptions(desk, 2));
  EXPECT_TRUE(eventually([] { return wing_meters_flowing(); }, 5000));
  EXPECT_EQ(wing_meters_stats().subscriptions, 2u);
}

// Frames of 892 bytes stop the flow and are counted as wrong size. The test waits for at least six
// of them, yet the message is logged exactly three times. These frames also count against the
// silence, so there is no re-prime. Restoring 896-byte frames brings the flow back.
TEST_F(WingMetersTest, WrongSizedFramesShowNoLevelsAndAreLoggedThreeTimes) {
  start_desk(0x7F0000A5);
  ASSERT_TRUE(start_meters());
  ASSERT_TRUE(eventually([] { return wing_meters_flowing(); }, 5000));
  desk.update_faults([](sim::MeterFaults& f) { f.frame_size = 892; });
  ASSERT_TRUE(eventually(
      [] { return !wing_meters_flowing() && wing_meters_stats().wrong_size >= 6; }, 5000));
  double db;
  EXPECT_FALSE(wing_meter_now("LCL", 1, &db));
  EXPECT_EQ(
      log.count_containing(
          "[nat] meter frame is 892 bytes, expected 896 - channel counts have changed (sample rate or "
          "card?). Not decoding rather than showing wrong levels."),
      3);
  EXPECT_EQ(log.count_containing("no meter data"), 0) << "the desk is still talking to us";
  desk.update_faults([](sim::MeterFaults& f) { f.frame_size = 896; });
  EXPECT_TRUE(eventually([] { return wing_meters_flowing(); }, 3000));
}

// With the desk answering under an id one off from ours, every frame is counted as wrong id. None
// reaches the frame count, and the mismatch is logged three times however many arrive.
TEST_F(WingMetersTest, FramesForAnotherSubscriptionAreDropped) {
  start_desk(0x7F0000A6);
  desk.update_faults([](sim::MeterFaults& f) { f.id_offset = 1; });
  ASSERT_TRUE(start_meters());
  ASSERT_TRUE(eventually([] { return wing_meters_stats().wrong_id >= 5; }, 5000));
  EXPECT_FALSE(wing_meters_flowing());
  EXPECT_EQ(wing_meter_frames(), 0u);
  EXPECT_EQ(log.count_containing("ours is"), 3);
}

TEST_F(WingMetersTest, FramesFromStrangersAreDropped) {
#ifdef _WIN32
  GTEST_SKIP()
      << "under Wine every in-process sender shows as 127.0.0.1: strangers are told apart natively";
#endif
  start_desk(0x7F0000A7);
  desk.set_level("LCL", 1, -30.0);
  ASSERT_TRUE(start_meters());
  ASSERT_TRUE(eventually([] { return wing_meters_flowing(); }, 5000));
  WingMeterStats st = wing_meters_stats();

  // A well-formed frame for our id at full level, from another address on the network.
  std::vector<uint8_t> forged(896, 0);
  forged[3] = uint8_t(st.id);
  for (size_t i = 4; i < forged.size(); i += 2) forged[i] = 0x06;  // +6 dB everywhere
  Socket stranger = Socket::udp();
  // Bound to a loopback address other than the desk's, so the stream sees a stranger.
  ASSERT_TRUE(stranger.bind(Endpoint{0x7F0000C8, 0}));
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(stranger.send_to(forged.data(), forged.size(), Endpoint{kLoopback, st.udp_port}),
              896);
    settle(10);
  }
  // Twenty forged frames are counted as foreign. The level stays at the desk's -30 dB with no
  // clip, and the drop is logged three times only.
  ASSERT_TRUE(eventually([] { return wing_meters_stats().foreign >= 20; }, 3000));
  double db = 0;
  ASSERT_TRUE(wing_meter_now("LCL", 1, &db));
  EXPECT_DOUBLE_EQ(db, -30.0);
  EXPECT_FALSE(wing_meter_clip("LCL", 1));
  EXPECT_EQ(log.count_containing("not the desk - dropped"), 3);
}

TEST_F(WingMetersTest, StopDuringAHangingConnectIsPrompt) {
  // A desk whose accept queue is full: the connect neither succeeds nor fails for 2 s.
  const uint32_t addr = desk_address(0x7F0000A8);
  // With a backlog of 0 and four fillers queued, the stream's own connect stays pending instead of
  // completing.
  Socket listener = Socket::tcp();
  ASSERT_TRUE(listener.bind(Endpoint{addr, 2222}));
  ASSERT_TRUE(listener.listen(0));
  std::vector<Socket> fillers;
  for (int i = 0; i < 4; ++i) {
    fillers.push_back(Socket::tcp());
    fillers.back().set_nonblocking(true);
    fillers.back().connect(Endpoint{addr, 2222}, 50);
  }
  addr_ = addr;
  ASSERT_TRUE(start_meters());
  // A non-zero UDP port shows the meter socket is open, so the connect is the step under way.
  ASSERT_TRUE(eventually([] { return wing_meters_stats().udp_port != 0; }, 3000));
  settle(300);  // now inside the connect wait
  ASSERT_EQ(wing_meters_stats().subscriptions, 0u) << "the connect must still be pending";
  uint64_t t0 = test::now_ms();
  wing_meters_stop();
  // The stop must return in under 1000 ms of real time while the connect is still hanging.
  EXPECT_LT(test::now_ms() - t0, 1000u);
  EXPECT_EQ(log.stuck(), 0u);
  // The restart shows that stop left nothing running behind it.
  EXPECT_TRUE(start_meters()) << "a clean stop allows a new start";
}

TEST_F(WingMetersTest, MetersRideBesideTheControlLinkOnTheSamePort) {
  sim::WingSim wing;
  const uint32_t addr = desk_address(0x7F0000A9);
  ASSERT_TRUE(wing.start(addr));
  addr_ = addr;
  wing.meters().set_level("A", 3, -18.0);
  ASSERT_TRUE(link_start(format_ipv4(addr).c_str(), nullptr));
  ASSERT_TRUE(start_meters());
  ASSERT_TRUE(eventually([] { return link_alive() && wing_meters_flowing(); }, 5000));
  // The simulated desk counts two connections on one port: the control link and the meter
  // subscription.
  EXPECT_EQ(wing.connections(), 2) << "one control connection, one meter connection";
  double db = 0;
  ASSERT_TRUE(wing_meter_now("A", 3, &db));
  EXPECT_DOUBLE_EQ(db, -18.0);
  // An empty record list and no junk bytes show the simulated desk kept the meter subscription
  // apart from the control link's traffic.
  EXPECT_TRUE(wing.records().empty()) << "the subscription is not read as control requests";
  EXPECT_EQ(wing.junk_bytes(), 0u);

  // The desk restarts its connections: both come back, the meters on a new subscription.
  wing.drop_connections();
  ASSERT_TRUE(eventually([] { return !wing_meters_flowing(); }, 3000));
  ASSERT_TRUE(eventually([] { return link_alive() && wing_meters_flowing(); }, 8000));
  // After the drop, the meters come back on a second subscription, which both the stream and the
  // desk count.
  EXPECT_EQ(wing_meters_stats().subscriptions, 2u);
  EXPECT_EQ(wing.meters().subscribers().size(), 2u);
  // The link and the meters stop before the desk and before the locals go out of scope. TearDown's
  // stop then runs on an already stopped stream.
  link_stop();
  wing_meters_stop();
  wing.stop();
}

}  // namespace
}  // namespace ks
