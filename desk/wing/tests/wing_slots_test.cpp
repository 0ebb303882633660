// ks-test: timeout=180
// The WING driver's slots against the simulated desk: the hash preload, guarded reads, the
// whole-node preamp read, writes and pushes, gain range, patch, card and port reads.
#include "desk/wing/wing_slots.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <thread>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "desk/wing/tests/support/wing_test_support.h"
#include "desk/wing/wing_link.h"
#include "desk/wing/wing_nodes.h"
#include "os/socket.h"
#include "sim/wing/wing_sim.h"

namespace ks {
namespace {

using sim::SimValue;
using test::eventually;

std::string in(const char* bank, int n, const char* leaf) {
  return std::string("io/in/") + bank + "/" + std::to_string(n) + "/" + leaf;
}

struct Event {
  std::string bank, kind;
  int32_t n;
  double value;
  uint8_t flag;
};
std::mutex g_m;
std::vector<Event> g_events;
void KS_ABI on_event(const char* bank, int32_t n, const char* kind, double value, uint8_t flag,
                     const void* extra) {
  std::lock_guard<std::mutex> g(g_m);
  g_events.push_back(Event{bank, kind, n, value, flag});
  EXPECT_EQ(extra, nullptr);
}
std::vector<Event> events() {
  std::lock_guard<std::mutex> g(g_m);
  return g_events;
}

class WingSlots : public testing::Test {
protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> g(g_m);
      g_events.clear();
    }
    ASSERT_TRUE(sim_.start(addr_));
  }
  void connect() {
    DeskAnswer a{};
    std::snprintf(a.identity, sizeof a.identity, "%s", sim_.identity_line().c_str());
    wing_adopt(&a);
    ASSERT_TRUE(wing_connect("127.0.0.131"));
    ASSERT_TRUE(eventually([] { return wing_link_alive(); }, 4000));
  }
  void TearDown() override {
    wing_set_event_callback(nullptr);
    wing_disconnect();
    sim_.stop();
  }
  const uint32_t addr_ = *parse_ipv4("127.0.0.131");
  test::DriverRecorder rec_;
  sim::WingSim sim_;
};

// First in this file: the preload runs once per process.
TEST_F(WingSlots, PreloadOfAnnouncedBuild) {
  sim_.set_firmware("9.9-sim");
  const PreloadRow rows[] = {
      {"C", 40, "g", sim_.hash_of(in("C", 40, "g"))},
      {"C", 40, "vph", sim_.hash_of(in("C", 40, "vph"))},
      {"C", 41, "g", sim_.hash_of(in("C", 41, "g"))},
  };
  const PreloadBuild builds[] = {{"9.9-sim", rows, 3}};
  wing_set_preload_builds(builds, 1);
  connect();
  EXPECT_EQ(rec_.count_containing(
                "[bin] firmware 9.9-sim: 3 node hashes preloaded - no read runs on trust"),
            1);
  EXPECT_EQ(node_table().lookup("C", 40, "vph"), rows[1].hash);
  // Preloaded, so the very first read is guarded.
  sim_.set(in("C", 41, "g"), SimValue::of_float(6.0));
  double v = 0;
  EXPECT_TRUE(wing_read_gain("C", 41, &v));
  EXPECT_EQ(v, 6.0);
  // Not tried again on a reconnect, even for another build.
  wing_disconnect();
  DeskAnswer a{};
  std::snprintf(a.identity, sizeof a.identity, "WING,127.0.0.131,Sim,wing,S1,10.0-other");
  wing_adopt(&a);
  EXPECT_EQ(rec_.count_containing("[desk] WING firmware is now 10.0-other (was 9.9-sim)"), 1);
  ASSERT_TRUE(wing_connect("127.0.0.131"));
  EXPECT_EQ(rec_.count_containing("[bin] firmware"), 1);
  wing_set_preload_builds(nullptr, 0);
}

TEST_F(WingSlots, UnknownBuildLearnsAsItReads) {
  wing_set_preload_builds(nullptr, 0);
  connect();
  EXPECT_EQ(rec_.count_containing("no hash table for this build - learning hashes as it reads"), 1);
}

TEST_F(WingSlots, PreampReadLearnsAndGuards) {
  // Set before connecting: a push arriving during the whole-node read would join its answer.
  sim_.set(in("LCL", 5, "g"), SimValue::of_float(12.5));
  sim_.set(in("LCL", 5, "vph"), SimValue::of_flag(true));
  connect();
  double db = 0;
  uint8_t on = 0, valid = 0;
  ASSERT_TRUE(wing_read_preamp("LCL", 5, &db, &on, &valid));
  EXPECT_EQ(db, 12.5);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(valid, 1);
  EXPECT_EQ(node_table().lookup("LCL", 5, "g"), sim_.hash_of(in("LCL", 5, "g")));
  EXPECT_EQ(node_table().lookup("LCL", 5, "vph"), sim_.hash_of(in("LCL", 5, "vph")));

  // Guarded reads: a reply of the wrong type is refused, and logged.
  sim_.update_faults([](sim::SimFaults& f) { f.wrong_type_next = 1; });
  EXPECT_FALSE(wing_read_gain("LCL", 5, &db));
  EXPECT_EQ(
      rec_.count_containing("[read] LCL 5/g answered value type 0x80 - not this leaf, ignoring"),
      1);
  EXPECT_TRUE(wing_read_phantom("LCL", 5, &on));
  EXPECT_EQ(on, 1);

  // Unknown inputs get no answer.
  EXPECT_FALSE(wing_read_preamp("LCL", 99, &db, &on, &valid));
  EXPECT_FALSE(wing_read_gain("LCL", 0, &db));
}

