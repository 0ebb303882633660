// ks-test: timeout=240
// The control link against a simulated desk that stops reading its socket or answers late: LV1's
// writes never wait for the socket or its lock, and replies that come after their request gave
// up are never pushes. Native tier: the stalls need the host's own socket semantics.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bridge/lv1_call.h"
#include "desk/wing/tests/support/link_requests.h"
#include "desk/wing/tests/support/wing_test_support.h"
#include "desk/wing/wing_link.h"
#include "desk/wing/wing_nodes.h"
#include "desk/wing/wing_parse.h"
#include "desk/wing/wing_slots.h"
#include "os/socket.h"
#include "sim/wing/wing_sim.h"

namespace ks {
namespace {

using sim::SimValue;
using test::eventually;

using test::input_path;
using test::read_frame;
using test::read_leaf;
using test::Reply;
using test::request;

class WingLink : public testing::Test {
protected:
  void start_sim(const char* ip) {
    ip_ = ip;
    ASSERT_TRUE(sim_.start(*parse_ipv4(ip))) << ip;
  }
  void connect(KeepAliveFn ka) {
    ASSERT_TRUE(link_start(ip_.c_str(), ka));
    ASSERT_TRUE(eventually([] { return link_alive(); }, 4000)) << "no connection to " << ip_;
  }
  void TearDown() override {
    if (HasFailure())
      for (const std::string& l : rec_.lines()) std::printf("  log: %s\n", l.c_str());
    link_stop();
    sim_.stop();
  }
  uint32_t learn(const char* bank, int n, const char* leaf) {
    uint32_t h = sim_.hash_of(input_path(bank, n, leaf));
    node_hash_learn(h, bank, uint32_t(n), leaf);
    return h;
  }

  test::DriverRecorder rec_;
  sim::WingSim sim_;
  std::string ip_;
};

NodeFrame gain_write(const char* bank, int n, double db) {
  NodeFrame f;
  frame_reset(f);
  frame_put_path(f, bank, n, "g");
  frame_put_float(f, float(db));
  return f;
}

// LV1's writes against a desk that stops reading its socket: they never wait for the socket nor
// for its lock, nothing is sent when the socket takes nothing, and when the desk reads again the
// stream is whole (a frame the socket took only in part is finished first) and the last value
// arrives.
TEST_F(WingLink, WritesFromLv1NeverWaitForADeskThatStopsReading) {
  sim_.set_receive_buffer(4096);
  start_sim("127.0.0.115");
  connect(nullptr);
  sim_.update_faults([](sim::SimFaults& f) { f.stall = true; });
  bool deferred = false;
  int sent = 0;
  for (int i = 0; i < 2000000 && !deferred; ++i) {
    deferred = !link_try_send_frame(gain_write("LCL", 3, i % 2 ? 10.0 : 20.0));
    sent += deferred ? 0 : 1;
  }
  ASSERT_TRUE(deferred) << "the desk never reads: the socket must fill";
  EXPECT_TRUE(link_alive()) << "a write that cannot go out now is no reason to drop the link";

  // Another thread sends with the blocking path and waits on the full socket, holding its lock.
  std::atomic<bool> in_send{false}, returned{false};
  std::thread watcher([&] {
    in_send = true;
    link_send_frame(gain_write("LCL", 4, 1.0));
    returned = true;
  });
  while (!in_send) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(returned.load()) << "the blocking send should still be waiting on the full socket";
  EXPECT_FALSE(link_try_send_frame(gain_write("LCL", 3, 33.0)));
  EXPECT_FALSE(returned.load())
      << "LV1's write came back before the lock holder did: it did not wait";

  // The desk works through everything queued (a full socket of frames, many under a sanitizer's
  // slowdown) before it takes the last value.
  sim_.update_faults([](sim::SimFaults& f) { f.stall = false; });
  watcher.join();
  ASSERT_TRUE(eventually([] { return link_try_send_frame(gain_write("LCL", 3, 33.0)); }, 3000));
  ASSERT_TRUE(sim_.wait_records(
      [](const std::vector<sim::SimRecord>& all) {
        return !all.empty() && all.back().request.path == "io/in/LCL/3/g" &&
               all.back().request.value.number == 33.0;
      },
      60000))
      << sent << " frames before the socket filled";
  EXPECT_EQ(sim_.junk_bytes(), 0u) << "the stream was cut inside a frame";
  SimValue at_desk;
  ASSERT_TRUE(sim_.get(input_path("LCL", 3, "g"), &at_desk));
  EXPECT_EQ(at_desk.number, 33.0);
  EXPECT_TRUE(link_alive());
}

// The framework's sends (its deferred writer's, the watcher's) against a desk that stops reading
// for longer than a send may wait: a frame the desk takes nothing of is not sent and the link
// stays up, with no reconnect; once the desk reads again the stream is whole and the latest value
// reaches it.
TEST_F(WingLink, ADeskThatStopsReadingKeepsTheLinkAndGetsTheLatestValueOnceItReads) {
  sim_.set_receive_buffer(4096);
  start_sim("127.0.0.122");
  connect(nullptr);
  sim_.update_faults([](sim::SimFaults& f) { f.stall = true; });
  bool full = false;
  for (int i = 0; i < 2000000 && !full; ++i)
    full = !link_try_send_frame(gain_write("LCL", 3, i % 2 ? 10.0 : 20.0));
  ASSERT_TRUE(full) << "the desk never reads: the socket must fill";

  for (double db : {30.0, 31.0}) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(link_send_frame(gain_write("LCL", 3, db))) << db;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - t0);
    EXPECT_GE(waited.count(), 900) << "the send gave up before its time";
    EXPECT_TRUE(link_alive()) << "a frame that never started is no reason to drop the link";
  }
  EXPECT_EQ(rec_.count_containing("dropping"), 0);

