// End to end with a WING that stops reading its socket: the LV1 stand-in storms gain_set from two
// threads through the real Kestrune.dll into the signed Fellbrook while the simulated desk reads
// nothing for seconds, and the module's own senders hold the link's socket as they send (once its
// buffers are full, for a whole send time-out each). LV1's threads must come back all the same:
// the storm and LV1's last moves all return while the desk still reads nothing, their writes left
// to the deferred writer where the socket was busy. Once the desk reads again, every last value
// LV1 wrote reaches it. How long a call took is printed; the benchmark measures it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "loader/log_rules.h"
#include "sim/lv1/scenario/lv1_scenario.h"
#include "sim/lv1/script_text.h"
#include "sim/wing/discovery.h"
#include "sim/wing/wing_sim.h"
#include "tests/e2e/bundle_files.h"

namespace ks::e2e {
namespace {

using sim::SimValue;

constexpr int kStrips = 8;  // LV1 channels 0..7: LCL 1..8 in the simulated patch
double final_db(int ch) { return 10.0 + 1.5 * ch; }

bool wait_until(const std::function<bool()>& ready, int limit_ms) {
  for (int waited = 0; !ready(); waited += 20) {
    if (waited >= limit_ms) return false;
    Sleep(20);
  }
  return true;
}

// Follows a log that LV1's storm rotates within seconds: each look returns the whole lines written
// since the last one, taking the rest of the rotated file first when it was rotated meanwhile.
class LogFollower {
public:
  LogFollower(std::string current, std::string rotated)
      : current_(std::move(current)), rotated_(std::move(rotated)) {
    look();
  }
  std::string look() {
    const std::string now = sim::read_text(current_);
    std::string fresh;
    if (!head_.empty() && now.compare(0, head_.size(), head_) != 0) {
      const std::string old = sim::read_text(rotated_);
      if (old.size() > offset_) fresh = old.substr(offset_);
      offset_ = 0;
    }
    fresh = carry_ + fresh + now.substr(offset_ < now.size() ? offset_ : now.size());
    offset_ = now.size();
    head_ = now.substr(0, 64);
    const size_t end = fresh.rfind('\n');
    carry_ = end == std::string::npos ? fresh : fresh.substr(end + 1);
    return end == std::string::npos ? std::string() : fresh.substr(0, end + 1);
  }

private:
  std::string current_, rotated_, head_, carry_;
  size_t offset_ = 0;
};

TEST(EndToEndWingStorm, Lv1NeverWaitsForADeskThatStopsReadingAndNoDeferredValueIsLost) {
  sim::WingSim desk;
  desk.set_receive_buffer(4096);  // a stalled desk's socket fills within a few hundred writes
  sim::DiscoveryResponder answers;
  sim::DiscoveryBehaviour behaviour;
  behaviour.line = desk.identity_line();
  ASSERT_TRUE(desk.start(kLoopback));
  ASSERT_TRUE(answers.start(kLoopback, behaviour));

  sim::Scenario s("wing-storm-" + std::to_string(GetTickCount64()));
  ASSERT_TRUE(install_wing_module(s.loader_folder(),
                                  "bank=LCL\nwatch=8\ncard=MOD\nip=127.0.0.1\nresync=lv1\n"));

  const std::string folder = s.module_root().substr(0, s.module_root().rfind('\\'));
  const std::string journal_path = folder + "\\journal.txt";
  const std::string go_storm = folder + "\\go-storm", go_end = folder + "\\go-end";
  // The storm runs until the test ends it, once the desk has kept the module's sender waiting.
  const std::string storm_end = "KestruneWingStormEnd-" + std::to_string(GetTickCount64());
  HANDLE end_storm = CreateEventA(nullptr, TRUE, FALSE, storm_end.c_str());
  ASSERT_NE(end_storm, nullptr);
  std::string script = sim::card_setup_script("box b 11 2") + "callback g\n" + "wait-file \"" +
                       go_storm + "\" 120000\n" + "storm g 600000 " + storm_end + "\n";
  for (int ch = 0; ch < kStrips; ++ch) {
    char line[48];
    std::snprintf(line, sizeof line, "gain g %d %.1f\n", ch, final_db(ch));
    script += line;
  }
  script += "wait-file \"" + go_end + "\" 60000\nrelease b\n";

  sim::RunResult run;
  std::thread lv1([&] { run = s.run(script, 240000); });
  auto journal = [&] { return sim::read_text(journal_path); };
  auto module_log = [&] { return s.log(1); };
  struct Finish {
    std::function<void()> f;
    ~Finish() { f(); }
  } finish{[&] {
    desk.update_faults([](sim::SimFaults& f) { f.stall = false; });
    SetEvent(end_storm);
    write_file(go_storm, "");
    write_file(go_end, "");
    lv1.join();
    CloseHandle(end_storm);
    answers.stop();
    desk.stop();
  }};

  ASSERT_TRUE(
      wait_until([&] { return module_log().find("[bridge] seeded ") != std::string::npos; }, 60000))
      << "LV1 was never seeded from the desk\n"
      << module_log();

  // From here on the module's log is followed line by line: the storm rotates it.
  LogFollower follow(s.temp() + "\\" + log_file_name(1, false),
                     s.temp() + "\\" + log_file_name(1, true));
  int deferrals = 0;
  bool sender_waited = false;
  auto follow_log = [&] {
    const std::string lines = follow.look();
    deferrals += sim::occurrences(lines, "deferred, sent as soon as it does");
    sender_waited = sender_waited ||
                    lines.find("took nothing for 1000 ms - a write waits") != std::string::npos;
  };
  desk.update_faults([](sim::SimFaults& f) { f.stall = true; });
  write_file(go_storm, "");
  // The desk reads nothing for a few seconds while LV1 storms, then LV1 ends the storm.
  wait_until(
      [&] {
        follow_log();
        return false;
      },
      3000);
  SetEvent(end_storm);
  // LV1's storm and its last moves come back while the desk still reads nothing.
  ASSERT_TRUE(wait_until(
      [&] {
        follow_log();
        return journal().find("gain g ch=7 ") != std::string::npos;
      },
      60000))
      << "an LV1 call did not come back while the desk read nothing\n"
      << journal();
  follow_log();
  desk.update_faults([](sim::SimFaults& f) { f.stall = false; });
  const std::string text = journal();
  const size_t at = text.find("storm g calls=");
  ASSERT_NE(at, std::string::npos);
  long calls = 0;
  double worst = 0;
  ASSERT_EQ(std::sscanf(text.c_str() + at, "storm g calls=%ld worst=%lf ms", &calls, &worst), 2);

  std::printf(
      "%ld gain_set calls from two LV1 threads against a desk that stopped reading, the slowest %.3f ms; "
      "%d deferral(s) logged; a send of the module's %s a whole send time-out\n",
      calls, worst, deferrals, sender_waited ? "waited" : "never waited");
  RecordProperty("worst_gain_set_ms", std::to_string(worst));
  EXPECT_GT(calls, 0);
  // Two LV1 threads and the module's own sender meet at the link's socket: writes find it busy
  // or full and are left to the deferred writer.
  EXPECT_GE(deferrals, 1) << "no write met a busy or full socket";

  // Every last value LV1 wrote reaches the desk once it reads again: deferred, or, if the link
  // dropped meanwhile, sent by the desk-back decision (resync=lv1).
  for (int ch = 0; ch < kStrips; ++ch) {
    const std::string path = "io/in/LCL/" + std::to_string(ch + 1) + "/g";
    SimValue v;
    EXPECT_TRUE(wait_until([&] { return desk.get(path, &v) && v.number == final_db(ch); }, 60000))
        << "LV1 ch " << ch << ": the desk has " << v.number << ", LV1 last wrote " << final_db(ch);
  }
  if (HasFailure()) std::printf("%s\n", module_log().c_str());
}

}  // namespace
}  // namespace ks::e2e