// A whole-node answer without its 48 V item does not mean "off".
TEST_F(WingSlots, PreampWithoutPhantomItemIsNotOff) {
  sim_.set(in("LCL", 7, "vph"), SimValue::of_flag(true));
  connect();
  double db = 0;
  uint8_t on = 0, valid = 0;
  ASSERT_TRUE(wing_read_preamp("LCL", 7, &db, &on, &valid));  // learns the node's hashes
  EXPECT_EQ(on, 1);
  sim_.update_faults([](sim::SimFaults& f) { f.omit_leaf = "vph"; });
  on = 7;
  EXPECT_FALSE(wing_read_preamp("LCL", 7, &db, &on, &valid)) << "the desk did not say: no answer";
  EXPECT_EQ(on, 7) << "no 48 V value was reported";
  // The desk records a request once it has answered: the failed read's are all in before the
  // records are cleared.
  ASSERT_TRUE(sim_.wait_records(
      [](auto& r) { return !r.empty() && r.back().request.path == "io/in/LCL/7/vph"; }, 1000));
  // Missing from the node's answer only: the leaf is asked on its own.
  sim_.set_faults(sim::SimFaults{});
  sim_.update_faults([](sim::SimFaults& f) { f.omit_item = "vph"; });
  sim_.clear_records();
  ASSERT_TRUE(wing_read_preamp("LCL", 7, &db, &on, &valid));
  EXPECT_EQ(on, 1);
  ASSERT_TRUE(sim_.wait_records([](auto& r) { return r.size() >= 2; }, 1000));
  EXPECT_EQ(sim_.records()[1].request.path, "io/in/LCL/7/vph");
}

TEST_F(WingSlots, WritesReachTheDeskAndPushesReachTheFramework) {
  connect();
  wing_set_event_callback(on_event);
  double db;
  uint8_t on;
  ASSERT_TRUE(wing_read_gain("A", 3, &db));  // learns the hashes the pushes will carry
  ASSERT_TRUE(wing_read_phantom("A", 3, &on));

  ASSERT_TRUE(wing_send_gain("A", 3, 31.2));
  ASSERT_TRUE(wing_send_phantom("A", 3, 1));
  ASSERT_TRUE(wing_send_mode("A", 3, "ST"));
  ASSERT_TRUE(sim_.wait_records(
      [](auto& r) { return !r.empty() && r.back().request.path == "io/in/A/3/mode"; }, 2000));
  SimValue v;
  sim_.get(in("A", 3, "g"), &v);
  EXPECT_EQ(v.number, 31.0) << "stepped at the desk";
  sim_.get(in("A", 3, "vph"), &v);
  EXPECT_EQ(v.number, 1.0);
  sim_.get(in("A", 3, "mode"), &v);
  EXPECT_EQ(v.text, "ST");
  EXPECT_FALSE(wing_send_gain("A", 3, NAN));

  // A move at the desk.
  sim_.set(in("A", 3, "g"), SimValue::of_float(-2.0));
  ASSERT_TRUE(eventually(
      [] {
        for (const Event& e : events())
          if (e.kind == "g" && e.value == -2.0) return true;
        return false;
      },
      2000));
  for (const Event& e : events()) {
    EXPECT_EQ(e.bank, "A");
    EXPECT_EQ(e.n, 3);
  }
  bool saw_vph = false;
  for (const Event& e : events()) saw_vph |= e.kind == "vph" && e.flag == 1;
  EXPECT_TRUE(saw_vph) << "the echo of the 48 V write";

  // A pushed value of the wrong type for its leaf never reaches the framework.
  size_t before = events().size();
  uint32_t h = sim_.hash_of(in("A", 3, "g"));
  sim_.inject(
      {0xD7, uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h), 0x81, 'x', 'y'});
  sim_.set(in("A", 3, "vph"), SimValue::of_flag(false));
  ASSERT_TRUE(eventually([&] { return events().size() > before; }, 2000));
  for (size_t i = before; i < events().size(); ++i) EXPECT_EQ(events()[i].kind, "vph");

  // Cleared: nothing more arrives.
  wing_set_event_callback(nullptr);
  before = events().size();
  sim_.set(in("A", 3, "g"), SimValue::of_float(5.0));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(events().size(), before);
}