  // The desk reads again and works through what queued, echoing each: the send (as the deferred
  // writer makes it, once per try) goes out as soon as there is room.
  sim_.update_faults([](sim::SimFaults& f) { f.stall = false; });
  ASSERT_TRUE(eventually([] { return link_send_frame(gain_write("LCL", 3, 33.0)); }, 30000));
  ASSERT_TRUE(sim_.wait_records(
      [](const std::vector<sim::SimRecord>& all) {
        return !all.empty() && all.back().request.path == "io/in/LCL/3/g" &&
               all.back().request.value.number == 33.0;
      },
      60000));
  EXPECT_EQ(sim_.junk_bytes(), 0u) << "the stream was cut inside a frame";
  EXPECT_TRUE(link_alive());
  EXPECT_EQ(sim_.accepted(), 1u) << "the desk was connected to again";
  for (const sim::SimRecord& r : sim_.records()) {
    if (r.request.path != "io/in/LCL/3/g") continue;
    EXPECT_TRUE(r.request.value.number != 30.0 && r.request.value.number != 31.0)
        << "a frame reported as not sent reached the desk";
  }
}

// The bytes of a frame as they go on the wire.
std::string wire(const NodeFrame& f) {
  return std::string(reinterpret_cast<const char*>(f.bytes), f.fill);
}

