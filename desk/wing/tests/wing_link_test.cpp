// ks-test: timeout=240
// The control link against the simulated desk on loopback: connecting, one request in flight
// while pushes arrive, keep-alive, drops and reconnects, stops that must be prompt, and desks
// that send garbage.
#include "desk/wing/wing_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "desk/wing/tests/support/link_requests.h"
#include "desk/wing/tests/support/wing_test_support.h"
#include "desk/wing/wing_nodes.h"
#include "desk/wing/wing_parse.h"
#include "desk/wing/wing_slots.h"
#include "os/socket.h"
#include "os/tests/support/manual_clock.h"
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

// What the driver's keep-alive does: read the gain of LCL 1.
bool keep_alive_read() {
  NodeFrame f = read_frame("LCL", 1, "g");
  return link_request(f, false, node_table().lookup("LCL", 1, "g"), nullptr, 0, nullptr, 400,
                      false);
}

// The first read of an input's gain, as the driver makes it: its definition, then its value.
struct GainRead {
  bool ok = false;
  double db = -999;
};
GainRead first_read(const char* bank, int n) {
  GainRead r;
  r.ok = wing_read_leaf(bank, n, "g", &r.db, nullptr);
  return r;
}

class WingLink : public testing::Test {
protected:
  // The link's ticks and waits run on a clock that moves only by the test's hand: a request
  // times out, a retry or a keep-alive comes due only when the test steps past it.
  void SetUp() override { link_set_clock(clock_.get()); }
  void start_sim(const char* ip) {
    ip_ = ip;
    ASSERT_TRUE(sim_.start(*parse_ipv4(ip))) << ip;
  }
  void connect(KeepAliveFn ka = keep_alive_read) {
    ASSERT_TRUE(link_start(ip_.c_str(), ka));
    ASSERT_TRUE(eventually([] { return link_alive(); }, 4000)) << "no connection to " << ip_;
  }
  void TearDown() override {
    if (HasFailure())
      for (const std::string& l : rec_.lines()) std::printf("  log: %s\n", l.c_str());
    uint32_t stuck = rec_.stuck();
    link_stop();
    // A thread left running may still read the clock: it stays for the rest of the process.
    g_next_start = clock_->now64() + 100000;
    if (rec_.stuck() != stuck) clock_.release();
    link_set_clock(nullptr);
    sim_.stop();
  }
  uint32_t learn(const char* bank, int n, const char* leaf) {
    uint32_t h = sim_.hash_of(input_path(bank, n, leaf));
    node_hash_learn(h, bank, uint32_t(n), leaf);
    return h;
  }
  // Runs a request that no reply will complete: once it waits (beside the connect thread's
  // nap) and `ready` holds, the clock is stepped past its time-out.
  // `grace_ms`: real time a reply that may still come is given before the clock is stepped.
  Reply expire(std::function<Reply()> call, uint32_t timeout_ms,
               std::function<bool()> ready = nullptr, uint32_t grace_ms = 0) {
    Reply r;
    std::atomic<bool> done{false};
    std::thread t([&] {
      r = call();
      done = true;
    });
    while (!done.load() && !clock_->wait_idle(2, 50)) {}
    if (ready) {
      EXPECT_TRUE(eventually(ready, 5000));
    }
    if (grace_ms) eventually([&] { return done.load(); }, grace_ms);
    // A request that only began its wait after the step is stepped again.
    for (int i = 0; i < 20 && !done.load(); ++i) {
      clock_->advance(timeout_ms);
      eventually([&] { return done.load(); }, 250);
    }
    t.join();
    return r;
  }

  // A first read the desk answers at once. Left waiting, it is not waited for forever: the clock
  // is stepped past its time-outs (generously late in real time) and it fails.
  GainRead read_now(const char* bank, int n) {
    GainRead r;
    std::atomic<bool> done{false};
    std::thread t([&] {
      r = first_read(bank, n);
      done = true;
    });
    for (int i = 0; i < 10 && !eventually([&] { return done.load(); }, 3000); ++i)
      clock_->advance(600);
    t.join();
    return r;
  }
  GainRead expire_read(std::function<GainRead()> call, uint32_t timeout_ms) {
    GainRead g;
    expire(
        [&] {
          g = call();
          Reply r;
          r.ok = g.ok;
          return r;
        },
        timeout_ms);
    return g;
  }

  // Each test's clock starts well after the last one's ended, so what an earlier test left in
  // the link's time (a back-off, a late reply's entry) is long over.
  static inline uint64_t g_next_start = 1000;
  std::unique_ptr<ManualClock> clock_ = std::make_unique<ManualClock>(g_next_start);
  test::DriverRecorder rec_;
  sim::WingSim sim_;
  std::string ip_;
};

// Opens a connection of its own to the desk after the link's threads have ended and asks it one
// question: once the desk answers, it has accepted every connection made before this one.
bool desk_accepted_all_before(const char* ip) {
  Socket probe = Socket::tcp();
  if (!probe.connect(Endpoint{*parse_ipv4(ip), kWingControlPort}, 2000)) return false;
  NodeFrame f = read_frame("LCL", 1, "g");
  if (!probe.send_all(f.bytes, f.fill, 2000)) return false;
  uint8_t buf[64];
  return probe.recv(buf, sizeof buf, 5000) > 0;
}