// The console ends every data and definition request with an end mark, also when the value
// already answered it, and the mark may come only after the next request went out. A
// whole-node read behind a leaf read or a definition read must not take that mark as its end.
TEST_F(WingSlots, PreampReadsBehindTrailingEndMarks) {
  sim_.set(in("LCL", 6, "g"), SimValue::of_float(18.0));
  sim_.set(in("LCL", 6, "vph"), SimValue::of_flag(true));
  connect();
  struct Case {
    const char* what;
    bool console, late;
  };
  const Case cases[] = {
      {"end marks after whole-node answers only", false, false},
      {"end marks after every request", true, false},
      {"end marks after every request, sent late", true, true},
  };
  for (const Case& c : cases) {
    sim_.update_faults([&](sim::SimFaults& f) {
      f.console = c.console;
      f.late_end_marks = c.late;
    });
    int ok = 0;
    for (int i = 0; i < 10; ++i) {
      double db = 0, mn = 0, mx = 0, st = 0;
      uint8_t on = 0, valid = 0;
      EXPECT_TRUE(wing_read_gain("LCL", 6, &db)) << c.what;
      bool a = wing_read_preamp("LCL", 6, &db, &on, &valid);
      EXPECT_TRUE(a && db == 18.0 && on == 1 && valid == 1)
          << c.what << " after a leaf read, round " << i;
      EXPECT_TRUE(wing_gain_range("LCL", 6, &mn, &mx, &st)) << c.what;
      EXPECT_EQ(mx, 45.5) << c.what;
      bool b = wing_read_preamp("LCL", 6, &db, &on, &valid);
      EXPECT_TRUE(b && db == 18.0 && on == 1 && valid == 1)
          << c.what << " after a definition read, round " << i;
      ok += a && b;
    }
    EXPECT_EQ(ok, 10) << c.what;
  }
}

