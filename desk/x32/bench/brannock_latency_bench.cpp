// Latency through Brannock itself (framework and driver), as LV1 meets it, against the simulated
// X32 on loopback, beside a raw loopback datagram in the same run:
//   gain_set      what LV1's call of the module table's set_gain costs LV1's thread against the
//                 healthy desk: the call alone, every call a new value
//   LV1 -> desk   the module table's set_gain (what the loader calls on LV1's thread) until the
//                 desk has stored that value; with the watcher idle, then while scene loads at
//                 the desk keep it re-reading the patch and the preamps
//   desk -> LV1   a change at the desk until the host's report-to-LV1 callback has it; this
//                 includes the LV1 watcher's pass (every 20 ms) that reports desk values
//   idle CPU      the process's CPU time per minute while connected and idle
// Each write carries a value no other write to its channel carries (two channels in turn, each a
// step higher each time) and a round ends only when the desk holds that value: a write the
// module deferred is timed until its value went out, and one it lost or folded into a later one
// shows as lost. The writes the module deferred get a row of their own.
// Benchmark, not a test:
//   tools/netns-run tools/wine-run build/windows/desk/x32/brannock_latency_bench.exe
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desk/x32/bench/bench_kit.h"
#include "desk/x32/tests/support/brannock_host.h"
#include "sim/x32/x32_sim.h"

using namespace ks;
namespace {

constexpr int kRounds = 500;
constexpr int kGapMs = 5;  // between two of LV1's writes: a phase lasts a few seconds
constexpr double kStepDb = 0.25;
constexpr double kLowestDb = -12;

bench::Stamp g_stamp;
std::atomic<double> g_expect_db{1e9};
bench::ExpectedGain g_expect;

// Round i of a phase on LV1's channels first and first + 1 (head amps of the same numbers).
double round_db(int i) { return kLowestDb + double(i / 2) * kStepDb; }
int round_channel(int first, int i) { return first + i % 2; }

// The values the module logged as sent after it had deferred them, per channel.
std::set<std::pair<int, long>> deferred_values_sent() {
  std::set<std::pair<int, long>> out;
  std::lock_guard<std::mutex> g(brannock_host::g_mu);
  for (const std::string& l : brannock_host::g_lines) {
    int ch = -1;
    double db = 0;
    if (l.find("[deferred value sent]") != std::string::npos &&
        std::sscanf(l.c_str(), "SET gain ch=%d %lf dB", &ch, &db) == 2)
      out.insert({ch, std::lround(db / kStepDb)});
  }
  return out;
}

// How many of the module's log lines so far hold `needle`.
int lines_with(const char* needle) {
  std::lock_guard<std::mutex> g(brannock_host::g_mu);
  int n = 0;
  for (const std::string& l : brannock_host::g_lines) n += l.find(needle) != std::string::npos;
  return n;
}

int deferrals_logged() { return lines_with("the desk is not taking writes at once - deferred"); }

// One phase of LV1 writes: every round, and the deferred ones again in a row of their own.
void lv1_phase(const char* what, brannock_host::Module& m, int first) {
  const int deferrals_before = deferrals_logged();
  std::vector<double> us = bench::time_rounds(
      what, g_stamp, kRounds,
      [&](int i) {
        const int ch = round_channel(first, i);
        const double db = round_db(i);
        g_expect.expect(ch, db);
        m.table->set_gain(uint32_t(ch), db);
      },
      kGapMs);
  const std::set<std::pair<int, long>> sent_late = deferred_values_sent();
  std::vector<double> deferred;
  double longest = 0;
  int lost = 0;
  for (int i = 0; i < kRounds; ++i) {
    const bool was = sent_late.count({round_channel(first, i), std::lround(round_db(i) / kStepDb)});
    if (us[size_t(i)] < 0) ++lost;
    if (!was && us[size_t(i)] >= 0) continue;
    if (us[size_t(i)] >= 0) {
      deferred.push_back(us[size_t(i)]);
      longest = std::max(longest, us[size_t(i)]);
    }
  }
  bench::report("  deferred", deferred, lost);
  std::printf(
      "%-12s %d deferral(s) logged; the longest deferred write took %.1f us; %d lost or "
      "folded\n",
      "", deferrals_logged() - deferrals_before, longest, lost);
}

// LV1's calls of set_gain, each timed from its start to its return, on channels no other phase
// writes, every call a value its channel did not hold.
void gain_set_phase(brannock_host::Module& m, int first) {
  std::vector<double> us;
  for (int i = 0; i < kRounds; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kGapMs));
    const auto t0 = bench::SteadyClock::now();
    m.table->set_gain(uint32_t(round_channel(first, i)), round_db(i));
    us.push_back(bench::micros(t0, bench::SteadyClock::now()));
  }
  bench::report("gain_set", us, 0);
}

}  // namespace

int main() {
  sim::X32Sim desk;
  sim::X32Sim::Options o;
  o.address = "127.0.0.1";
  if (!desk.start(o)) {
    std::fprintf(stderr, "cannot start the simulated desk on 127.0.0.1:10023\n");
    return 1;
  }

  bench::raw_loopback(2000);

  brannock_host::g_on_report = [](const brannock_host::Report& r) {
    if (r.ch == 1 && r.has_gain && std::abs(r.db - g_expect_db.load()) < 0.01) g_stamp.signal();
  };
  brannock_host::Module m;
  if (!m.load_and_start("bank=AN\nwatch=8\ncard=CRD\nresync=desk\nip=127.0.0.1\n")) {
    std::fprintf(stderr, "Brannock.dll did not start\n");
    return 1;
  }
  for (int i = 0; i < 1000 && !brannock_host::logged("[bridge] seeded"); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

  gain_set_phase(m, 6);
  // LV1's channel c is AN c + 1, head amp c, in the simulated patch.
  desk.set_observer([](const std::string& address, const sim::OscArg& v) {
    if (g_expect.is(address, v)) g_stamp.signal();
  });
  lv1_phase("LV1 -> desk", m, 2);
  // Scene loads at the desk, 1.4 s apart: each ends in a re-read of the patch and the preamps.
  std::atomic<bool> loading{true};
  int loads = 0;
  std::thread scenes([&] {
    while (loading) {
      desk.scene_load(200, 300);
      ++loads;
      for (int k = 0; k < 16 && loading; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(70));
    }
  });
  lv1_phase("  busy", m, 4);
  loading = false;
  scenes.join();
  std::printf("%-12s %d scene load(s) at the desk meanwhile, %d re-read(s) of the patch\n", "",
              loads, lines_with("re-reading the patch and preamps"));
  desk.set_observer(nullptr);

  bench::time_rounds("desk -> LV1", g_stamp, 200, [&](int i) {
    float f = float(i % 2 ? 0.25 : 0.5);  // +6 dB, +24 dB
    g_expect_db = f * 72.0 - 12.0;
    desk.desk_change("/headamp/001/gain", sim::osc_f(f));
  });

  bench::idle_cpu(20, "module and simulated desk in one process");
  m.table->stop();
  desk.stop();
  return 0;
}