TEST_F(WingLink, ConnectsReadsAndWrites) {
  start_sim("127.0.0.101");
  sim_.set(input_path("LCL", 1, "g"), SimValue::of_float(12.5));
  connect();
  EXPECT_EQ(rec_.count_containing("[ctl] connected 127.0.0.101:2222 (native control)"), 1);

  Reply r = read_leaf("LCL", 1, "g");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.hash(), sim_.hash_of(input_path("LCL", 1, "g")));
  EXPECT_EQ(r.value(), 12.5);
  EXPECT_GE(link_sent_count(), 1u);
  EXPECT_GE(link_received_count(), 1u);

  // A write reaches the desk (stepped there), and its echo comes back as a push.
  test::PushRecorder pushes;
  learn("LCL", 3, "g");
  NodeFrame w;
  frame_reset(w);
  frame_put_path(w, "LCL", 3, "g");
  frame_put_float(w, 20.2f);
  ASSERT_TRUE(link_send_frame(w));
  ASSERT_TRUE(pushes.wait_for(1, 2000));
  SimValue at_desk;
  ASSERT_TRUE(sim_.get(input_path("LCL", 3, "g"), &at_desk));
  EXPECT_EQ(at_desk.number, 20.0);
  auto p = pushes.pushes();
  EXPECT_EQ(p[0].bank, "LCL");
  EXPECT_EQ(p[0].index, 3);
  EXPECT_EQ(p[0].leaf, "g");
  EXPECT_EQ(p[0].value, 20.0);
  EXPECT_GE(link_event_count(), 1u);
}

TEST_F(WingLink, MultiPartAndBlockReplies) {
  start_sim("127.0.0.102");
  connect();
  // Behind a leaf read whose end mark the desk sends only once this request is out: that mark
  // is the leaf's, and this reply still ends with its own.
  sim_.update_faults([](sim::SimFaults& f) { f.late_end_marks = true; });
  ASSERT_TRUE(read_leaf("LCL", 2, "g").ok);
  Reply whole = request(read_frame("LCL", 2, nullptr), 0, 500, false, true);
  ASSERT_TRUE(whole.ok);
  sim_.set_faults(sim::SimFaults{});
  // The items of the node, in the desk's order, each with the node's own hash.
  std::vector<uint32_t> hashes;
  for (size_t i = 0; i + 5 <= whole.bytes.size();) {
    ASSERT_EQ(whole.bytes[i], 0xD7);
    hashes.push_back(read_be32(&whole.bytes[i + 1]));
    size_t len = 0;
    ASSERT_EQ(token_length(&whole.bytes[i], whole.bytes.size() - i, &len), TokenScan::kComplete);
    i += len;
  }
  ASSERT_GE(hashes.size(), 3u);
  EXPECT_EQ(hashes[1], sim_.hash_of(input_path("LCL", 2, "g")));
  EXPECT_EQ(hashes[2], sim_.hash_of(input_path("LCL", 2, "vph")));

  // The definition block whole, in the console's long form and in the short one.
  for (bool console : {true, false}) {
    sim_.update_faults([&](sim::SimFaults& f) { f.console = console; });
    Reply def = request(read_frame("LCL", 2, "g", kDefinitionRequest), 0, 600, true);
    ASSERT_TRUE(def.ok) << console;
    size_t header = 0, total = 0;
    ASSERT_EQ(def.bytes[0], 0xDF) << console;
    ASSERT_TRUE(block_header(def.bytes.data(), def.bytes.size(), &header, &total)) << console;
    EXPECT_EQ(header, console ? 7u : 3u);
    EXPECT_EQ(total, def.bytes.size()) << console;
  }
}

