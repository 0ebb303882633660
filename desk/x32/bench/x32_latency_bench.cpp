// Latency of the X32/M32 link against the simulated desk on loopback, beside a raw loopback
// datagram in the same run:
//   raw loopback      one 28-byte datagram from one UDP socket to another
//   LV1 -> desk       send_gain as LV1's call makes it (it only tries the socket) until the desk
//                     has stored that value; with the link idle, then while another thread keeps
//                     a query in flight (the watcher reading the desk)
//   desk -> LV1       a change at the desk until the driver's event callback has it
//   idle CPU          the process's CPU time while connected and idle, per minute
// Each write carries a value no other write to its head amp carries, and a round ends only when
// the desk holds that value: a write the driver could not send shows as lost (here no framework
// keeps it for later).
// Benchmark, not a test: tools/netns-run build/native/desk/x32/x32_latency_bench
//                    (or tools/netns-run tools/wine-run
//                    build/windows/desk/x32/x32_latency_bench.exe)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/driver_services.h"
#include "bridge/lv1_call.h"
#include "bridge/module_table.h"
#include "desk/x32/bench/bench_kit.h"
#include "desk/x32/x32_driver.h"
#include "desk/x32/x32_link.h"
#include "sim/x32/x32_sim.h"

using namespace ks;
namespace {

constexpr int kRounds = 2000;
constexpr int kHeadAmps = 8;       // LV1's writes go to eight head amps in turn
constexpr double kStepDb = 0.25;   // each a step above its last
constexpr double kLowestDb = -12;  // the X32's range starts here

bench::Stamp g_stamp;
std::atomic<int32_t> g_expect_n{0};
bench::ExpectedGain g_expect;
std::atomic<int> g_not_sent{0};  // writes the driver could not send at once

void KS_ABI on_event(const char*, int32_t n, const char* kind, double, uint8_t, const void*) {
  if (kind[0] == 'g' && kind[1] == 0 && n == g_expect_n) g_stamp.signal();
}

// Round i of a phase whose head amps are A first .. A first + 7.
void lv1_write(int first, int i) {
  const int n = first + i % kHeadAmps;
  const double db = kLowestDb + double(i / kHeadAmps) * kStepDb;
  g_expect.expect(n + 31, db);  // A n is head amp n + 31
  Lv1Call lv1;
  if (!x32_send_gain("A", n, db)) ++g_not_sent;
}

}  // namespace

int main() {
  std::string desk = "127.0.0.1";
  sim::X32Sim sim;
  sim::X32Sim::Options o;
  o.address = desk;
  if (!sim.start(o)) {
    std::fprintf(stderr, "cannot start the simulated desk on %s:10023\n", desk.c_str());
    return 1;
  }
  // LV1's calls are marked as the module marks them: the driver then only tries the socket.
  set_driver_services(framework_driver_services());

  bench::raw_loopback(kRounds);

  x32_set_event_callback(on_event);
  if (!x32_connect(desk.c_str())) return 1;
  for (int i = 0; i < 200 && !x32_link_alive(); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  sim.wait_for([&] { return !sim.subscribers().empty(); }, 3000);

  sim.set_observer([](const std::string& address, const sim::OscArg& v) {
    if (g_expect.is(address, v)) g_stamp.signal();
  });
  bench::time_rounds("LV1 -> desk", g_stamp, kRounds, [](int i) { lv1_write(9, i); });
  std::printf("%-12s %d write(s) the driver could not send at once\n", "", g_not_sent.exchange(0));
  // Another thread reads the desk as the watcher does in a re-read: one query after another,
  // a millisecond apart (back to back they would flood the desk's socket, which then drops
  // datagrams, ours among them).
  std::atomic<bool> reading{true};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    for (int k = 0; reading; k = (k + 1) % 32) {
      double db;
      if (x32_read_gain("AN", k + 1, &db)) ++reads;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  bench::time_rounds("  link busy", g_stamp, kRounds, [](int i) { lv1_write(17, i); });
  reading = false;
  reader.join();
  std::printf(
      "%-12s %d write(s) the driver could not send at once; %d queries answered meanwhile\n", "",
      g_not_sent.exchange(0), reads.load());
  sim.set_observer(nullptr);

  g_expect_n = 12;  // AN 12 is head amp 11
  bench::time_rounds("desk -> LV1", g_stamp, kRounds, [&](int i) {
    sim.desk_change("/headamp/011/gain", sim::osc_f(float(i % 145) / 144.0f));
  });

  // Idle: connected, nothing changing; the poll thread's renewals and the desk's answers only.
  bench::idle_cpu(20, "simulated desk in the same process");
  x32_set_event_callback(nullptr);
  x32_disconnect();
  set_driver_services(nullptr);
  sim.stop();
  return 0;
}
