// What one gain move costs LV1's thread in GainObject::gain_set: median and 99.9th percentile,
// with no console module, with a module running, and while another thread holds the type's
// module lock exclusively (a swap in progress): LV1 must not wait for it. Every move logs a line,
// faster than the log thread writes them: LV1's thread must not write the file itself, so the
// lines that find the queue full are dropped, and the log says how many; those lines are printed.
// Each phase has two floor rows beside it: two QueryPerformanceCounter calls with nothing
// between, taken between the moves, so what the machine itself adds (preemption, timer
// interrupts) is seen at the same moments as the moves; and windows as long as the median move
// with only the clock in them, right after the phase, since a longer window is hit more often.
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

void measure(const char* what, GainObject* g, int moves) {
  std::vector<double> us(moves), floor(moves);
  LARGE_INTEGER a, b;
  for (int i = 0; i < moves; ++i, ++g_move) {
    // Each channel's visits alternate between two gains: never the cached value.
    const int ch = g_move % 64;
    const double db = (g_move / 64) % 2 ? 10.0 : 20.0;
    QueryPerformanceCounter(&a);
    g->gain_set(g, ch, db);
    QueryPerformanceCounter(&b);
    us[i] = double(b.QuadPart - a.QuadPart) * g_tick_us;
    QueryPerformanceCounter(&a);
    QueryPerformanceCounter(&b);
    floor[i] = double(b.QuadPart - a.QuadPart) * g_tick_us;
  }
  const Figures moved = figures(us);
  print(what, moved);
  print("  floor: two QueryPerformanceCounter calls", figures(floor));
  // As many windows as long as the median move with only the clock in them: what the machine
  // alone puts into the tail of a call that short.
  const LONGLONG ticks = std::max<LONGLONG>(1, std::llround(moved.median / g_tick_us));
  for (int i = 0; i < moves; ++i) {
    QueryPerformanceCounter(&a);
    do QueryPerformanceCounter(&b);
    while (b.QuadPart - a.QuadPart < ticks);
    floor[i] = double(b.QuadPart - a.QuadPart) * g_tick_us;
  }
  print("  floor: busy as long as the median move", figures(floor));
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
  for (int channel = 0; channel < kLogChannels; ++channel) {
    const std::string name = log_file_name(channel, false);
    const std::string text = test::read_temp_file(name);
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
      end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      if (line.find("log queue full") != std::string::npos && found++ < 5)
        std::printf("  %s: %s\n", name.c_str(), line.c_str());
    }
  }
  std::printf("%d line(s) in the logs report lines of LV1's threads dropped on a full queue\n",
              found);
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

  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CreateThread(nullptr, 0, hold_exclusive, held, 0, nullptr);
  WaitForSingleObject(held, INFINITE);
  measure("module lock held exclusively by another thread", g, moves);
  Sleep(500);  // the log thread catches up and reports what it lost
  print_drop_reports();
  std::fflush(stdout);
  ExitProcess(0);
}
