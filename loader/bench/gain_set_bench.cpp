// What one gain move costs LV1's thread in GainObject::gain_set: median and 99.9th percentile,
// with no console module, with a module running, and while another thread holds the type's
// module lock exclusively (a swap in progress): LV1 must not wait for it. Every move logs a line,
// faster than the log thread writes them: LV1's thread must not write the file itself, so the
// lines that find the queue full are dropped, and the log says how many; those lines are printed.
// Each phase has two floor rows beside it: two QueryPerformanceCounter calls with nothing
// between, taken between the moves, so what the machine itself adds (preemption, timer
// interrupts) is seen at the same moments as the moves; and windows as long as the median move
// with only the clock in them, right after the phase, since a longer window is hit more often.
// A control row has the same windows taken between the moves: the machine at the moments the
// moves ran, while the log thread writes their lines.
// With the module running, LV1 also moves gains at about 1 kHz for a few seconds: how often the
// log thread wakes meanwhile.
//
//   tools/netns-run tools/wine-run build/windows/loader/gain_set_bench.exe [moves]
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "loader/tests/win/fake_waves.h"
#include "loader/tests/win/temp_file.h"
#include "loader/win/loader_log.h"

namespace {

using namespace ks;

void KS_ABI module_set_gain(uint32_t, double) {}

ConsoleModuleTable make_module() {
  ConsoleModuleTable t{};
  t.version = kModuleApiVersion;
  t.size = kModuleTableSize;
  t.type_name = "wing";
  t.set_gain = &module_set_gain;
  return t;
}

double g_tick_us;

struct Figures {
  double median, p999, worst;
};

Figures figures(std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 999 / 1000)], us.back()};
}

void print(const char* what, const Figures& f) {
  std::printf("%-46s median %8.2f us   p99.9 %8.2f us   worst %8.2f us\n", what, f.median, f.p999,
              f.worst);
}

int g_move = 0;  // across the phases, so that every call is a real move

// One move: each channel's visits alternate between two gains, so it is never the cached value.
double move(GainObject* g) {
  const int ch = g_move % 64;
  const double db = (g_move / 64) % 2 ? 10.0 : 20.0;
  ++g_move;
  LARGE_INTEGER a, b;
  QueryPerformanceCounter(&a);
  g->gain_set(g, ch, db);
  QueryPerformanceCounter(&b);
  return double(b.QuadPart - a.QuadPart) * g_tick_us;
}

// A window of `ticks` with only the clock in it.
double busy_window(LONGLONG ticks) {
  LARGE_INTEGER a, b;
  QueryPerformanceCounter(&a);
  do QueryPerformanceCounter(&b);
  while (b.QuadPart - a.QuadPart < ticks);
  return double(b.QuadPart - a.QuadPart) * g_tick_us;
}

void measure(const char* what, GainObject* g, int moves) {
  // The control's windows are as long as the median move: a tenth as many moves first, not
  // counted, give it.
  std::vector<double> us(moves / 10), floor(moves), control(moves);
  for (double& t : us) t = move(g);
  const LONGLONG control_ticks =
      std::max<LONGLONG>(1, std::llround(figures(us).median / g_tick_us));
  us.resize(moves);
  LARGE_INTEGER a, b;
  for (int i = 0; i < moves; ++i) {
    us[i] = move(g);
    QueryPerformanceCounter(&a);
    QueryPerformanceCounter(&b);
    floor[i] = double(b.QuadPart - a.QuadPart) * g_tick_us;
    control[i] = busy_window(control_ticks);
  }
  const Figures moved = figures(us);
  print(what, moved);
  print("  floor: two QueryPerformanceCounter calls", figures(floor));
  // As many windows as long as the median move with only the clock in them: what the machine
  // alone puts into the tail of a call that short.
  const LONGLONG ticks = std::max<LONGLONG>(1, std::llround(moved.median / g_tick_us));
  for (int i = 0; i < moves; ++i) floor[i] = busy_window(ticks);
  print("  floor: busy as long as the median move", figures(floor));
  // The same windows taken between the moves: what the machine puts into the tail at the
  // moments the moves ran (the log thread writing their lines meanwhile), beside the floor
  // taken once the phase is over.
  print("  control: the same, between the moves", figures(control));
}