// The driver's gain write as LV1's call makes it only tries the socket; as any other caller makes
// it (the framework's deferred writer) it waits for the socket and its lock, and goes out as soon
// as the desk reads again, behind the frame that held the lock. The desk here is a plain socket
// that stops reading and then reads everything at once.
TEST(WingSendPaths, GainWritesWaitForTheSocketOnlyOutsideLv1sCalls) {
  test::DriverRecorder rec;
  Socket listener = Socket::tcp();
  listener.set_receive_buffer(4096);
  listener.set_reuse_address(true);  // an earlier run's connection may still wait out its close
  ASSERT_TRUE(listener.bind(Endpoint{*parse_ipv4("127.0.0.117"), kWingControlPort}));
  ASSERT_TRUE(listener.listen(1));
  ASSERT_TRUE(link_start("127.0.0.117", nullptr));
  Socket desk = listener.accept(4000);
  ASSERT_TRUE(desk.valid());
  ASSERT_TRUE(eventually([] { return link_alive(); }, 4000));
  struct Stop {
    ~Stop() { link_stop(); }
  } stop;

  bool full = false;
  for (int i = 0; i < 2000000 && !full; ++i)
    full = !link_try_send_frame(gain_write("LCL", 3, 10.0));
  ASSERT_TRUE(full) << "the desk never reads: the socket must fill";
  std::atomic<int> phase{0};  // 1: the lock holder is in its send, 2: it came back
  std::thread holder([&] {
    phase = 1;
    link_send_frame(gain_write("LCL", 4, 1.0));
    phase = 2;
  });
  while (phase.load() == 0) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  {
    Lv1Call lv1;
    EXPECT_FALSE(wing_send_gain("LCL", 3, 33.0));
    EXPECT_FALSE(wing_send_phantom("LCL", 3, 1));
  }
  EXPECT_EQ(phase.load(), 1) << "LV1's write came back only after the lock holder did";
  std::atomic<bool> written{false}, ok{false};
  std::thread framework([&] {
    ok = wing_send_gain("LCL", 3, 35.0);
    written = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(written.load()) << "the framework's write did not wait for the socket";

  // The desk reads again: everything queued, then the holder's frame, then the framework's.
  const std::string tail = wire(gain_write("LCL", 4, 1.0)) + wire(gain_write("LCL", 3, 35.0));
  std::string got;
  char buf[65536];
  while (!(got.size() >= tail.size() &&
           got.compare(got.size() - tail.size(), tail.size(), tail) == 0)) {
    int r = desk.recv(buf, sizeof buf, 2000);
    if (r <= 0) break;
    got.append(buf, size_t(r));
  }
  holder.join();
  framework.join();
  EXPECT_TRUE(ok.load());
  ASSERT_GE(got.size(), tail.size());
  EXPECT_EQ(got.substr(got.size() - tail.size()), tail);
  EXPECT_EQ(got.find(wire(gain_write("LCL", 3, 33.0))), std::string::npos)
      << "LV1's write went out although the driver said it did not";
  EXPECT_TRUE(link_alive());
}

// Replies that come after their request gave up are what the desk held when it got round to an
// old question, not changes at the desk: never pushes. One late reply, and a desk that froze,
// queued three reads and then answered them all with a value changed meanwhile.
TEST_F(WingLink, LateRepliesAreNeverTakenAsPushes) {
  start_sim("127.0.0.116");
  sim_.set(input_path("LCL", 4, "g"), SimValue::of_float(4.0));
  connect(nullptr);
  learn("LCL", 4, "g");
  test::PushRecorder pushes;
  const uint32_t before = link_late_replies_dropped();

  // Well past the read's 400 ms, so that a busy machine cannot bring the reply in time.
  sim_.update_faults([](sim::SimFaults& f) { f.delay_ms = 1000; });
  EXPECT_FALSE(read_leaf("LCL", 4, "g").ok);
  sim_.update_faults([](sim::SimFaults& f) { f.delay_ms = 0; });
  ASSERT_TRUE(eventually([&] { return link_late_replies_dropped() == before + 1; }, 3000));
  EXPECT_EQ(pushes.size(), 0u);
  sim_.set(input_path("LCL", 4, "g"), SimValue::of_float(6.0));  // a real move at the desk
  ASSERT_TRUE(pushes.wait_for(1, 2000));
  EXPECT_EQ(pushes.pushes()[0].value, 6.0);

  sim_.update_faults([](sim::SimFaults& f) { f.stall = f.hold_pushes = true; });
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(read_leaf("LCL", 4, "g").ok);
  sim_.set(input_path("LCL", 4, "g"), SimValue::of_float(9.0));
  sim_.update_faults([](sim::SimFaults& f) { f.stall = f.hold_pushes = false; });
  ASSERT_TRUE(eventually([&] { return link_late_replies_dropped() == before + 4; }, 3000));
  for (const auto& p : pushes.pushes())
    EXPECT_NE(p.value, 9.0) << "a late reply came through as a push";
  EXPECT_EQ(pushes.size(), 1u);
  Reply now = read_leaf("LCL", 4, "g");
  ASSERT_TRUE(now.ok);
  EXPECT_EQ(now.value(), 9.0) << "a fresh read gets the desk's value";

  // A whole-node read that gave up: its items, up to their end mark, are late as well, and the
  // next whole-node read gets its own.
  learn("LCL", 2, "g");
  learn("LCL", 2, "vph");
  sim_.update_faults([](sim::SimFaults& f) { f.delay_ms = 600; });
  EXPECT_FALSE(request(read_frame("LCL", 2, nullptr), 0, 500, false, true).ok);
  sim_.update_faults([](sim::SimFaults& f) { f.delay_ms = 0; });
  ASSERT_TRUE(eventually([&] { return link_late_replies_dropped() >= before + 6; }, 3000));
  Reply whole = request(read_frame("LCL", 2, nullptr), 0, 500, false, true);
  ASSERT_TRUE(whole.ok);
  EXPECT_EQ(read_be32(&whole.bytes[1]), sim_.hash_of(input_path("LCL", 2, "$ha")));
  EXPECT_EQ(pushes.size(), 1u) << "an item of the late whole-node reply came through as a push";
}

}  // namespace
}  // namespace ks
