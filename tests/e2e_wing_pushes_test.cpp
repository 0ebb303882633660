// End to end with a WING that pushes other nodes' changes all the time and answers one request
// late: the LV1 stand-in, the real Kestrune.dll and the signed Fellbrook, against the simulated
// desk answering like the console (each answer's end mark held until the next request). Fader
// moves of the desk's channels and 48 V switches of inputs nobody watches are pushed throughout
// the seeding sweep and the patch read after a re-patch at the desk, and the first answer for one
// watched input comes only after its read gave up. Every strip in LV1 ends with the desk's
// values for the input patched to it, and no pushed fader level ever reaches LV1 as a gain.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sim/lv1/scenario/lv1_scenario.h"
#include "sim/lv1/script_text.h"
#include "sim/wing/discovery.h"
#include "sim/wing/wing_sim.h"
#include "tests/e2e/bundle_files.h"

namespace ks::e2e {
namespace {

using sim::SimValue;

constexpr int kStrips = 8;  // LV1 channels 0..7: card outputs MOD 1..8, patched to LCL 1..8

// An input and the desk's values for it: gains on the range's 0.5 dB grid, all above 0 dB.
// Every fader the desk pushes stands below -40 dB, so a fader level taken for a gain could not
// pass for one.
struct Input {
  const char* bank;
  int n;
  double db;
  bool on;
  std::string node(const char* leaf) const {
    return std::string("io/in/") + bank + "/" + std::to_string(n) + "/" + leaf;
  }
};
Input lcl(int n) { return {"LCL", n, 4.5 + 3.0 * n, n % 3 == 2}; }

// The re-patch at the desk: card outputs 3 and 4 (LV1 channels 2 and 3) get A 17 and A 18.
struct Repatch {
  int out;
  Input to;
};
const Repatch kRepatched[] = {{3, {"A", 17, 33.0, true}}, {4, {"A", 18, 12.5, false}}};

Input input_of(int ch) {
  for (const Repatch& r : kRepatched)
    if (r.out == ch + 1) return r.to;
  return lcl(ch + 1);
}

bool wait_until(const std::function<bool()>& ready, int limit_ms) {
  for (int waited = 0; !ready(); waited += 20) {
    if (waited >= limit_ms) return false;
    Sleep(20);
  }
  return true;
}

bool has_line(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

TEST(EndToEndWingPushes, EveryStripEndsWithTheDesksValuesWhileOtherNodesMoveAndOneAnswerIsLate) {
  sim::WingSim desk;
  sim::DiscoveryResponder answers;
  sim::DiscoveryBehaviour behaviour;
  behaviour.line = desk.identity_line();
  std::vector<Input> inputs;
  for (int n = 1; n <= kStrips; ++n) inputs.push_back(lcl(n));
  for (const Repatch& r : kRepatched) inputs.push_back(r.to);
  for (const Input& i : inputs) {
    desk.set(i.node("g"), SimValue::of_float(i.db));
    desk.set(i.node("vph"), SimValue::of_flag(i.on));
  }
  // The console's stream, and the first answer for LCL 5's gain (its definition) held past the
  // driver's wait.
  desk.update_faults([](sim::SimFaults& f) {
    f.late_end_marks = true;
    f.cue_path = lcl(5).node("g");
    f.cue_hold_ms = 1300;
  });
  ASSERT_TRUE(desk.start(kLoopback));
  ASSERT_TRUE(answers.start(kLoopback, behaviour));

  // Other nodes move all the time: the desk's channel faders, and 48 V on inputs of bank A that
  // nobody watches.
  std::atomic<bool> moving{true};
  std::atomic<long> moves{0};
  std::thread mover([&] {
    for (long i = 0; moving; ++i) {
      int ch = int(i % 40) + 1;
      desk.set("ch/" + std::to_string(ch) + "/fdr", SimValue::of_float(-40.5 - double(i % 50)));
      if (i % 7 == 0)
        desk.set("io/in/A/" + std::to_string(20 + i % 9) + "/vph", SimValue::of_flag(i % 2 != 0));
      ++moves;
      Sleep(2);
    }
  });

  sim::Scenario s("wing-pushes-" + std::to_string(GetTickCount64()));
  ASSERT_TRUE(install_wing_module(s.loader_folder(),
                                  "bank=LCL\nwatch=8\ncard=MOD\nip=127.0.0.1\nresync=lv1\n"));

  const std::string journal_path = s.case_folder() + "\\journal.txt";
  const std::string go_read = s.module_root() + "\\go-read", go_end = s.module_root() + "\\go-end";
  std::string script = sim::card_setup_script("box b 11 2") + "callback g\n" + "wait-file \"" +
                       go_read + "\" 180000\n";
  for (int ch = 0; ch < kStrips; ++ch) script += "read g " + std::to_string(ch) + "\n";
  script += "wait-file \"" + go_end + "\" 60000\nrelease b\n";

  sim::RunResult run;
  std::thread lv1([&] { run = s.run(script, 300000); });
  auto journal = [&] { return sim::read_text(journal_path); };
  auto module_log = [&] { return s.log(1); };
  struct Finish {
    std::function<void()> f;
    ~Finish() { f(); }
  } finish{[&] {
    moving = false;
    mover.join();
    write_file(go_read, "");
    write_file(go_end, "");
    lv1.join();
    answers.stop();
    desk.stop();
  }};
  // LV1 has been told an input's values for channel `ch`: both came in a callback.
  auto told = [&](int ch, const Input& i) {
    const std::string j = journal();
    char gain[96], on[96];
    std::snprintf(gain, sizeof gain, "gain_changed mac=0a:1b:2c:3d:4e:5f ch=%d db=%.2f", ch, i.db);
    std::snprintf(on, sizeof on, "phantom_changed mac=0a:1b:2c:3d:4e:5f ch=%d on=%d", ch,
                  i.on ? 1 : 0);
    return has_line(j, gain) && has_line(j, on);
  };

  // The seeding sweep, with the late answer in it.
  ASSERT_TRUE(wait_until([&] { return has_line(module_log(), "[bridge] seeded "); }, 90000))
      << "LV1 was never seeded from the desk\n"
      << module_log();
  ASSERT_TRUE(wait_until(
      [&] {
        for (int ch = 0; ch < kStrips; ++ch)
          if (!told(ch, lcl(ch + 1))) return false;
        return true;
      },
      30000))
      << journal();
  EXPECT_TRUE(desk.faults().cue_path.empty()) << "the desk never held LCL 5's answer";
  const long moves_seeding = moves.load();

  // A re-patch at the desk: the module reads the patch of those outputs again and the strips
  // take the new inputs' values, while the other nodes go on moving.
  const long moves_before_repatch = moves.load();
  for (const Repatch& r : kRepatched) {
    const std::string out = "io/out/MOD/" + std::to_string(r.out);
    desk.set(out + "/grp", SimValue::of_text(r.to.bank));
    desk.set(out + "/in", SimValue::of_int(r.to.n));
  }
  EXPECT_TRUE(wait_until(
      [&] {
        for (const Repatch& r : kRepatched)
          if (!told(r.out - 1, r.to)) return false;
        return true;
      },
      30000))
      << journal();
  const long moves_repatch = moves.load() - moves_before_repatch;

  // What LV1's strips hold now.
  write_file(go_read, "");
  ASSERT_TRUE(wait_until([&] { return has_line(journal(), "read g ch=7 "); }, 30000)) << journal();
  moving = false;
  const std::string j = journal();
  for (int ch = 0; ch < kStrips; ++ch) {
    const Input i = input_of(ch);
    char want[96];
    std::snprintf(want, sizeof want, "read g ch=%d gain=%.2f 48v=%d ", ch, i.db, i.on ? 1 : 0);
    EXPECT_TRUE(has_line(j, want))
        << "LV1 ch " << ch << " should hold " << i.bank << " " << i.n << ": " << want;
  }
  // No gain LV1 was told was ever a fader's level (all the desk's gains are above 0 dB).
  for (size_t at = j.find(" gain_changed "); at != std::string::npos;
       at = j.find(" gain_changed ", at + 1)) {
    size_t db = j.find("db=", at);
    ASSERT_NE(db, std::string::npos);
    EXPECT_GT(std::atof(j.c_str() + db + 3), 0.0) << j.substr(at, 80);
  }
  std::printf(
      "moves of other nodes pushed: %ld up to the end of the seeding sweep (LCL 5's first answer "
      "held 1300 ms in it), %ld while the re-patched strips were read\n",
      moves_seeding, moves_repatch);
  EXPECT_GT(moves_seeding, 100) << "the desk's other nodes hardly moved during the sweep";
  EXPECT_GT(moves_repatch, 0) << "no other node moved while the patch was read";
  if (HasFailure()) std::printf("%s\n", module_log().c_str());
}

}  // namespace
}  // namespace ks::e2e