// LV1 moving gains at about 1 kHz (a fader ride, or a desk's moves mirrored) for `seconds`: how
// often the log thread wakes meanwhile, and the CPU the whole process spends.
void paced_moves(GainObject* g, int seconds) {
  FILETIME c, e, k0, u0, k1, u1;
  GetProcessTimes(GetCurrentProcess(), &c, &e, &k0, &u0);
  const uint64_t wakes0 = log_thread_wakes();
  LARGE_INTEGER start, now;
  QueryPerformanceCounter(&start);
  const double total_us = seconds * 1e6;
  long moves = 0;
  for (;;) {
    QueryPerformanceCounter(&now);
    const double at_us = double(now.QuadPart - start.QuadPart) * g_tick_us;
    if (at_us >= total_us) break;
    // The moves due by now, one per millisecond since the start.
    for (; moves < long(at_us / 1000.0); ++moves, ++g_move)
      g->gain_set(g, g_move % 64, (g_move / 64) % 2 ? 10.0 : 20.0);
    Sleep(1);
  }
  const uint64_t wakes = log_thread_wakes() - wakes0;
  GetProcessTimes(GetCurrentProcess(), &c, &e, &k1, &u1);
  auto ticks = [](const FILETIME& f) {
    return double((uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime);
  };
  const double cpu_s = (ticks(k1) - ticks(k0) + ticks(u1) - ticks(u0)) / 1e7;
  std::printf(
      "moves at 1 kHz for %d s (%ld moves): log thread woke %.0f times a second; the process "
      "used %.1f %% of a core\n",
      seconds, moves, double(wakes) / seconds, 100.0 * cpu_s / seconds);
}

DWORD WINAPI hold_exclusive(void* p) {
  ConsoleTypeRecord& t = console_type(0);
  t.module_srw.lock();
  SetEvent(static_cast<HANDLE>(p));
  Sleep(INFINITE);
  return 0;
}

// The lines of the loader's logs in the temporary folder that report dropped lines.
void print_drop_reports() {
  int found = 0;
  unsigned long lost = 0;
  for (int channel = 0; channel < kLogChannels; ++channel) {
    const std::string name = log_file_name(channel, false);
    const std::string text = test::read_temp_file(name);
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
      end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      const size_t at_full = line.find("log queue full: ");
      if (at_full == std::string::npos) continue;
      lost += std::strtoul(line.c_str() + at_full + 16, nullptr, 10);
      if (found++ < 5) std::printf("  %s: %s\n", name.c_str(), line.c_str());
    }
  }
  std::printf(
      "%d line(s) in the logs report lines of LV1's threads dropped on a full queue, %lu in all\n",
      found, lost);
}

}  // namespace

int main(int argc, char** argv) {
  const int moves = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 20000;
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  g_tick_us = 1e6 / double(f.QuadPart);

  loader_attach(nullptr);
  fake::install_waves();
  start_notify_threads();
  DeviceBox* box = fake::make_box(2, 1);
  GainObject* g = gain_object(box->index);
  GainChangedCallback cb{};
  g->set_gain_changed_callback(g, &cb);

  std::printf("gain_set on LV1's thread, %d moves each (log lines written to %%TEMP%%)\n", moves);
  measure("no console module", g, moves);

  static const ConsoleModuleTable module = make_module();
  ConsoleTypeRecord& t = console_type(0);
  t.module_srw.lock();
  t.table = &module;
  t.started = 1;
  t.module_srw.unlock();
  measure("module running", g, moves);
  Sleep(500);  // the log thread catches up
  paced_moves(g, 5);

  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CreateThread(nullptr, 0, hold_exclusive, held, 0, nullptr);
  WaitForSingleObject(held, INFINITE);
  measure("module lock held exclusively by another thread", g, moves);
  Sleep(500);  // the log thread catches up and reports what it lost
  print_drop_reports();
  std::fflush(stdout);
  ExitProcess(0);
}