// One request in flight at a time while the desk pushes another node's changes as fast as it
// can: every reply belongs to its request and every push arrives with its own value.
TEST_F(WingLink, RequestsWhilePushesArrive) {
  start_sim("127.0.0.103");
  sim_.set(input_path("LCL", 1, "g"), SimValue::of_float(7.5));
  connect();
  uint32_t h1 = learn("LCL", 1, "g");
  learn("LCL", 2, "g");
  test::PushRecorder pushes;

  std::atomic<bool> done{false};
  std::thread desk([&] {
    for (int i = 0; i < 300 && !done; ++i) {
      sim_.set(input_path("LCL", 2, "g"), SimValue::of_float(double(i % 40)));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  int ok = 0;
  for (int i = 0; i < 100; ++i) {
    Reply r = request(read_frame("LCL", 1, "g"), h1);
    if (!r.ok) continue;
    ++ok;
    EXPECT_EQ(r.hash(), h1);
    EXPECT_EQ(r.value(), 7.5);
  }
  done = true;
  desk.join();
  EXPECT_EQ(ok, 100);
  SimValue last;
  sim_.get(input_path("LCL", 2, "g"), &last);
  ASSERT_TRUE(eventually(
      [&] {
        auto p = pushes.pushes();
        return !p.empty() && p.back().value == last.number;
      },
      2000));
  for (const auto& p : pushes.pushes()) {
    EXPECT_EQ(p.index, 2);
    EXPECT_GE(p.value, 0.0);
    EXPECT_LT(p.value, 40.0);
  }
}

TEST_F(WingLink, DropWhileRequestPendingFailsAtOnceThenReconnects) {
  start_sim("127.0.0.104");
  connect();
  // Held far longer than the test can take on a loaded machine: the drop ends the hold at once.
  sim_.update_faults([](sim::SimFaults& f) { f.delay_ms = 60000; });
  std::atomic<bool> returned{false}, result{true};
  std::thread reader([&] {
    result = read_leaf("LCL", 1, "g", 2500).ok;
    returned = true;
  });
  ASSERT_TRUE(clock_->wait_idle(2)) << "the read waits beside the connect thread";
  sim_.drop_connections();
  // The clock stands still: only the drop can end the read.
  bool woken = eventually([&] { return returned.load(); }, 5000);
  if (!woken) clock_->advance(2500);
  reader.join();
  EXPECT_TRUE(woken) << "woken by the drop, not by its time-out";
  EXPECT_FALSE(result.load());

  // The next attempt comes 3 s after the last one, not before.
  sim_.update_faults([](sim::SimFaults& f) { f.delay_ms = 0; });
  ASSERT_TRUE(eventually([] { return !link_alive(); }, 3000));
  clock_->advance(2999);
  ASSERT_TRUE(clock_->wait_idle(1)) << "the connect thread naps";
  EXPECT_EQ(sim_.accepted(), 1u);
  clock_->advance(150);  // its next look at the clock
  bool back = eventually([&] { return sim_.connections() == 1 && link_alive(); }, 5000);
  ASSERT_TRUE(back) << sim_.accepted() << " " << link_alive() << " " << sim_.connections();
  EXPECT_EQ(sim_.accepted(), 2u);
  EXPECT_TRUE(read_leaf("LCL", 1, "g").ok);
}

TEST_F(WingLink, KeepAliveDropsASilentDesk) {
  start_sim("127.0.0.105");
  connect();
  sim_.update_faults([](sim::SimFaults& f) { f.silent = true; });
  ASSERT_TRUE(clock_->wait_idle(1));
  uint32_t sent = link_sent_count();
  clock_->advance(4000);
  ASSERT_TRUE(clock_->wait_idle(1));
  EXPECT_EQ(link_sent_count(), sent) << "only after more than 4 s without a send";
  clock_->advance(120);  // the connect thread's next look at the clock
  ASSERT_TRUE(clock_->wait_idle(1)) << "the keep-alive read waits for its reply";
  EXPECT_EQ(link_sent_count(), sent + 1);
  EXPECT_EQ(rec_.count_containing("[ctl] keep-alive failed"), 0);
  clock_->advance(400);
  ASSERT_TRUE(eventually(
      [&] { return rec_.count_containing("[ctl] keep-alive failed, dropping") == 1; }, 3000));
  sim_.update_faults([](sim::SimFaults& f) { f.silent = false; });
  // The last attempt was long ago: the connection comes back at the connect thread's next look.
  bool back = eventually(
      [&] {
        clock_->advance(120);
        return sim_.accepted() == 2 && link_alive();
      },
      5000);
  EXPECT_TRUE(back) << sim_.accepted() << " " << link_alive() << " " << sim_.connections();
  clock_->advance(400);  // past the back-off an unguarded read waits out after the failed one
  EXPECT_TRUE(read_leaf("LCL", 1, "g").ok);
}

// A listener whose accept queue is full: further connects neither succeed nor fail.
struct HangingDesk {
  Socket listener;
  std::vector<Socket> fillers;
  bool open(const char* ip) {
    listener = Socket::tcp();
    if (!listener.bind(Endpoint{*parse_ipv4(ip), 2222}) || !listener.listen(1)) return false;
    for (int i = 0; i < 4; ++i) {
      Socket s = Socket::tcp();
      s.connect(Endpoint{*parse_ipv4(ip), 2222}, 200);
      fillers.push_back(std::move(s));
    }
    return true;
  }
};

TEST_F(WingLink, StopDuringAHangingConnectIsPrompt) {
  HangingDesk desk;
  ASSERT_TRUE(desk.open("127.0.0.106"));
  ASSERT_TRUE(link_start("127.0.0.106", keep_alive_read));
  // The attempt reads the clock as it begins; step until it has given up.
  ASSERT_TRUE(eventually(
      [&] {
        clock_->advance(100);
        return link_failed_connects() == 1;
      },
      5000));
  EXPECT_EQ(rec_.count_containing("(attempt 1, timed out"), 1);
  // The next attempt starts 3 s after the first began (at least 2 s before it failed); stop in
  // the middle of its 2 s wait.
  clock_->set(clock_->now64() + 1200);
  ASSERT_TRUE(clock_->wait_idle(0));
  EXPECT_EQ(clock_->waiting(), 0) << "the connect thread is in its attempt, not in a nap";
  clock_->advance(1000);
  // The clock stands still from here: the attempt ends only because of the stop, or its thread
  // is left behind and counted.
  link_stop();
  EXPECT_EQ(rec_.stuck(), 0u);
  EXPECT_EQ(link_failed_connects(), 1u) << "the stopped attempt is no failure";
  EXPECT_FALSE(link_alive());
}

TEST_F(WingLink, StartTwiceKeepsOneConnection) {
  start_sim("127.0.0.107");
  connect();
  EXPECT_TRUE(link_start("127.0.0.107", keep_alive_read));
  link_stop();
  EXPECT_EQ(rec_.stuck(), 0u);
  ASSERT_TRUE(desk_accepted_all_before("127.0.0.107"));
  EXPECT_EQ(sim_.accepted(), 2u) << "the link's one connection and the probe";
  // A clean stop and a new start: one new connection.
  connect();
  link_stop();
  EXPECT_EQ(rec_.stuck(), 0u);
  ASSERT_TRUE(desk_accepted_all_before("127.0.0.107"));
  EXPECT_EQ(sim_.accepted(), 4u);
}

// A keep-alive that holds the connect thread until the test lets it go (10 s at most).
struct Hold {
  std::mutex m;
  std::condition_variable cv;
  bool armed = false, held = false;
};
Hold g_hold;

bool holding_keep_alive() {
  std::unique_lock<std::mutex> g(g_hold.m);
  if (!g_hold.armed) return true;
  g_hold.held = true;
  g_hold.cv.notify_all();
  g_hold.cv.wait_for(g, std::chrono::seconds(10), [] { return !g_hold.armed; });
  g_hold.held = false;
  g_hold.cv.notify_all();
  return true;
}

void arm_hold(bool on) {
  std::lock_guard<std::mutex> g(g_hold.m);
  g_hold.armed = on;
  g_hold.cv.notify_all();
}

bool hold_is(bool held) {
  std::unique_lock<std::mutex> g(g_hold.m);
  return g_hold.cv.wait_for(g, std::chrono::seconds(8), [&] { return g_hold.held == held; });
}

// A thread that does not come back is counted, and no second set of threads starts beside it.
TEST_F(WingLink, StuckThreadIsCountedAndBlocksRestart) {
  start_sim("127.0.0.108");
  arm_hold(true);
  connect(holding_keep_alive);
  ASSERT_TRUE(clock_->wait_idle(1));
  clock_->advance(4001);
  ASSERT_TRUE(hold_is(true));
  link_stop();
  EXPECT_EQ(rec_.stuck(), 1u) << "the connect thread, past its 2000 ms";
  EXPECT_FALSE(link_start("127.0.0.108", holding_keep_alive));
  EXPECT_EQ(rec_.count_containing("still running"), 1);
  arm_hold(false);
  ASSERT_TRUE(hold_is(false));
  ASSERT_TRUE(eventually([] { return link_start("127.0.0.108", holding_keep_alive); }, 2000));
  ASSERT_TRUE(eventually([] { return link_alive(); }, 4000));
}

// A desk that stops reading: the send that finds no room within its time gives up with nothing
// of its frame sent, so the link stays up and the stream holds whole frames only.
TEST_F(WingLink, SendGivesUpOnADeskThatStopsReadingWithoutCuttingAFrame) {
  Socket listener = Socket::tcp();
  // As the desk simulator does: an earlier run's connection may still wait out its close here.
  listener.set_reuse_address(true);
  ASSERT_TRUE(listener.bind(Endpoint{*parse_ipv4("127.0.0.109"), 2222}));
  ASSERT_TRUE(listener.listen(4));
  ip_ = "127.0.0.109";
  ASSERT_TRUE(link_start("127.0.0.109", nullptr));
  Socket peer = listener.accept(3000);
  ASSERT_TRUE(peer.valid());
  ASSERT_TRUE(eventually([] { return link_alive(); }, 2000));
  NodeFrame big;
  frame_reset(big);
  for (int i = 0; i < 250; ++i) frame_put_byte(big, 0x01);
  bool failed = false;
  size_t sent = 0;
  for (int i = 0; i < 400000 && !failed; ++i) {
    failed = !link_send_frame(big);
    sent += failed ? 0 : 1;
  }
  ASSERT_TRUE(failed) << "the peer never reads: the buffers must fill and the send give up";
  EXPECT_TRUE(link_alive());
  EXPECT_EQ(rec_.count_containing("dropping"), 0);
  size_t got = 0;
  char buf[65536];
  for (int r; (r = peer.recv(buf, sizeof buf, 500)) > 0;) got += size_t(r);
  EXPECT_EQ(got, sent * big.fill) << "a frame went out in part";
}

TEST_F(WingLink, RefusedConnectsAreCounted) {
  ASSERT_TRUE(link_start("127.0.0.110", nullptr));
  ASSERT_TRUE(eventually([] { return link_failed_connects() >= 1; }, 3000));
  EXPECT_EQ(
      rec_.count_containing("[ctl] cannot connect to 127.0.0.110:2222 (attempt 1, socket error"),
      1);
  EXPECT_FALSE(link_alive());
  EXPECT_FALSE(link_start("", nullptr));
}

// Garbage from the desk before a reply: the reply still matches its request, and nothing in
// the garbage becomes a pushed value.
TEST_F(WingLink, HostileDeskStreams) {
  start_sim("127.0.0.111");
  sim_.set(input_path("LCL", 1, "g"), SimValue::of_float(3.0));
  connect();
  uint32_t h = learn("LCL", 1, "g");
  test::PushRecorder pushes;

  struct Case {
    const char* what;
    void (*arm)(sim::SimFaults&);
    bool reply_lost;
  };
  const Case cases[] = {
      {"oversized long block before the reply", [](sim::SimFaults& f) { f.oversize_next = 1; },
       false},
      {"oversized short block before the reply",
       [](sim::SimFaults& f) {
         f.console = false;
         f.oversize_next = 1;
       },
       false},
      {"unknown token before the reply", [](sim::SimFaults& f) { f.unknown_next = 1; }, false},
      {"garbled reply", [](sim::SimFaults& f) { f.garble_next = 1; }, true},
      {"reply sent one byte per segment", [](sim::SimFaults& f) { f.bytewise = true; }, false},
  };
  for (const Case& c : cases) {
    sim_.update_faults(c.arm);
    uint32_t received = link_received_count();
    auto read = [&] { return request(read_frame("LCL", 1, "g"), h, 1500); };
    // Once the garbled bytes are in, nothing will complete the request: its time runs out.
    Reply r = c.reply_lost ? expire(read, 1500, [&] { return link_received_count() > received; })
                           : read();
    EXPECT_EQ(r.ok, !c.reply_lost) << c.what;
    if (r.ok) {
      EXPECT_EQ(r.hash(), h) << c.what;
      EXPECT_EQ(r.value(), 3.0) << c.what;
    }
    sim_.set_faults(sim::SimFaults{});
    Reply next = request(read_frame("LCL", 1, "g"), h);
    EXPECT_TRUE(next.ok) << c.what << ": the link recovers for the next request";
    EXPECT_EQ(next.value(), 3.0) << c.what;
  }

  std::mt19937 rng(5);
  std::vector<uint8_t> junk(20000);
  for (auto& b : junk) b = uint8_t(rng());
  sim_.inject(junk);
  // Random bytes may hold a length that swallows what follows, and a read fails. The link stays
  // up (only a close, an error or a failed keep-alive drops it) until the keep-alive fails too:
  // then a clean connection is made and reads work again. The reply is given half a second of
  // real time first, since under load it can come after the request's wait began.
  auto read_after = [&] {
    return expire([&] { return request(read_frame("LCL", 1, "g"), h, 1500); }, 1500, nullptr, 500);
  };
  Reply after = read_after();
  bool recovered = after.ok;
  if (!recovered) {
    const uint32_t accepted = sim_.accepted();
    for (int i = 0; i < 80 && !(sim_.accepted() > accepted && link_alive()); ++i) {
      clock_->advance(500);
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_GT(sim_.accepted(), accepted) << "a clean connection after the keep-alive failed";
    EXPECT_EQ(rec_.count_containing("[ctl] keep-alive failed, dropping"), 1);
    after = read_after();
    recovered = after.ok;
  }
  EXPECT_TRUE(recovered);
  EXPECT_EQ(after.value(), 3.0);
  for (const auto& p : pushes.pushes())
    ADD_FAILURE() << "false push " << p.bank << " " << p.index << "/" << p.leaf << " " << p.value;
  EXPECT_GE(link_rx_errors().oversize, 1u);
  EXPECT_GE(link_rx_errors().unknown_tokens, 2u);
  EXPECT_TRUE(link_alive());
}

// A desk frozen before its first answer (a console still loading its show keeps TCP 2222 open)
// for longer than any read waits, that then answers all it queued: the definition of one input,
// asked for before the freeze, is dropped as late, and the other input asked for after it learns
// its own, on the same connection. Both on a desk that ends every answer and on one that ends
// only whole-node answers; neither has shown an end mark yet.
TEST_F(WingLink, ADefinitionThatComesAfterTheFreezeIsNeverAnotherInputs) {
  start_sim("127.0.0.118");
  struct Case {
    const char* what;
    bool console;
    int late, asked;  // inputs of bank C: the one asked before the freeze, the one after
  };
  const Case cases[] = {
      {"desk that ends only whole-node answers", false, 41, 42},
      {"console-like desk", true, 43, 44},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim_.set_faults(sim::SimFaults{});
    sim_.update_faults([&](sim::SimFaults& f) {
      f.console = c.console;
      f.stall = true;  // frozen from the start: nothing is read, nothing answered
    });
    sim_.set(input_path("C", c.late, "g"), SimValue::of_float(7.0));
    sim_.set(input_path("C", c.asked, "g"), SimValue::of_float(-2.0));
    const uint32_t late_hash = sim_.hash_of(input_path("C", c.late, "g"));
    const uint32_t own_hash = sim_.hash_of(input_path("C", c.asked, "g"));
    const uint32_t accepted = sim_.accepted() + 1;  // this row's connection
    connect(nullptr);
    EXPECT_FALSE(expire_read([&] { return first_read("C", c.late); }, 600).ok);
    clock_->advance(30001);  // frozen well past every wait
    std::atomic<bool> done{false};
    GainRead asked;
    std::thread asker([&] {
      asked = first_read("C", c.asked);
      done = true;
    });
    // The desk thaws and answers what it queued while the second read waits (its clock stands).
    eventually([&] { return done.load() || clock_->wait_idle(2, 50); }, 5000);
    sim_.update_faults([](sim::SimFaults& f) { f.stall = false; });
    bool answered = eventually([&] { return done.load(); }, 5000);
    if (!answered) clock_->advance(600);
    asker.join();
    EXPECT_TRUE(answered && asked.ok) << "the read after the freeze gets its own answer";
    EXPECT_EQ(asked.db, -2.0);
    EXPECT_EQ(node_table().lookup("C", uint32_t(c.asked), "g"), own_hash);
    EXPECT_EQ(sim_.accepted(), accepted) << "the same connection";
    // The input asked before the freeze learns its own when it is read again.
    clock_->advance(400);  // past the back-off
    GainRead again = read_now("C", c.late);
    EXPECT_TRUE(again.ok);
    EXPECT_EQ(again.db, 7.0);
    EXPECT_EQ(node_table().lookup("C", uint32_t(c.late), "g"), late_hash);
    link_stop();
  }
}

// A definition given up on whose block comes only after another input's guarded read completed
// (the desk's push of that input while the desk, frozen, queued the definition and the reads
// after it): no input learns another's hash, and each input's later definition read learns its
// own. On both kinds of stream, in a fresh connection's first requests and after them.
TEST_F(WingLink, AGivenUpDefinitionIsNeverAnotherInputs) {
  start_sim("127.0.0.124");
  struct Case {
    const char* what;
    bool console, first_sweep;
    int given_up, pushed, next;  // inputs of bank B: the definition given up on, the guarded
                                 // read the desk pushes, the definition asked after them
  };
  const Case cases[] = {
      {"console-like desk, first sweep", true, true, 1, 2, 3},
      {"console-like desk, after the first sweep", true, false, 4, 5, 6},
      {"desk that ends only whole-node answers, first sweep", false, true, 7, 8, 9},
      {"desk that ends only whole-node answers, after the first sweep", false, false, 10, 11, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim_.set_faults(sim::SimFaults{});
    sim_.update_faults([&](sim::SimFaults& f) { f.console = c.console; });
    for (int n : {c.given_up, c.pushed, c.next})
      sim_.set(input_path("B", n, "g"), SimValue::of_float(double(n)));
    const uint32_t pushed_hash = learn("B", c.pushed, "g");
    connect(nullptr);
    if (!c.first_sweep) {
      ASSERT_TRUE(request(read_frame("B", c.pushed, "g"), pushed_hash).ok);
    }
    sim_.update_faults([](sim::SimFaults& f) { f.stall = true; });
    EXPECT_FALSE(expire_read([&] { return first_read("B", c.given_up); }, 600).ok);
    // The guarded read waits; the engineer moves that input at the desk meanwhile.
    {
      std::atomic<bool> done{false};
      std::thread reader([&] {
        request(read_frame("B", c.pushed, "g"), pushed_hash);
        done = true;
      });
      eventually([&] { return done.load() || clock_->wait_idle(2, 50); }, 5000);
      sim_.set(input_path("B", c.pushed, "g"), SimValue::of_float(20.0));
      if (!eventually([&] { return done.load(); }, 1000)) clock_->advance(400);
      reader.join();
    }
    clock_->advance(400);  // past the back-off of a failed read
    // The next input's definition goes out behind the queued ones; the desk thaws while it waits.
    std::atomic<bool> done{false};
    std::thread asker([&] {
      first_read("B", c.next);
      done = true;
    });
    eventually([&] { return done.load() || clock_->wait_idle(2, 50); }, 5000);
    sim_.update_faults([](sim::SimFaults& f) { f.stall = false; });
    for (int i = 0; i < 10 && !eventually([&] { return done.load(); }, 3000); ++i)
      clock_->advance(600);
    asker.join();
    const uint32_t given_up_hash = sim_.hash_of(input_path("B", c.given_up, "g"));
    const uint32_t next_hash = sim_.hash_of(input_path("B", c.next, "g"));
    EXPECT_NE(node_table().lookup("B", uint32_t(c.next), "g"), given_up_hash)
        << "the given-up definition was learned for the next input";
    // Each input's later read learns its own.
    clock_->advance(400);
    EXPECT_TRUE(read_now("B", c.next).ok);
    EXPECT_EQ(node_table().lookup("B", uint32_t(c.next), "g"), next_hash);
    clock_->advance(400);
    EXPECT_TRUE(read_now("B", c.given_up).ok);
    EXPECT_EQ(node_table().lookup("B", uint32_t(c.given_up), "g"), given_up_hash);
    link_stop();
  }
}

// A guarded read given up on, then nothing else asked, and the desk's genuine move of that input
// 1 s, 5 s or 35 s later, and another a second after that: every move is an event, and the late
// answer itself, where it comes, is not. On both kinds of stream.
TEST_F(WingLink, AGivenUpReadNeverSwallowsTheInputsNextMoves) {
  start_sim("127.0.0.125");
  struct Case {
    const char* what;
    bool console, answered_late;
    uint64_t first_move_ms;  // after the read gave up
    int input;               // of bank C
  };
  const Case cases[] = {
      {"console-like desk, answer never comes, move after 1 s", true, false, 1000, 1},
      {"console-like desk, answer never comes, move after 5 s", true, false, 5000, 2},
      {"console-like desk, answer never comes, move after 35 s", true, false, 35000, 3},
      {"whole-node ends only, answer never comes, move after 1 s", false, false, 1000, 4},
      {"whole-node ends only, answer never comes, move after 5 s", false, false, 5000, 5},
      {"whole-node ends only, answer never comes, move after 35 s", false, false, 35000, 6},
      {"console-like desk, answer comes late, move after 1 s", true, true, 1000, 7},
      {"console-like desk, answer comes late, move after 35 s", true, true, 35000, 8},
      {"whole-node ends only, answer comes late, move after 1 s", false, true, 1000, 9},
      {"whole-node ends only, answer comes late, move after 35 s", false, true, 35000, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = input_path("C", c.input, "g");
    sim_.set_faults(sim::SimFaults{});
    sim_.update_faults([&](sim::SimFaults& f) { f.console = c.console; });
    sim_.set(path, SimValue::of_float(1.0));
    const uint32_t h = learn("C", c.input, "g");
    connect(nullptr);
    test::PushRecorder pushes;
    sim_.clear_records();
    const uint32_t sent_before = link_sent_count(), late_before = link_late_replies_dropped();
    sim_.update_faults([&](sim::SimFaults& f) {
      if (c.answered_late)
        f.delay_ms = 1000;  // real time: it comes once the read has given up
      else
        f.unanswered_path = path;
    });
    EXPECT_FALSE(expire([&] { return request(read_frame("C", c.input, "g"), h); }, 400).ok);
    const uint64_t gave_up = clock_->now64();
    sim_.set_faults(sim::SimFaults{});
    sim_.update_faults([&](sim::SimFaults& f) { f.console = c.console; });
    // The desk has answered (or passed over) everything it was asked.
    ASSERT_TRUE(sim_.wait_records(
        [&](auto& r) { return r.size() == link_sent_count() - sent_before; }, 5000));
    std::vector<double> moves;
    for (uint64_t after : {c.first_move_ms, c.first_move_ms + 1000}) {
      clock_->set(gave_up + after);
      const double v = 10.0 + double(moves.size());
      moves.push_back(v);
      sim_.set(path, SimValue::of_float(v));
      EXPECT_TRUE(eventually(
          [&] {
            auto p = pushes.pushes();
            return !p.empty() && p.back().value == v;
          },
          3000))
          << "the move " << after << " ms after the read gave up";
    }
    std::vector<double> got;
    for (const auto& p : pushes.pushes()) got.push_back(p.value);
    EXPECT_EQ(got, moves) << "each move an event, and nothing else";
    EXPECT_EQ(link_late_replies_dropped(), late_before + (c.answered_late ? 1 : 0));
    link_stop();
  }
}

// A desk that never answers one definition path: for 3 minutes the read is retried as the
// driver retries it, and each time costs that read alone. The link stays up (no reconnect),
// every other input's first read succeeds throughout, and nothing is learned for the path; once
// the desk answers it, its read learns its own.
TEST_F(WingLink, APathNeverAnsweredCostsOnlyItsRead) {
  start_sim("127.0.0.126");
  struct Case {
    const char* what;
    bool console;
    int never;       // input of bank C whose gain's definition is never answered
    int first_other;  // the other inputs read, of bank A, from this one on
  };
  const Case cases[] = {
      {"console-like desk", true, 31, 1},
      {"desk that ends only whole-node answers", false, 32, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string never = input_path("C", c.never, "g");
    sim_.set_faults(sim::SimFaults{});
    sim_.update_faults([&](sim::SimFaults& f) {
      f.console = c.console;
      f.unanswered_path = never;
    });
    const uint32_t accepted = sim_.accepted() + 1;  // this row's connection
    connect(nullptr);
    const uint64_t start = clock_->now64();
    int other = c.first_other, ok = 0, asked = 0;
    while (clock_->now64() - start < 180000) {
      EXPECT_FALSE(expire_read([&] { return first_read("C", c.never); }, 600).ok);
      clock_->advance(400);  // past the back-off
      sim_.set(input_path("A", other, "g"), SimValue::of_float(double(other)));
      GainRead r = read_now("A", other);
      ++asked;
      if (r.ok && r.db == double(other) &&
          node_table().lookup("A", uint32_t(other), "g") ==
              sim_.hash_of(input_path("A", other, "g")))
        ++ok;
      ++other;
      clock_->advance(9000);
    }
    EXPECT_EQ(ok, asked) << "every other input's first read";
    EXPECT_EQ(sim_.accepted(), accepted) << "no reconnect";
    EXPECT_TRUE(link_alive());
    EXPECT_EQ(node_table().lookup("C", uint32_t(c.never), "g"), 0u);
    // The desk answers it at last: its own definition is learned.
    sim_.update_faults([](sim::SimFaults& f) { f.unanswered_path.clear(); });
    clock_->advance(1000);
    EXPECT_TRUE(read_now("C", c.never).ok);
    EXPECT_EQ(node_table().lookup("C", uint32_t(c.never), "g"), sim_.hash_of(never));
    link_stop();
  }
}

// A definition that names the leaf asked for, but of a node under another parent than the one
// the input's definitions carried, is never learned: it came for another node's request.
TEST_F(WingLink, ADefinitionUnderAnotherParentIsNeverLearned) {
  start_sim("127.0.0.120");
  connect(nullptr);
  double v = 0;
  ASSERT_TRUE(wing_read_leaf("LCL", 18, "g", &v, nullptr));  // the input's parent is seen
  sim_.update_faults([](sim::SimFaults& f) { f.stall = true; });
  std::atomic<bool> done{false}, ok{true};
  std::thread asker([&] {
    ok = wing_read_leaf("LCL", 18, "vph", &v, nullptr);
    done = true;
  });
  ASSERT_TRUE(clock_->wait_idle(2)) << "the definition request waits";
  // LCL 19's 48 V definition, as the desk lays one out, arrives while LCL 18's is asked for.
  std::vector<uint8_t> body;
  auto be32 = [&body](uint32_t x) {
    for (int i = 3; i >= 0; --i) body.push_back(uint8_t(x >> (8 * i)));
  };
  be32(sim_.hash_of("io/in/LCL/19"));
  be32(sim_.hash_of(input_path("LCL", 19, "vph")));
  for (int b : std::initializer_list<int>{0, 3, 3, 'v', 'p', 'h', 3, 'v', 'p', 'h', 0, 0x40})
    body.push_back(uint8_t(b));
  std::vector<uint8_t> wire = {0xDF, 0xDE, 0x00, uint8_t(body.size())};  // DF opens a block
  for (uint8_t b : body) {
    wire.push_back(b);
    if (b == 0xDF) wire.push_back(0xDE);
  }
  sim_.inject(wire);
  ASSERT_TRUE(eventually([&] { return done.load(); }, 3000)) << "the block completed it";
  asker.join();
  EXPECT_FALSE(ok.load());
  EXPECT_EQ(node_table().lookup("LCL", 18, "vph"), 0u);
  EXPECT_EQ(rec_.count_containing("[read] LCL 18/vph: the definition that came is of a node "
                                  "under another parent"),
            1);
  // Its own definition, when the desk answers, is learned by the next read.
  sim_.update_faults([](sim::SimFaults& f) { f.stall = false; });
  clock_->advance(1000);  // past the back-off
  Reply r;
  for (int i = 0; i < 5 && !r.ok; ++i) {
    r = expire(
        [&] {
          Reply x;
          x.ok = wing_read_leaf("LCL", 18, "vph", &v, nullptr);
          return x;
        },
        600, nullptr, 300);
  }
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(node_table().lookup("LCL", 18, "vph"), sim_.hash_of(input_path("LCL", 18, "vph")));
}

// An item that stays incomplete does not drop the connection: the rest of it may still come.
TEST_F(WingLink, AnIncompleteItemWaitsForItsRest) {
  start_sim("127.0.0.119");
  connect(nullptr);
  test::PushRecorder pushes;
  const uint32_t h = learn("LCL", 17, "g");
  const uint32_t accepted = sim_.accepted();
  std::vector<uint8_t> item = {
      0xD7, uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h), 0xD5};
  float db = 6.5f;
  uint32_t bits;
  std::memcpy(&bits, &db, 4);
  for (int i = 3; i >= 0; --i) item.push_back(uint8_t(bits >> (8 * i)));
  ASSERT_EQ(std::count(item.begin(), item.end(), 0xDF), 0) << "sent without escapes";
  sim_.inject(std::vector<uint8_t>(item.begin(), item.begin() + 7));
  const uint32_t received = link_received_count();
  ASSERT_TRUE(eventually([&] { return link_received_count() > received; }, 3000));
  for (int i = 0; i < 10; ++i) {
    clock_->advance(500);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  EXPECT_TRUE(link_alive());
  EXPECT_EQ(sim_.accepted(), accepted) << "the same connection";
  sim_.inject(std::vector<uint8_t>(item.begin() + 7, item.end()));
  ASSERT_TRUE(pushes.wait_for(1, 3000));
  EXPECT_EQ(pushes.pushes()[0].value, 6.5);
  EXPECT_EQ(pushes.pushes()[0].index, 17);
}

// A reply that arrives after its request gave up never completes the next request, nor comes
// through as a push: a guarded read tells it by its hash, an unguarded one by the end marks (it
// also waits out the back-off).
TEST_F(WingLink, LateReplyNeverCompletesTheNextRequest) {
  start_sim("127.0.0.112");
  for (int n = 4; n <= 7; ++n) sim_.set(input_path("LCL", n, "g"), SimValue::of_float(double(n)));
  connect();
  uint32_t h4 = learn("LCL", 4, "g"), h5 = learn("LCL", 5, "g");
  struct Case {
    const char* what;
    int late, next;
    uint32_t late_hash, next_hash;
  };
  const Case cases[] = {
      {"guarded reads", 4, 5, h4, h5},
      {"unguarded reads", 6, 7, 0, 0},
  };
  for (const Case& c : cases) {
    clock_->advance(400);  // past the back-off of an earlier failure
    // The desk holds the reply until after the request has given up.
    sim_.update_faults([](sim::SimFaults& f) { f.delay_ms = 150; });
    uint32_t events = link_event_count(), dropped = link_late_replies_dropped();
    EXPECT_FALSE(
        expire([&] { return request(read_frame("LCL", c.late, "g"), c.late_hash); }, 400).ok)
        << c.what;
    sim_.update_faults([](sim::SimFaults& f) { f.delay_ms = 0; });
    std::atomic<bool> returned{false};
    Reply r;
    std::thread next([&] {
      r = request(read_frame("LCL", c.next, "g"), c.next_hash, 1500);
      returned = true;
    });
    if (c.next_hash == 0) {
      // An unguarded read waits out the back-off; the late reply comes in meanwhile.
      ASSERT_TRUE(clock_->wait_idle(2)) << c.what;
      EXPECT_TRUE(eventually([&] { return link_late_replies_dropped() > dropped; }, 3000))
          << c.what;
      EXPECT_FALSE(returned.load()) << "an unguarded read waits out the back-off";
      clock_->advance(400);
    }
    bool answered = eventually([&] { return returned.load(); }, 5000);
    if (!answered) clock_->advance(1500);
    next.join();
    ASSERT_TRUE(answered && r.ok) << c.what;
    EXPECT_EQ(r.hash(), sim_.hash_of(input_path("LCL", c.next, "g"))) << c.what;
    EXPECT_EQ(r.value(), double(c.next)) << c.what;
    EXPECT_EQ(link_late_replies_dropped(), dropped + 1) << c.what << ": the late reply dropped";
    EXPECT_EQ(link_event_count(), events) << c.what << ": and not taken as a push";
  }
}

// A desk that ends every answer with an end mark leaves one answer unended: the whole-node read
// behind it takes that answer's mark for its own and fails once (its own mark goes to the one
// still owed); the fence after it sets the count right, and reads work again on the same
// connection, never with a wrong reply.
TEST_F(WingLink, AnAnswerNeverEndedCostsOneReadNotAReconnect) {
  start_sim("127.0.0.113");
  sim_.set(input_path("LCL", 3, "g"), SimValue::of_float(9.0));
  connect(nullptr);  // no keep-alive: only the reads of the test
  uint32_t h = learn("LCL", 3, "g");
  ASSERT_TRUE(request(read_frame("LCL", 3, "g"), h).ok);  // ended: every answer is
  sim_.update_faults([](sim::SimFaults& f) { f.console = false; });
  ASSERT_TRUE(request(read_frame("LCL", 3, "g"), h).ok);  // this one never will be
  sim_.set_faults(sim::SimFaults{});
  ASSERT_TRUE(sim_.wait_records([](auto& r) { return r.size() == 2; }, 2000));

  Reply whole = expire([&] { return request(read_frame("LCL", 3, nullptr), 0, 500, false, true); },
                       500, [&] { return sim_.records().size() == 3; });
  EXPECT_FALSE(whole.ok);
  clock_->advance(400);  // past the back-off
  Reply again = expire([&] { return request(read_frame("LCL", 3, nullptr), 0, 500, false, true); },
                       500, nullptr, 3000);
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(read_be32(&again.bytes[1]), sim_.hash_of(input_path("LCL", 3, "$ha")));
  EXPECT_TRUE(request(read_frame("LCL", 3, "g"), h).ok);
  EXPECT_EQ(sim_.accepted(), 1u) << "the same connection";
  EXPECT_EQ(rec_.count_containing("dropping"), 0);
}

}  // namespace
}  // namespace ks
