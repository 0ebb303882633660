// What the X32 benchmarks share: a one-shot time stamp set by the callback that ends a sample,
// the figures line, timed rounds, the raw loopback floor and the process's CPU time.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/socket.h"
#include "sim/x32/x32_sim.h"

namespace ks::bench {

using SteadyClock = std::chrono::steady_clock;

inline double micros(SteadyClock::time_point a, SteadyClock::time_point b) {
  return std::chrono::duration<double, std::micro>(b - a).count();
}

// One waiter, one signaller: the moment a sample ends.
struct Stamp {
  std::mutex m;
  std::condition_variable cv;
  bool hit = false;
  SteadyClock::time_point at;
  void signal() {
    std::lock_guard<std::mutex> g(m);
    at = SteadyClock::now();
    hit = true;
    cv.notify_one();
  }
  bool wait(SteadyClock::time_point* t, int timeout_ms) {
    std::unique_lock<std::mutex> lk(m);
    bool ok = cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return hit; });
    hit = false;
    *t = at;
    return ok;
  }
};

inline void report(const char* what, std::vector<double> us, int lost) {
  if (us.empty()) {
    std::printf("%-12s no samples (%d lost)\n", what, lost);
    return;
  }
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[size_t(q * double(us.size() - 1))]; };
  std::printf("%-12s n=%zu  median %.1f us  p90 %.1f us  p99 %.1f us  max %.1f us  lost %d\n", what,
              us.size(), at(0.5), at(0.9), at(0.99), us.back(), lost);
}

// `rounds` samples: each starts with act(i) and ends when the stamp is signalled (lost after 1 s);
// the next starts gap_ms later. Returns each round's time in us, -1 for a lost one.
template <class Act>
std::vector<double> time_rounds(const char* what, Stamp& stamp, int rounds, Act act,
                                int gap_ms = 0) {
  std::vector<double> us, each;
  int lost = 0;
  for (int i = 0; i < rounds; i++) {
    if (i > 0 && gap_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
    auto t0 = SteadyClock::now();
    act(i);
    SteadyClock::time_point t1;
    if (stamp.wait(&t1, 1000)) {
      us.push_back(micros(t0, t1));
      each.push_back(us.back());
    } else {
      lost++;
      each.push_back(-1);
    }
  }
  report(what, us, lost);
  return each;
}

// The write a round waits for: one head amp's gain set to one value, told apart from every other
// write of the run by its value (a quarter of a 0.25 dB step on the wire).
struct ExpectedGain {
  std::atomic<int> headamp{-1};
  std::atomic<float> wire{-1};
  void expect(int ha, double db) {
    wire = float((db + 12.0) / 72.0);
    headamp = ha;
  }
  bool is(const std::string& address, const sim::OscArg& v) const {
    char want[24];
    std::snprintf(want, sizeof want, "/headamp/%03d/gain", headamp.load());
    return address == want && v.type == 'f' && std::fabs(v.f - wire.load()) < 0.25f / 72.0f / 4.0f;
  }
};

// One 28-byte datagram (the size of a gain write) between two loopback sockets: the floor.
inline void raw_loopback(int rounds) {
  Socket a = Socket::udp(), b = Socket::udp();
  a.bind({kLoopback, 0});
  b.bind({kLoopback, 0});
  Endpoint to = *b.local_endpoint();
  uint8_t buf[64] = {'/'};
  std::vector<double> us;
  int lost = 0;
  for (int i = 0; i < rounds; i++) {
    auto t0 = SteadyClock::now();
    a.send_to(buf, 28, to);
    Endpoint from;
    if (b.recv_from(buf, sizeof buf, &from, 500) == 28) {
      us.push_back(micros(t0, SteadyClock::now()));
    } else {
      lost++;
    }
  }
  report("raw loopback", us, lost);
}

// User plus kernel time of this process so far, ms.
inline double cpu_ms() {
#ifdef _WIN32
  FILETIME c, e, k, u;
  GetProcessTimes(GetCurrentProcess(), &c, &e, &k, &u);
  auto ms = [](FILETIME f) {
    return double((uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 10000.0;
  };
  return ms(k) + ms(u);
#else
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 +
         double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
#endif
}

// The process's CPU time per minute over `seconds` of idling; `note` says what the process holds.
inline void idle_cpu(int seconds, const char* note) {
  double c0 = cpu_ms();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  std::printf("%-12s %.1f ms of CPU per minute (%s)\n", "idle CPU",
              (cpu_ms() - c0) * 60.0 / seconds, note);
}

}  // namespace ks::bench