using Moves = std::vector<std::pair<std::string, SimValue>>;
Moves operator+(Moves a, const Moves& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Moves of other nodes the desk makes around the next `answers` answers for `path`: `before`
// just before each goes out, `inside` among the items of a whole-node answer. The values
// alternate between two, so every answer gets its pushes.
void cue(sim::WingSim& desk, const std::string& path, int answers, uint32_t hold_ms,
         const Moves& before, const Moves& inside = {}) {
  desk.update_faults([&](sim::SimFaults& f) {
    f.cue_path = path;
    f.cue_answers = answers;
    f.cue_hold_ms = hold_ms;
    f.cue_before = before;
    f.cue_inside = inside;
  });
}

Moves faders(std::initializer_list<double> db) {
  Moves m;
  int ch = 1;
  for (double v : db) m.emplace_back("ch/" + std::to_string(ch++) + "/fdr", SimValue::of_float(v));
  return m;
}

bool has_event(const char* bank, int n) {
  for (const Event& e : events())
    if (e.bank == bank && e.n == n) return true;
  return false;
}

// What the desk does while an input is read: pushes of other nodes (fader moves of channels
// whose hashes the driver never learns, floats like a gain; a learned input's gain) come just
// before each answer for the input and among the items of its whole-node answer. The values read
// are the input's own, the hashes learned are its own, and no other node's push becomes an event
// of the input: the other input's moves are its own events.
TEST_F(WingSlots, OtherNodesPushesAroundTheReadsOfAnInput) {
  sim_.set(in("A", 9, "g"), SimValue::of_float(13.5));
  sim_.set(in("A", 9, "vph"), SimValue::of_flag(true));
  sim_.set(in("LCL", 12, "g"), SimValue::of_float(7.0));
  connect();
  wing_set_event_callback(on_event);
  double db = 0;
  ASSERT_TRUE(wing_read_gain("LCL", 12, &db));  // an input whose moves are events

  struct Case {
    const char* what;
    Moves before, inside;
    int answers;
  };
  const Case cases[] = {
      // No hash of A 9 is known yet: the leaves are read, each after its definition.
      {"first read of the input", faders({-30.0, -44.0, -31.0, -45.0}), {}, 4},
      // Both hashes known: one whole-node answer, with pushes before it and among its items.
      {"whole-node read",
       {{"ch/4/fdr", SimValue::of_float(-47.5)}, {in("LCL", 12, "g"), SimValue::of_float(9.5)}},
       {{"ch/5/fdr", SimValue::of_float(-60.0)}, {in("LCL", 12, "g"), SimValue::of_float(11.0)}},
       1},
  };
  for (const Case& c : cases) {
    cue(sim_, "io/in/A/9", c.answers, 0, c.before, c.inside);
    double gain = 0;
    uint8_t on = 0, valid = 0;
    ASSERT_TRUE(wing_read_preamp("A", 9, &gain, &on, &valid)) << c.what;
    EXPECT_EQ(valid, 1) << c.what;
    EXPECT_EQ(gain, 13.5) << c.what;
    EXPECT_EQ(on, 1) << c.what;
    EXPECT_TRUE(sim_.faults().cue_path.empty()) << c.what << ": the desk made its moves";
    EXPECT_EQ(node_table().lookup("A", 9, "g"), sim_.hash_of(in("A", 9, "g"))) << c.what;
    EXPECT_EQ(node_table().lookup("A", 9, "vph"), sim_.hash_of(in("A", 9, "vph"))) << c.what;
  }
  for (int ch = 1; ch <= 5; ++ch)
    EXPECT_EQ(node_table().find(sim_.hash_of("ch/" + std::to_string(ch) + "/fdr")), nullptr)
        << "a fader's hash was learned";
  // The other input's moves reached the framework as its own.
  ASSERT_TRUE(eventually(
      [] {
        for (const Event& e : events())
          if (e.bank == "LCL" && e.n == 12 && e.value == 11.0) return true;
        return false;
      },
      2000));

  // Later: more fader moves, then a move of A 9's gain at the desk. Only that move is A 9's event,
  // and a guarded read of A 9 gets the desk's value.
  sim_.set("ch/2/fdr", SimValue::of_float(-51.0));
  sim_.set(in("A", 9, "g"), SimValue::of_float(20.0));
  ASSERT_TRUE(eventually([] { return has_event("A", 9); }, 2000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (const Event& e : events()) {
    if (e.bank != "A") continue;
    EXPECT_EQ(e.n, 9);
    EXPECT_EQ(e.kind, "g");
    EXPECT_EQ(e.value, 20.0) << "another node's push came through as A 9's";
  }
  ASSERT_TRUE(wing_read_gain("A", 9, &db));
  EXPECT_EQ(db, 20.0);
}

// A slow desk: the answer for one input comes only after its read gave up, while the next read,
// of another input, is waiting for its own. The late answer's items and end mark never make the
// next read's answer; each read gets its own input's values or fails, and hashes stay where they
// belong. Both with the input's hashes known (whole-node reads) and before (leaf reads, each after
// its definition), and with a desk that ends only whole-node answers with an end mark.
TEST_F(WingSlots, SlowAnswerNeverLandsInTheNextRead) {
  struct Input {
    int n;
    double db;
    bool on;
  };
  struct Case {
    const char* what;
    Input slow, next;
    bool learned_first, console;
  };
  const Case cases[] = {
      {"whole-node reads", {11, 16.5, true}, {12, 18.0, false}, true, true},
      {"leaf reads", {13, 16.5, true}, {14, 18.0, false}, false, true},
      {"whole-node reads, end marks after whole-node answers only",
       {15, 16.5, true},
       {16, 18.0, false},
       true,
       false},
  };
  for (const Case& c : cases)
    for (const Input& i : {c.slow, c.next}) {
      sim_.set(in("A", i.n, "g"), SimValue::of_float(i.db));
      sim_.set(in("A", i.n, "vph"), SimValue::of_flag(i.on));
    }
  wing_set_event_callback(on_event);
  // What is read is the input's own or nothing; `whole`: both values were read.
  auto reads_true = [](const Input& i, bool whole) {
    double db = 0;
    uint8_t on = 0, valid = 0;
    bool ok = wing_read_preamp("A", i.n, &db, &on, &valid);
    if (ok && valid) {
      EXPECT_EQ(db, i.db) << "A " << i.n << " read another input's gain";
    }
    if (ok) {
      EXPECT_EQ(on, i.on ? 1 : 0) << "A " << i.n << " read another input's 48 V";
    }
    if (whole) {
      EXPECT_TRUE(ok && valid) << "A " << i.n;
    }
    return ok && valid;
  };
  for (const Case& c : cases) {
    // A desk keeps its way of ending answers; each case is a desk of its own.
    sim_.update_faults([&](sim::SimFaults& f) { f.console = c.console; });
    wing_disconnect();
    connect();
    if (c.learned_first) {
      reads_true(c.slow, true);
      reads_true(c.next, true);
    }
    // Held past the read's wait (500 ms for a whole node; 600 and 400 for a leaf's definition
    // and value), but well inside the next read's, which goes out as the first gives up and is
    // answered behind the held one.
    cue(sim_, "io/in/A/" + std::to_string(c.slow.n), 1, c.learned_first ? 650 : 1050, {});
    uint32_t late = link_late_replies_dropped();
    EXPECT_FALSE(reads_true(c.slow, false)) << c.what << ": its gain came too late";
    EXPECT_TRUE(reads_true(c.next, true)) << c.what << ": behind the late answer, its own";
    if (c.learned_first) {
      EXPECT_GT(link_late_replies_dropped(), late) << c.what << ": the late items were dropped";
    }
    // Both inputs read true from then on, and the hashes are each input's own.
    reads_true(c.next, true);
    reads_true(c.slow, true);
    for (const Input& i : {c.slow, c.next})
      for (const char* leaf : {"g", "vph"})
        EXPECT_EQ(node_table().lookup("A", uint32_t(i.n), leaf), sim_.hash_of(in("A", i.n, leaf)))
            << c.what << ": A " << i.n << "/" << leaf;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(events().empty()) << "a late answer came through as a desk change";
}

std::vector<double> event_values(const char* bank, int n, const char* kind) {
  std::vector<double> out;
  for (const Event& e : events())
    if (e.bank == bank && e.n == n && e.kind == kind) out.push_back(e.value);
  return out;
}

// A whole-node answer that comes after its read gave up: its own items are late and dropped, but
// what the desk sends among them before its end mark is not all late. Another learned input's
// change, and a change of the input itself made after the desk answered, reach the framework.
// On a desk that ends every answer and on one that ends only whole-node answers.
TEST_F(WingSlots, ChangesAmongAGivenUpWholeNodeAnswerAreEvents) {
  struct Case {
    const char* what;
    bool console;
    int input, other;  // A <input> is read, LCL <other> is another learned input
  };
  const Case cases[] = {
      {"desk that ends every answer", true, 21, 13},
      {"desk that ends only whole-node answers", false, 23, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim_.update_faults([&](sim::SimFaults& f) { f.console = c.console; });
    wing_disconnect();
    connect();
    wing_set_event_callback(on_event);
    sim_.set(in("A", c.input, "g"), SimValue::of_float(12.0));
    double db = 0;
    uint8_t on = 0, valid = 0;
    ASSERT_TRUE(wing_read_gain("LCL", c.other, &db));
    ASSERT_TRUE(wing_read_preamp("A", c.input, &db, &on, &valid));  // learns g and vph
    ASSERT_TRUE(wing_read_preamp("A", c.input, &db, &on, &valid));  // a whole-node read
    EXPECT_EQ(db, 12.0);
    // Held past the read's 500 ms; just before its end mark the desk moves the other input and
    // then this input's own gain.
    sim_.update_faults([&](sim::SimFaults& f) {
      f.cue_path = "io/in/A/" + std::to_string(c.input);
      f.cue_answers = 1;
      f.cue_hold_ms = 650;
      f.cue_inside_last = true;
      f.cue_inside = {{in("LCL", c.other, "g"), SimValue::of_float(5.5)},
                      {in("A", c.input, "g"), SimValue::of_float(30.0)}};
    });
    EXPECT_FALSE(wing_read_preamp("A", c.input, &db, &on, &valid)) << "its answer came late";
    ASSERT_TRUE(eventually([&] { return !event_values("A", c.input, "g").empty(); }, 3000));
    ASSERT_TRUE(eventually([&] { return !event_values("LCL", c.other, "g").empty(); }, 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(event_values("A", c.input, "g"), std::vector<double>{30.0})
        << "the change after the answer, and nothing of the late answer";
    EXPECT_EQ(event_values("LCL", c.other, "g"), std::vector<double>{5.5});
    ASSERT_TRUE(wing_read_preamp("A", c.input, &db, &on, &valid));
    EXPECT_EQ(db, 30.0);
  }
}

// Another input's value that came inside a whole-node answer is handed on before that input's
// newer change that follows the answer's end mark at once: the framework is left with the newer.
TEST_F(WingSlots, AnotherInputsValueInsideAnAnswerNeverOvertakesItsNewerChange) {
  connect();
  wing_set_event_callback(on_event);
  double db = 0;
  uint8_t on = 0, valid = 0;
  ASSERT_TRUE(wing_read_gain("LCL", 16, &db));
  ASSERT_TRUE(wing_read_preamp("A", 25, &db, &on, &valid));  // learns g and vph
  std::vector<double> want;
  for (int round = 0; round < 20; ++round) {
    const double inside = -2.5 + 0.5 * round, after = 30.0 + 0.5 * round;  // in range, on steps
    sim_.update_faults([&](sim::SimFaults& f) {
      f.cue_path = "io/in/A/25";
      f.cue_answers = 1;
      f.cue_hold_ms = 0;
      f.cue_inside_last = false;
      f.cue_inside = {{in("LCL", 16, "g"), SimValue::of_float(inside)}};
      f.cue_after = {{in("LCL", 16, "g"), SimValue::of_float(after)}};
    });
    ASSERT_TRUE(wing_read_preamp("A", 25, &db, &on, &valid)) << round;
    want.push_back(inside);
    want.push_back(after);
    ASSERT_TRUE(
        eventually([&] { return event_values("LCL", 16, "g").size() == want.size(); }, 3000))
        << round;
  }
  EXPECT_EQ(event_values("LCL", 16, "g"), want);
}

// The first read of a node, before its hash is known, while the desk pushes other nodes' changes
// of the same token type just before each answer: a float before a gain, an on/off before a
// 48 V switch, a text before a name or a patch group, an integer before a patch index. Each read
// gets its own node's value, and learns its own node's hash.
TEST_F(WingSlots, FirstReadsNeverTakeAnotherNodesPush) {
  wing_reset_name_state();
  sim_.set(in("B", 5, "g"), SimValue::of_float(21.5));
  sim_.set(in("B", 6, "vph"), SimValue::of_flag(true));
  sim_.set(in("B", 7, "name"), SimValue::of_text("Overhead"));
  sim_.set("io/out/MOD/40/grp", SimValue::of_text("B"));
  sim_.set("io/out/MOD/40/in", SimValue::of_int(33));
  connect();
  wing_set_event_callback(on_event);
  auto both = [](const std::string& path, SimValue a, SimValue b) {
    return Moves{{path, a}, {path, b}};
  };
  struct Case {
    const char* what;
    std::string node;  // what the reads are of
    Moves before;
    int answers;
    std::function<bool()> read;                                // reads and checks the value
    std::vector<std::pair<const char*, std::string>> learned;  // leaf key and node path
  };
  const std::vector<Case> cases = {
      {"gain, fader moves",
       "io/in/B/5",
       faders({-44.0, -30.0}),
       2,
       [] {
         double v = 0;
         return wing_read_gain("B", 5, &v) && v == 21.5;
       },
       {{"g", in("B", 5, "g")}}},
      {"48 V, another input's 48 V switched",
       "io/in/B/6",
       both(in("C", 30, "vph"), SimValue::of_flag(true), SimValue::of_flag(false)),
       2,
       [] {
         uint8_t on = 0;
         return wing_read_phantom("B", 6, &on) && on == 1;
       },
       {{"vph", in("B", 6, "vph")}}},
      {"name, another input renamed",
       "io/in/B/7",
       both(in("C", 30, "name"), SimValue::of_text("Kick"), SimValue::of_text("Snare")),
       2,
       [] {
         char text[24];
         return wing_read_text("B", 7, "name", text, sizeof text) &&
                std::string(text) == "Overhead";
       },
       {{"name", in("B", 7, "name")}}},
      {"patch, another input renamed and another output repatched",
       "io/out/MOD/40",
       both(in("C", 30, "name"), SimValue::of_text("Tom"), SimValue::of_text("Snare")) +
           both("io/out/CRD/60/in", SimValue::of_int(7), SimValue::of_int(8)),
       4,
       [] {
         char bank[8];
         uint32_t idx = 0;
         return wing_read_source("MOD", 40, bank, sizeof bank, &idx) && std::string(bank) == "B" &&
                idx == 33;
       },
       {{"grp", "io/out/MOD/40/grp"}, {"in", "io/out/MOD/40/in"}}},
  };
  for (const Case& c : cases) {
    cue(sim_, c.node, c.answers, 0, c.before);
    EXPECT_TRUE(c.read()) << c.what;
    EXPECT_TRUE(sim_.faults().cue_path.empty()) << c.what << ": the desk made its moves";
    for (const auto& [leaf, path] : c.learned) {
      const char* bank = c.node == "io/out/MOD/40" ? "MOD" : "B";
      uint32_t n = uint32_t(std::stoul(c.node.substr(c.node.rfind('/') + 1)));
      EXPECT_EQ(node_table().lookup(bank, n, leaf), sim_.hash_of(path)) << c.what;
    }
    for (const auto& [path, v] : c.before)
      EXPECT_EQ(node_table().find(sim_.hash_of(path)), nullptr) << c.what << ": " << path;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(events().empty()) << events().size() << " pushes of unlearned nodes became events";
}

// A value is read only from a whole token of a type the read takes: a raw float or a string
// where the desk says whether another desk holds the preamp is no answer, not 63 or 49.
TEST_F(WingSlots, ValuesOnlyFromWholeTokens) {
  wing_reset_name_state();
  struct Case {
    const char* what;
    int n;
    SimValue ract;
    uint32_t type;
    const char* log;
  };
  const Case cases[] = {
      {"raw float 1.0", 6, SimValue::of_raw(1.0), 3, "[patch] A 6: remote control is enabled"},
      {"string 'A1'", 7, SimValue::of_text("A1"), 3, "[patch] A 7: remote control is enabled"},
      {"integer 2", 8, SimValue::of_int(2), 0,
       "[patch] A 8: preamp controlled remotely by another desk over AES50 - no knob here (2)"},
  };
  for (const Case& c : cases) {
    sim_.set(in("A", c.n, "rmt"), SimValue::of_text("ON"));
    ASSERT_TRUE(sim_.retype(in("A", c.n, "$ract"), c.ract));
  }
  connect();
  for (const Case& c : cases) {
    uint32_t type = 99;
    ASSERT_TRUE(wing_headamp_type("A", c.n, &type)) << c.what;
    EXPECT_EQ(type, c.type) << c.what;
    EXPECT_EQ(rec_.count_containing(c.log), 1) << c.what;
  }
}

TEST_F(WingSlots, ModeMuteAndStereoLead) {
  // Before connecting: a first (unguarded) read could take a concurrent push for its reply.
  sim_.set(in("LCL", 9, "mode"), SimValue::of_text("ST"));
  sim_.set(in("LCL", 10, "mode"), SimValue::of_text("ST"));
  sim_.set(in("LCL", 11, "mode"), SimValue::of_text("bogus"));
  connect();
  uint32_t mode = 99;
  ASSERT_TRUE(wing_read_mode("LCL", 9, &mode));
  EXPECT_EQ(mode, 1u);
  ASSERT_TRUE(wing_read_mode("LCL", 10, &mode));
  EXPECT_EQ(mode, 2u);
  EXPECT_FALSE(wing_read_mode("LCL", 11, &mode));
  EXPECT_EQ(rec_.count_containing("[mode] LCL 11 answered 'bogus' - not a mode token"), 1);
  EXPECT_EQ(wing_stereo_lead("LCL", 10), 9u);
  EXPECT_EQ(wing_stereo_lead("LCL", 12), 12u);

  uint32_t state = 9;
  ASSERT_TRUE(wing_read_mute("LCL", 9, &state));
  EXPECT_EQ(state, 0u);
  sim_.set(in("LCL", 9, "$mute"), SimValue::of_int(1));
  ASSERT_TRUE(wing_read_mute("LCL", 9, &state));
  EXPECT_EQ(state, 2u);
  sim_.set(in("LCL", 9, "mute"), SimValue::of_flag(true));
  ASSERT_TRUE(wing_read_mute("LCL", 9, &state));
  EXPECT_EQ(state, 1u);
}

TEST_F(WingSlots, GainRangePatchCardsAndPorts) {
  sim_.set("io/out/MOD/31/grp", SimValue::of_text("L-1!"));
  sim_.set("io/out/MOD/32/in", SimValue::of_int(70));
  connect();
  double mn = 0, mx = 0, st = 0;
  ASSERT_TRUE(wing_gain_range("LCL", 1, &mn, &mx, &st));
  EXPECT_EQ(mn, -3.0);
  EXPECT_EQ(mx, 45.5);
  EXPECT_DOUBLE_EQ(st, 0.5);
  EXPECT_FALSE(wing_gain_range("LCL", 99, &mn, &mx, &st));

  char bank[8];
  uint32_t idx = 0;
  ASSERT_TRUE(wing_read_source("MOD", 30, bank, sizeof bank, &idx));
  EXPECT_STREQ(bank, "A");
  EXPECT_EQ(idx, 6u);
  ASSERT_TRUE(wing_set_patch("MOD", 30, "B", 12));
  ASSERT_TRUE(sim_.wait_records(
      [](auto& r) {
        for (auto& x : r)
          if (x.request.path == "io/out/MOD/30/in" &&
              x.request.kind == sim::SimRequest::Kind::kWrite)
            return true;
        return false;
      },
      2000));
  ASSERT_TRUE(wing_read_source("MOD", 30, bank, sizeof bank, &idx));
  EXPECT_STREQ(bank, "B");
  EXPECT_EQ(idx, 12u);
  // The index goes as an integer token, the type the node reads back as; a console refuses a
  // float for it. Read once first: guarded reads never take the writes' echoes for replies.
  ASSERT_TRUE(wing_read_source("MOD", 29, bank, sizeof bank, &idx));
  for (uint32_t input : {1u, 63u, 64u}) {
    sim_.clear_records();
    ASSERT_TRUE(wing_set_patch("MOD", 29, "C", input));
    sim::SimRecord write{};
    ASSERT_TRUE(sim_.wait_records(
        [&](auto& r) {
          for (auto& x : r)
            if (x.request.path == "io/out/MOD/29/in" &&
                x.request.kind == sim::SimRequest::Kind::kWrite)
              return write = x, true;
          return false;
        },
        2000));
    EXPECT_EQ(write.request.value.kind, SimValue::Kind::kInt) << input;
    EXPECT_EQ(write.request.value.number, double(input));
    ASSERT_TRUE(wing_read_source("MOD", 29, bank, sizeof bank, &idx)) << input;
    EXPECT_STREQ(bank, "C");
    EXPECT_EQ(idx, input);
  }
  EXPECT_EQ(sim_.rejected_writes(), 0u);
  EXPECT_FALSE(wing_set_patch("MOD", 65, "B", 1));
  EXPECT_FALSE(wing_set_patch("MOD", 1, "B", 0));

  EXPECT_FALSE(wing_read_source("MOD", 31, bank, sizeof bank, &idx));
  EXPECT_EQ(rec_.count_containing("[patch] out MOD/31 grp answered 'L-1!' - not a group token"), 1);
  EXPECT_FALSE(wing_read_source("MOD", 32, bank, sizeof bank, &idx));
  EXPECT_EQ(rec_.count_containing("[patch] out MOD/32 in answered 70 - out of range"), 1);

  uint32_t value = 0;
  char text[32];
  ASSERT_TRUE(wing_read_route("MOD", 30, "grp", &value, text, sizeof text));
  EXPECT_STREQ(text, "B");
  ASSERT_TRUE(wing_read_route("MOD", 30, "in", &value, text, sizeof text));
  EXPECT_EQ(value, 12u);

  char card[16];
  ASSERT_TRUE(wing_read_card_type("MOD", card, sizeof card));
  EXPECT_STREQ(card, "WSG");
  ASSERT_TRUE(wing_read_card_type("CRD", card, sizeof card));
  EXPECT_STREQ(card, "NONE");
  EXPECT_FALSE(wing_read_card_type("XYZ", card, sizeof card));

  char devices[32];
  ASSERT_TRUE(wing_read_port_devices("A", devices, sizeof devices));
  EXPECT_STREQ(devices, "DL32");
  uint8_t on = 9;
  ASSERT_TRUE(wing_read_port_remote("B", &on));
  EXPECT_EQ(on, 0);
  ASSERT_TRUE(wing_read_tcplock(&on));
  EXPECT_EQ(on, 0);

  // A flag answers 0x00 or 0x01; anything else, an empty text too, fails the read.
  struct FlagRow {
    SimValue value;
    bool ok;
    uint8_t on;
  };
  const FlagRow flag_rows[] = {
      {SimValue::of_flag(false), true, 0}, {SimValue::of_flag(true), true, 1},
      {SimValue::of_text(""), false, 0},   {SimValue::of_text("ON"), false, 0},
      {SimValue::of_int(2), false, 0},
  };
  for (const FlagRow& r : flag_rows) {
    SCOPED_TRACE(int(r.value.kind) * 100 + int(r.value.number));
    ASSERT_TRUE(sim_.retype("$globals/harmt/c", r.value));
    ASSERT_TRUE(sim_.retype("$syscfg/tcplock", r.value));
    on = 9;
    EXPECT_EQ(wing_read_port_remote("C", &on), r.ok);
    if (r.ok) {
      EXPECT_EQ(on, r.on);
    }
    on = 9;
    EXPECT_EQ(wing_read_tcplock(&on), r.ok);
    if (r.ok) {
      EXPECT_EQ(on, r.on);
    }
  }

  EXPECT_EQ(wing_bank_size("LCL"), 8u) << "model 'wing'";
  EXPECT_TRUE(wing_is_preamp_bank("sc"));
  EXPECT_FALSE(wing_is_preamp_bank("AUX"));
}

TEST_F(WingSlots, NamesThroughTheChannelMap) {
  wing_reset_name_state();
  sim_.set("ch/3/name", SimValue::of_text("Kick In"));
  sim_.set("ch/4/in/conn/grp", SimValue::of_text("OFF"));  // not connected: no entry
  sim_.set("ch/5/in/conn/in", SimValue::of_int(3));        // second channel on LCL 3
  sim_.set("ch/5/name", SimValue::of_text("Kick Sub"));
  sim_.set(in("LCL", 4, "name"), SimValue::of_text("Snare Top Microphone 1"));
  sim_.set(in("LCL", 6, "name"), SimValue::of_text("PATCH 12"));
  sim_.set("ch/6/in/conn/grp", SimValue::of_text("OFF"));
  connect();
  char name[20];
  ASSERT_TRUE(wing_read_name("LCL", 3, name, sizeof name));
  EXPECT_STREQ(name, "Kick In") << "the first channel on an input names it";
  ASSERT_TRUE(wing_read_name("lcl", 1, name, sizeof name));
  EXPECT_STREQ(name, "Ch 1");
  ASSERT_TRUE(wing_read_name("LCL", 4, name, sizeof name));
  EXPECT_STREQ(name, "Snare Top Microphon") << "the input's own name, cut to the caller's buffer";
  ASSERT_TRUE(wing_read_name("LCL", 6, name, sizeof name));
  EXPECT_STREQ(name, "") << "the desk's placeholder is no name";
  EXPECT_FALSE(wing_read_name("LCL", 0, name, sizeof name));

  // The map is kept for 5 s: a rename shows through the input's own name only after that.
  sim_.set("ch/3/name", SimValue::of_text("Renamed"));
  ASSERT_TRUE(wing_read_name("LCL", 3, name, sizeof name));
  EXPECT_STREQ(name, "Kick In");
}

TEST_F(WingSlots, HeadAmpTypes) {
  wing_reset_name_state();
  sim_.set(in("LCL", 2, "$ha"), SimValue::of_int(5));
  sim_.set(in("A", 4, "rmt"), SimValue::of_text("ON"));
  sim_.set(in("A", 4, "$ract"), SimValue::of_int(2));
  sim_.set(in("A", 5, "rmt"), SimValue::of_text("ON"));
  connect();
  uint32_t type = 99;
  ASSERT_TRUE(wing_headamp_type("LCL", 1, &type));
  EXPECT_EQ(type, 3u);
  ASSERT_TRUE(wing_headamp_type("B", 1, &type));
  EXPECT_EQ(type, 0u);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(wing_headamp_type("LCL", 2, &type));
    EXPECT_EQ(type, 5u);
    ASSERT_TRUE(wing_headamp_type("A", 4, &type));
    EXPECT_EQ(type, 0u) << "taken by another desk over AES50";
  }
  EXPECT_EQ(rec_.count_containing(
                "[patch] LCL 2: head-amp type 5 has not been seen before - counted as a head amp"),
            1);
  EXPECT_EQ(
      rec_.count_containing(
          "[patch] A 4: preamp controlled remotely by another desk over AES50 - no knob here (2)"),
      1);

  sim_.update_faults([](sim::SimFaults& f) { f.omit_leaf = "$ract"; });
  ASSERT_TRUE(wing_headamp_type("A", 5, &type));
  EXPECT_EQ(type, 3u);
  EXPECT_EQ(
      rec_.count_containing(
          "[patch] A 5: remote control is enabled for this input and the desk will not say whether it is active (3)"),
      1);
}

}  // namespace
}  // namespace ks
