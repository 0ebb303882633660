// WING end to end, measured over the real path: the LV1 stand-in process loads the real
// Kestrune.dll, the loader loads the signed Fellbrook, and Fellbrook talks to the WING simulator
// on 127.0.0.1. Prints, for a gain move, LV1 -> desk latency (the stand-in's gain_set to the
// simulator holding the write) while the module's watcher is idle and while it is busy reading
// the desk (a watched input's remote flag toggled at the desk makes it re-read the patch, the
// values and the names), and desk -> LV1 latency (the simulator's push to the stand-in's
// gain-changed callback), beside a raw loopback TCP send of the same frame; and the CPU time the
// stand-in process uses while connected and idle; then what one gain_set costs LV1's thread
// (median, p99.9, worst) against the healthy desk and against one that stops reading its socket,
// and how long the last value LV1 wrote then takes to reach the desk once it reads again. A
// benchmark: it asserts nothing about speed and exits non-zero only when the run itself could not
// happen.
//
// So that the stalled desk really fills the module's socket, the run gives every TCP socket of
// its network namespace a 4 KB send buffer (the per-namespace net.ipv4.tcp_wmem), and the
// simulator a 4 KB receive buffer; it does so only when the namespace has no interface but
// loopback (tools/netns-run), and says when it did not. The idle CPU time is measured once the
// module is quiet after the stall.
//
//   KS_WINEPREFIX=$PWD/build/windows/bench-prefix tools/netns-run tools/wine-run
//       build/windows/tests/wing_latency_bench.exe [--samples N] [--idle-seconds S] [--calls N]
//       [--busy-every MS]
//
// LV1's writes are paired with the desk's records by value: every write of a run carries a value
// no other write to its channel carries (two channels in turn, each a step higher each time), so
// a write the module folded into a later one, or lost, shows as such. A write that waited (it
// was deferred, or folded) is measured until its value or a later one of its channel was at the
// desk, in a row of its own.
//
// One clock for both processes: QueryPerformanceCounter, which under Wine reads the host's
// monotonic clock in every process. The stand-in journals the QPC time of each gain_set and of
// each callback; this process stamps the pushes and the receipts. The run checks that the clocks
// agree: every stand-in stamp must fall after the cause and before the effect this process
// stamped, which bounds the offset between the two, and the bound is printed.
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "desk/wing/wing_codec.h"
#include "os/socket.h"
#include "loader/log_rules.h"
#include "sim/lv1/scenario/lv1_scenario.h"
#include "sim/lv1/script_text.h"
#include "sim/wing/discovery.h"
#include "sim/wing/wing_sim.h"
#include "tests/e2e/bundle_files.h"
#include "tests/e2e/write_pairing.h"

namespace {

using namespace ks;
using e2e::copy_into;
using e2e::write_file;
using sim::SimValue;

constexpr int32_t kLv1Channel = 1;  // LV1's moves: card channel 2, LCL 2 in the simulated patch
// LV1's paired moves: channels 1 and 2 in turn, LCL 2 and LCL 3, each 0.1 dB above its last.
constexpr int32_t kPairedChannels[2] = {1, 2};
const char* const kPairedPaths[2] = {"io/in/LCL/2/g", "io/in/LCL/3/g"};
constexpr double kStepDb = 0.1;
constexpr double kFirstDb = 1.0;
// The desk's moves go to LCL 5, LV1's channel 4, which LV1 never writes.
constexpr double kWatcherPeriodMs = 20.0;
constexpr int kGapMs = 25;  // between two writes
// The stalled phase's writes go to LV1's channel 3 (LCL 4), which no other phase writes: each
// a new value, rising from kStallFromDb, so the desk holds LV1's last one only once it has taken
// it, and the module's log lines of that channel are the phase's alone.
constexpr int32_t kStallChannel = 3;
const char* const kStallPath = "io/in/LCL/4/g";
constexpr double kStallFromDb = 9.0;
// The busy phase toggles this at the desk: the remote-control flag of a watched input (LCL 8, LV1's
// channel 8), whose push makes the watcher re-read that channel's patch, then every value, the
// names and the ranges.
const char* const kBusyPath = "io/in/LCL/8/rmt";
// Our own writes to the simulator go to an input no LV1 channel watches.
constexpr int32_t kPlainInput = 20;
const char* const kPlainPath = "io/in/LCL/20/g";
const char* const kDeskPath = "io/in/LCL/5/g";
const char* const kCallback = "gain_changed mac=0a:1b:2c:3d:4e:5f ch=4 db=";

double g_tick_ms;

int64_t qpc() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

double ms_between(int64_t from, int64_t to) { return double(to - from) * g_tick_ms; }

// Polls every poll_ms until ready, at most limit_ms; false on time-out.
bool wait_until(const std::function<bool()>& ready, int limit_ms, DWORD poll_ms = 2) {
  const int64_t end = qpc() + int64_t(limit_ms / g_tick_ms);
  while (!ready()) {
    if (qpc() > end) return false;
    Sleep(poll_ms);
  }
  return true;
}

// The journal's lines that contain `needle`, each from the needle on.
std::vector<std::string> lines_with(const std::string& text, const std::string& needle) {
  std::vector<std::string> out;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // a line still being written
    out.push_back(text.substr(at, end - at));
  }
  return out;
}

struct Figures {
  size_t n = 0;
  double median = 0, p99 = 0, min = 0;
};

Figures figures(std::vector<double> ms) {
  Figures f;
  f.n = ms.size();
  if (ms.empty()) return f;
  std::sort(ms.begin(), ms.end());
  f.median = ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
  f.p99 = ms[size_t(std::ceil(0.99 * double(ms.size()))) - 1];  // nearest rank
  f.min = ms.front();
  return f;
}

void print_row(const char* what, const Figures& f) {
  if (f.n == 0) {
    std::printf("  %-62s %7s   (no samples)\n", what, "0");
    return;
  }
  std::printf("  %-62s %7zu %9.3f ms %9.3f ms\n", what, f.n, f.median, f.p99);
}

// The frame Fellbrook writes for a gain: the same bytes the driver sends.
NodeFrame gain_frame(int32_t input, double db) {
  NodeFrame f;
  frame_reset(f);
  frame_put_path(f, "LCL", input, "g");
  frame_put_float(f, float(db));
  return f;
}

// A write as the simulator took it: our stamp of the moment its record appeared, and the
// simulator's own stamp (steady clock, whole ms).
struct Receipt {
  double db;
  int64_t at;
  uint64_t sim_ms;
  bool late;  // the record was there before we waited: the stamp is late, the sample left out
};

// Waits on the simulator's records and stamps each write to `path` as its record appears; ends
// after n writes or 5 s without one.
std::vector<Receipt> observe_writes(const sim::WingSim& desk, const std::string& path, int n) {
  std::vector<Receipt> out;
  size_t cursor = desk.records().size();
  while (int(out.size()) < n) {
    bool first_look = true;
    Receipt r{};
    const bool seen = desk.wait_records(
        [&](const std::vector<sim::SimRecord>& all) {
          const int64_t now = qpc();
          for (; cursor < all.size(); ++cursor) {
            const sim::SimRecord& x = all[cursor];
            if (x.request.kind != sim::SimRequest::Kind::kWrite || x.request.path != path) continue;
            r = Receipt{x.request.value.number, now, x.at_ms, first_look};
            ++cursor;
            return true;
          }
          first_look = false;
          return false;
        },
        5000);
    if (!seen) break;
    out.push_back(r);
  }
  return out;
}

// Every write to LV1's paired channels as the simulator took it, stamped when its record woke us
// (late when the record was there before we waited), and the reads it answered meanwhile.
class WriteObserver {
public:
  explicit WriteObserver(const sim::WingSim& desk) : desk_(desk) {}
  ~WriteObserver() { stop(); }

  void start() {
    cursor_ = desk_.records().size();
    running_ = true;
    thread_ = std::thread([this] {
      while (running_) {
        bool first_look = true;
        desk_.wait_records(
            [&](const std::vector<sim::SimRecord>& all) {
              const int64_t now = qpc();
              bool any = false;
              for (; cursor_ < all.size(); ++cursor_) {
                const sim::SimRecord& x = all[cursor_];
                if (x.request.kind != sim::SimRequest::Kind::kWrite) {
                  ++reads_;
                  continue;
                }
                for (int k = 0; k < 2; ++k)
                  if (x.request.path == kPairedPaths[k]) {
                    std::lock_guard<std::mutex> g(m_);
                    got_.push_back(bench::Receipt{k, x.request.value.number,
                                                  double(now) * g_tick_ms, first_look});
                    any = true;
                  }
              }
              first_look = false;
              return any || !running_;
            },
            50);
      }
    });
  }
  // Everything since start.
  std::vector<bench::Receipt> stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> g(m_);
    return got_;
  }
  bool has(int channel, double db) {
    std::lock_guard<std::mutex> g(m_);
    for (const bench::Receipt& r : got_)
      if (r.channel == channel && std::fabs(r.db - db) < kStepDb / 4) return true;
    return false;
  }
  size_t reads() const { return reads_.load(); }

private:
  const sim::WingSim& desk_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  size_t cursor_ = 0;
  std::atomic<size_t> reads_{0};
  std::mutex m_;
  std::vector<bench::Receipt> got_;
};

// The simulator's own share of LV1 -> desk: the same frame from a plain socket of ours to the
// simulator holding it, observed the same way. The simulator pushes each write to the other
// clients only, as it pushes LV1's writes to the module alone, so that it does the same work for
// a write in both rows.
std::vector<double> plain_to_desk(sim::WingSim& desk, int samples, std::string* error) {
  desk.update_faults([](sim::SimFaults& f) { f.echo = false; });
  struct EchoBack {
    sim::WingSim& desk;
    ~EchoBack() {
      desk.update_faults([](sim::SimFaults& f) { f.echo = true; });
    }
  } echo_back{desk};
  Socket tx = Socket::tcp();
  if (!tx.valid() || !tx.connect(Endpoint{desk.address(), 2222}, 2000)) {
    *error = "cannot connect to the simulator";
    return {};
  }
  tx.set_nodelay(true);
  std::vector<Receipt> receipts;
  std::atomic<bool> waiting{false};
  std::thread observer([&] {
    waiting = true;
    receipts = observe_writes(desk, kPlainPath, samples);
  });
  while (!waiting) Sleep(1);
  Sleep(50);
  std::vector<int64_t> sent;
  for (int i = 0; i < samples; ++i) {
    const NodeFrame f = gain_frame(kPlainInput, i % 2 ? 20.0 : 10.0);
    sent.push_back(qpc());
    if (!tx.send_all(f.bytes, f.fill, 1000)) break;
    Sleep(kGapMs);
  }
  observer.join();
  std::vector<double> ms;
  for (size_t i = 0; i < receipts.size() && i < sent.size(); ++i)
    if (!receipts[i].late) ms.push_back(ms_between(sent[i], receipts[i].at));
  if (receipts.size() < size_t(samples))
    *error = "the simulator took " + std::to_string(receipts.size()) + " of our " +
             std::to_string(samples) + " writes";
  return ms;
}

// The floor: one loopback TCP connection in this process, a gain frame sent on one end and
// stamped when its last byte is received on the other, by a thread waiting in recv as the
// simulator's connection threads do.
std::vector<double> loopback_floor(int samples, int gap_ms, std::string* error) {
  Socket listener = Socket::tcp();
  if (!listener.valid() || !listener.bind(Endpoint{kLoopback, 0}) || !listener.listen(1)) {
    *error = "cannot listen on 127.0.0.1";
    return {};
  }
  Socket tx = Socket::tcp();
  const uint16_t port = listener.local_endpoint() ? listener.local_endpoint()->port : 0;
  if (!tx.valid() || !tx.connect(Endpoint{kLoopback, port}, 2000)) {
    *error = "cannot connect on 127.0.0.1";
    return {};
  }
  Socket rx = listener.accept(2000);
  if (!rx.valid()) {
    *error = "the loopback connection was not accepted";
    return {};
  }
  tx.set_nodelay(true);
  rx.set_nodelay(true);

  const uint32_t size = gain_frame(2, 10.0).fill;
  std::vector<int64_t> received;
  std::atomic<int> got{0};
  std::thread receiver([&] {
    uint8_t buf[512];
    uint32_t pending = 0;
    while (got.load() < samples) {
      int r = rx.recv(buf, sizeof buf, 2000);
      if (r <= 0) break;
      const int64_t now = qpc();
      for (pending += uint32_t(r); pending >= size; pending -= size) {
        received.push_back(now);
        got.fetch_add(1);
      }
    }
  });
  std::vector<int64_t> sent;
  for (int i = 0; i < samples; ++i) {
    const NodeFrame f = gain_frame(2, i % 2 ? 20.0 : 10.0);
    sent.push_back(qpc());
    if (!tx.send_all(f.bytes, f.fill, 1000)) break;
    if (!wait_until([&] { return got.load() > i; }, 2000)) break;
    Sleep(DWORD(gap_ms));
  }
  tx.close();
  receiver.join();
  std::vector<double> ms;
  for (size_t i = 0; i < received.size() && i < sent.size(); ++i)
    ms.push_back(ms_between(sent[i], received[i]));
  if (ms.size() < size_t(samples))
    *error = "the loopback connection stopped after " + std::to_string(ms.size()) + " frames";
  return ms;
}

// The stand-in, when the run has to be cut short: our own child lv1sim.exe.
void end_stand_in() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (bool more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e)) {
    if (e.th32ParentProcessID != GetCurrentProcessId() || _wcsicmp(e.szExeFile, L"lv1sim.exe") != 0)
      continue;
    if (HANDLE p = OpenProcess(PROCESS_TERMINATE, FALSE, e.th32ProcessID)) {
      TerminateProcess(p, 3);
      CloseHandle(p);
    }
  }
  CloseHandle(snap);
}

struct Options {
  int samples = 200;  // LV1 -> desk writes in each phase, desk -> LV1 moves
  int idle_s = 60;
  int calls = 3000;  // gain_set calls timed against the healthy and the stalled desk, each
  int busy_every_ms = 100;
};

struct CallFigures {
  size_t n = 0;
  double median = 0, p999 = 0, worst = 0;  // ms
};

CallFigures call_figures(std::vector<double> ms) {
  CallFigures f;
  f.n = ms.size();
  if (ms.empty()) return f;
  std::sort(ms.begin(), ms.end());
  f.median = ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
  f.p999 = ms[size_t(std::ceil(0.999 * double(ms.size()))) - 1];  // nearest rank
  f.worst = ms.back();
  return f;
}

// call_us of the journal's timed-gain lines [from, to).
std::vector<double> call_ms_of(const std::vector<std::string>& lines, size_t from, size_t to) {
  std::vector<double> ms;
  for (size_t i = from; i < to && i < lines.size(); ++i) {
    const char* c = std::strstr(lines[i].c_str(), "call_us=");
    if (c) ms.push_back(std::atof(c + 8) / 1000.0);
  }
  return ms;
}

// The module's log lines of the stalled channel that began a deferral, in the log and in the
// part rotated out of it meanwhile: no other phase writes that channel, so none of these can come
// from before the stall.
int stall_deferrals(const std::string& log) {
  char head[32];
  std::snprintf(head, sizeof head, "SET gain ch=%d ", kStallChannel);
  int n = 0;
  for (const std::string& l : lines_with(log, head))
    n += l.find("the desk is not taking writes at once - deferred") != std::string::npos;
  return n;
}

// The desk's value for a write of db: stepped and clamped as the simulator takes it.
double as_desk_holds(double db, const sim::GainRange& r) {
  double x = r.min + std::round((db - r.min) / r.step) * r.step;
  return x < r.min ? r.min : x > r.max ? r.max : x;
}

// Small send buffers for every TCP socket of this network namespace (the module's to the desk
// among them), so that a desk that stops reading fills the socket after a few hundred writes.
// Only in a namespace of loopback alone, which is the run's own; put back when the run ends.
class SmallSendBuffers {
public:
  SmallSendBuffers() {
    const std::string dev = sim::read_text("Z:\\proc\\net\\dev");
    bool loopback_only = !dev.empty();
    for (size_t at = dev.find('\n'); at != std::string::npos; at = dev.find('\n', at + 1)) {
      const size_t colon = dev.find(':', at);
      const size_t end = dev.find('\n', at + 1);
      if (colon == std::string::npos || (end != std::string::npos && colon > end)) continue;
      std::string name = dev.substr(at + 1, colon - at - 1);
      name.erase(0, name.find_first_not_of(' '));
      if (name.find('|') == std::string::npos && name != "lo") loopback_only = false;
    }
    if (!loopback_only) {
      why_ = "the network namespace has interfaces besides loopback: left as it is";
      return;
    }
    saved_ = sim::read_text(kPath);
    if (saved_.empty() || !write(kSmall)) {
      why_ = "net.ipv4.tcp_wmem could not be set";
      saved_.clear();
      return;
    }
    done_ = true;
  }
  ~SmallSendBuffers() {
    if (done_) write(saved_);
  }
  bool done() const { return done_; }
  const std::string& why() const { return why_; }

private:
  static constexpr const char* kPath = "Z:\\proc\\sys\\net\\ipv4\\tcp_wmem";
  static constexpr const char* kSmall = "4096 4096 4096\n";
  static bool write(const std::string& text) {
    HANDLE h = CreateFileA(kPath, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    const bool ok = WriteFile(h, text.data(), DWORD(text.size()), &n, nullptr) && n == text.size();
    CloseHandle(h);
    return ok;
  }
  bool done_ = false;
  std::string saved_, why_;
};

bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--samples") == 0 && has_value)
      o->samples = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--idle-seconds") == 0 && has_value)
      o->idle_s = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--calls") == 0 && has_value)
      o->calls = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--busy-every") == 0 && has_value)
      o->busy_every_ms = std::atoi(argv[++i]);
    else
      return false;
  }
  // Two phases of stepped values on two channels stay within the desk's gain range (to 45.5 dB).
  return o->samples >= 10 && o->samples <= 400 && o->idle_s >= 1 && o->idle_s <= 3600 &&
         o->calls >= 100 && o->calls <= 100000 && o->busy_every_ms >= 10 &&
         o->busy_every_ms <= 10000;
}

// One phase of LV1 -> desk writes and what became of them.
struct Phase {
  const char* name = "";
  std::vector<bench::Write> writes;
  std::vector<double> call_ms;
  int64_t first_call = 0;
  bench::Pairing pairing;
  std::vector<bool> deferred;  // the module deferred it (it went out later) or folded it
  size_t reads = 0;            // reads the desk answered during the phase
  int toggles = 0;             // changes the bench made at the desk to keep the watcher busy
};

// The phase's writes from the stand-in's journal lines "stepped-gain n=.. ch=.. db=.. qpc=..
// call_us=..".
bool parse_writes(const std::vector<std::string>& lines, Phase* p, std::string* error) {
  for (const std::string& l : lines) {
    long n = -1;
    int ch = -1;
    double db = 0, call_us = 0;
    long long at = 0;
    if (std::sscanf(l.c_str(), "stepped-gain n=%ld ch=%d db=%lf qpc=%lld call_us=%lf", &n, &ch, &db,
                    &at, &call_us) != 5 ||
        (ch != kPairedChannels[0] && ch != kPairedChannels[1])) {
      *error = "a journal line of LV1's writes does not read: " + l;
      return false;
    }
    if (p->writes.empty()) p->first_call = at;
    p->writes.push_back(bench::Write{ch == kPairedChannels[0] ? 0 : 1, db, double(at) * g_tick_ms});
    p->call_ms.push_back(call_us / 1000.0);
  }
  return true;
}

// "SET gain ch=C D dB  [deferred value sent]" of the module log, for LV1's paired channels: the
// values the module sent after it had deferred them.
std::set<std::pair<int, long>> deferred_values_sent(const std::string& log) {
  std::set<std::pair<int, long>> out;
  for (const std::string& l : lines_with(log, "SET gain ch=")) {
    int ch = -1;
    double db = 0;
    if (l.find("[deferred value sent]") == std::string::npos ||
        std::sscanf(l.c_str(), "SET gain ch=%d %lf dB", &ch, &db) != 2)
      continue;
    for (int k = 0; k < 2; ++k)
      if (ch == kPairedChannels[k]) out.insert({k, std::lround(db / kStepDb)});
  }
  return out;
}

struct PhaseFigures {
  Figures received, waited;
  double longest_ms = 0;
  int deferred = 0, late = 0;
};

PhaseFigures phase_figures(const Phase& p) {
  PhaseFigures f;
  std::vector<double> received, waited;
  for (size_t i = 0; i < p.writes.size(); ++i) {
    const double at = p.writes[i].at_ms;
    if (p.pairing.own_ms[i] >= 0) {
      if (p.pairing.own_late[i])
        ++f.late;
      else
        received.push_back(p.pairing.own_ms[i] - at);
    }
    if (!p.deferred[i]) continue;
    ++f.deferred;
    if (p.pairing.reached_ms[i] < 0) continue;
    const double ms = p.pairing.reached_ms[i] - at;
    f.longest_ms = std::max(f.longest_ms, ms);
    if (!p.pairing.reached_late[i]) waited.push_back(ms);
  }
  f.received = figures(received);
  f.waited = figures(waited);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, &o)) {
    std::fprintf(
        stderr,
        "usage: wing_latency_bench [--samples 10..100000] [--idle-seconds 1..3600] [--calls 100..100000]\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  LARGE_INTEGER freq;
  QueryPerformanceFrequency(&freq);
  g_tick_ms = 1000.0 / double(freq.QuadPart);

  const SmallSendBuffers small_buffers;
  // The desk and its discovery answers, on 127.0.0.1 (under Wine every datagram leaves from there).
  sim::WingSim desk;
  desk.set_receive_buffer(4096);  // so that a desk that stops reading fills its socket soon
  // Its own pushes never wait on the module's meter connection, which reads none of them: the
  // small send buffers are for the module's side.
  desk.set_send_buffer(1 << 20);
  sim::DiscoveryResponder answers;
  sim::DiscoveryBehaviour behaviour;
  behaviour.line = desk.identity_line();
  if (!desk.start(kLoopback) || !answers.start(kLoopback, behaviour)) {
    std::printf("wing_latency_bench: the WING simulator cannot listen on 127.0.0.1:2222\n");
    return 1;
  }

  // The bundle as installed, with the signed module in the loader's modules folder.
  sim::Scenario s("wing-bench-" + std::to_string(GetTickCount64()));
  const std::string modules = s.loader_folder() + "\\modules";
  const std::string module = modules + "\\wing-" + KS_E2E_VERSION + ".dll";
  CreateDirectoryA(modules.c_str(), nullptr);
  if (!copy_into(KS_E2E_WING_MODULE, module) ||
      !copy_into(std::string(KS_E2E_WING_MODULE) + ".sig", module + ".sig") ||
      !write_file(s.loader_folder() + "\\wing.cfg",
                  "bank=LCL\nwatch=8\ncard=MOD\nip=127.0.0.1\nresync=lv1\n")) {
    std::printf(
        "wing_latency_bench: the signed module or its settings could not be put into the bundle\n");
    return 1;
  }

  const std::string case_folder = s.module_root().substr(0, s.module_root().rfind('\\'));
  const std::string journal_path = case_folder + "\\journal.txt";
  const std::string go_lv1 = case_folder + "\\go-lv1", go_busy = case_folder + "\\go-busy",
                    go_idle = case_folder + "\\go-idle", go_end = case_folder + "\\go-end",
                    go_calls = case_folder + "\\go-calls", go_stall = case_folder + "\\go-stall";
  // Each phase's values go up from where the last phase's ended: no value repeats in the run.
  const double busy_first_db = kFirstDb + double(o.samples / 2 + 1) * kStepDb + 1.0;
  // The stalled phase's values rise to about 45 dB, each step more than the loader's 0.01 dB.
  char stall_from[16], stall_step[16];
  std::snprintf(stall_from, sizeof stall_from, "%.3f", kStallFromDb);
  std::snprintf(stall_step, sizeof stall_step, "%.4f",
                std::min(0.05, std::max(0.011, 36.0 / double(o.calls))));
  auto stepped = [&](double from) {
    char line[96];
    std::snprintf(line, sizeof line, "stepped-gain g %d %d %.2f %.2f %d %d\n", kPairedChannels[0],
                  kPairedChannels[1], from, kStepDb, o.samples, kGapMs);
    return std::string(line);
  };
  const std::string script =
      ks::sim::card_setup_script("box b 11 2") + "callback g stamp\n" + "wait-file \"" + go_lv1 +
      "\" 120000\n" + stepped(kFirstDb) + "wait-file \"" + go_busy + "\" " +
      std::to_string(600000 + o.samples * 200) + "\n" + stepped(busy_first_db) + "wait-file \"" +
      go_calls + "\" " + std::to_string(600000 + o.samples * 200) + "\n" + "timed-gain g " +
      std::to_string(kLv1Channel) + " 10 20 " + std::to_string(o.calls) + " 1\n" + "wait-file \"" +
      go_stall + "\" 600000\n" + "timed-ramp g " + std::to_string(kStallChannel) + " " +
      stall_from + " " + stall_step + " " + std::to_string(o.calls) + " 1\n" + "wait-file \"" +
      go_idle + "\" 600000\n" + "idle " + std::to_string(o.idle_s * 1000) + "\n" + "wait-file \"" +
      go_end +
      "\" 60000\n"
      "release b\n";
  std::atomic<bool> lv1_ended{false};
  sim::RunResult run;
  std::thread lv1([&] {
    run = s.run(script, uint32_t(900000 + o.samples * 300 + o.calls * 40 + o.idle_s * 1000));
    lv1_ended = true;
  });
  auto journal = [&] { return sim::read_text(journal_path); };
  auto module_log = [&] { return s.log(1); };
  // The run cannot go on: say why, end the stand-in and leave.
  auto give_up = [&](const std::string& why) {
    std::printf("wing_latency_bench: %s - no figures (the run's files: %s)\n", why.c_str(),
                case_folder.c_str());
    end_stand_in();
    lv1.join();
    answers.stop();
    desk.stop();
    return 1;
  };

  std::printf(
      "WING end to end: the LV1 stand-in (lv1sim.exe) -> Kestrune.dll -> signed Fellbrook "
      "(modules\\wing-%s.dll) -> WING simulator on 127.0.0.1:2222\n",
      KS_E2E_VERSION);
  const std::string loaded = std::string("[loader] wing module ") + KS_E2E_VERSION + " loaded from";
  if (!wait_until([&] { return desk.connections() >= 1 || lv1_ended; }, 60000) ||
      desk.connections() < 1)
    return give_up(module_log().find(loaded) == std::string::npos
                       ? "the module was not loaded"
                       : "the module never connected to the desk");
  if (!wait_until(
          [&] { return module_log().find("[bridge] seeded ") != std::string::npos || lv1_ended; },
          30000) ||
      lv1_ended)
    return give_up("LV1 was never seeded from the desk");
  std::printf("connected and seeded; %d samples each way\n\n", o.samples);

  // LV1 -> desk: each gain_set, stamped by the stand-in, to the simulator's record of the write;
  // first with the watcher idle, then with it busy reading the desk.
  long long lv1_freq = 0;
  std::string pairing;
  auto run_phase = [&](Phase* p, const std::string& go, bool busy) {
    const size_t before = lines_with(journal(), "stepped-gain n=").size();
    WriteObserver observer(desk);
    observer.start();
    const size_t reads_before = observer.reads();
    std::atomic<bool> writing{true};
    std::thread toggler([&] {
      for (bool on = true; busy && writing; on = !on) {
        desk.set(kBusyPath, SimValue::of_text(on ? "ON" : "OFF"));
        ++p->toggles;
        Sleep(DWORD(o.busy_every_ms));
      }
    });
    write_file(go, "");
    std::vector<std::string> calls;
    wait_until(
        [&] {
          calls = lines_with(journal(), "stepped-gain n=");
          return calls.size() >= before + size_t(o.samples) || lv1_ended;
        },
        o.samples * (kGapMs + 40) + 30000, 20);
    writing = false;
    toggler.join();
    calls.erase(calls.begin(), calls.begin() + std::ptrdiff_t(std::min(before, calls.size())));
    std::string unread;
    if (!parse_writes(calls, p, &unread) && pairing.empty()) pairing = unread;
    // The last value of each channel, which nothing can fold, reaches the desk.
    for (int k = 0; k < 2; ++k)
      for (size_t i = p->writes.size(); i-- > 0;)
        if (p->writes[i].channel == k) {
          const double last = p->writes[i].db;
          wait_until([&] { return observer.has(k, last); }, 3000);
          break;
        }
    p->reads = observer.reads() - reads_before;
    p->pairing = bench::pair_by_value(p->writes, observer.stop(), kStepDb / 4);
    if (p->writes.size() < size_t(o.samples) && pairing.empty())
      pairing = std::string(p->name) + ": LV1 made " + std::to_string(p->writes.size()) + " of " +
                std::to_string(o.samples) + " writes";
  };
  Phase idle, busy;
  idle.name = "watcher idle";
  busy.name = "watcher busy";
  const int64_t go_at = qpc();
  run_phase(&idle, go_lv1, false);
  run_phase(&busy, go_busy, true);
  for (const std::string& l : lines_with(journal(), "stepped-gain g "))
    if (const char* f = std::strstr(l.c_str(), "freq=")) lv1_freq = std::atoll(f + 5);
  {
    const std::set<std::pair<int, long>> sent_late = deferred_values_sent(module_log());
    for (Phase* p : {&idle, &busy}) {
      p->deferred.assign(p->writes.size(), false);
      for (size_t i = 0; i < p->writes.size(); ++i)
        p->deferred[i] =
            p->pairing.own_ms[i] < 0 ||
            sent_late.count({p->writes[i].channel, std::lround(p->writes[i].db / kStepDb)}) > 0;
    }
  }

  // desk -> LV1: a move at the desk, stamped just before the simulator pushes it, to the stand-in's
  // callback. The callback carries its own stamp, so the journal is read only now and then (every
  // read is load on Wine's server, which the path under test also uses). The spacing varies so
  // the pushes fall at every phase of the watcher's period.
  std::vector<double> to_lv1;
  std::string missed;
  size_t scanned = 0;
  for (int i = 0; i < o.samples && missed.empty(); ++i) {
    const double db = i % 2 ? 31.0 : 30.0;
    char want[64];
    std::snprintf(want, sizeof want, "%s%.2f qpc=", kCallback, db);
    const int64_t at = qpc();
    desk.set(kDeskPath, SimValue::of_float(db));
    long long seen = 0;
    Sleep(DWORD(2 * kWatcherPeriodMs + 5));
    wait_until(
        [&] {
          const std::string text = journal();
          for (const std::string& l : lines_with(text.substr(std::min(scanned, text.size())), want))
            seen = std::atoll(l.c_str() + std::strlen(want));
          if (seen) scanned = text.size();
          return seen != 0 || lv1_ended;
        },
        3000, 10);
    if (!seen) {
      missed = "the desk's move " + std::to_string(i) + " never reached LV1's callback";
      break;
    }
    to_lv1.push_back(ms_between(at, seen));
    Sleep(DWORD((i * 7) % 23));
  }

  std::string floor_error, plain_error;
  const std::vector<double> floor = loopback_floor(o.samples, 5, &floor_error);
  const std::vector<double> plain = plain_to_desk(desk, o.samples, &plain_error);

  // What one gain_set costs LV1's thread: against the healthy desk, then against one that reads
  // nothing (its socket fills after a few hundred writes), then how long LV1's last value takes
  // to reach the desk once it reads again.
  const size_t call0 = lines_with(journal(), "timed-gain n=").size();
  auto calls_done = [&](size_t n) {
    return wait_until(
        [&] { return lines_with(journal(), "timed-gain n=").size() >= n || lv1_ended; },
        60000 + o.calls * 40, 20);
  };
  write_file(go_calls, "");
  calls_done(call0 + size_t(o.calls));
  desk.update_faults([](sim::SimFaults& f) { f.stall = true; });
  write_file(go_stall, "");
  calls_done(call0 + 2 * size_t(o.calls));
  const int64_t thawed = qpc();
  desk.update_faults([](sim::SimFaults& f) { f.stall = false; });
  const std::vector<std::string> all_calls = lines_with(journal(), "timed-gain n=");
  const CallFigures healthy = call_figures(call_ms_of(all_calls, call0, call0 + size_t(o.calls)));
  const CallFigures stalled =
      call_figures(call_ms_of(all_calls, call0 + size_t(o.calls), call0 + 2 * size_t(o.calls)));
  double last_db = 0;
  if (!all_calls.empty())
    if (const char* d = std::strstr(all_calls.back().c_str(), "db=")) last_db = std::atof(d + 3);
  // The desk holds LV1's last value as it steps it; the values before it were all lower.
  const double last_at_desk = as_desk_holds(last_db, desk.gain_range("LCL"));
  double reached_ms = -1;
  if (wait_until(
          [&] {
            SimValue v;
            return desk.get(kStallPath, &v) && std::fabs(v.number - last_at_desk) < 1e-3;
          },
          20000))
    reached_ms = ms_between(thawed, qpc());
  const std::string rotated_log =
      sim::read_text(s.temp() + "\\" + ks::log_file_name(1, true)) + module_log();
  const int deferrals = stall_deferrals(rotated_log);
  const bool link_dropped = rotated_log.find("failed or timed out, dropping") != std::string::npos;

  // The idle window opens once the module is quiet: the desk has taken the queue the stall left
  // and its echoes have been received and passed through (the desk's records, LV1's journal and
  // the module's log stay as they are for 2 s).
  double quiet_ms = -1;
  {
    auto activity = [&] {
      return std::make_tuple(desk.records().size(), journal().size(), module_log().size());
    };
    auto last = activity();
    int64_t still_since = qpc();
    while (ms_between(still_since, qpc()) < 2000 && ms_between(thawed, qpc()) < 60000) {
      Sleep(100);
      const auto now = activity();
      if (now != last) {
        last = now;
        still_since = qpc();
      }
    }
    if (ms_between(still_since, qpc()) >= 2000) quiet_ms = ms_between(thawed, still_since);
  }

  // Connected and idle: the stand-in measures its own CPU time over the interval.
  const uint32_t frames_before = desk.meters().frames_sent();
  write_file(go_idle, "");
  std::printf("measuring the idle stand-in for %d s ...\n", o.idle_s);
  std::string idle_line;
  wait_until(
      [&] {
        std::vector<std::string> l = lines_with(journal(), "idle ms=");
        if (!l.empty()) idle_line = l.front();
        return !idle_line.empty() || lv1_ended;
      },
      o.idle_s * 1000 + 30000, 500);
  const uint32_t meter_frames = desk.meters().frames_sent() - frames_before;
  const bool still_connected = desk.connections() >= 1;
  write_file(go_end, "");
  lv1.join();
  answers.stop();
  desk.stop();

  const Figures fl = figures(floor), sim_share = figures(plain), down = figures(to_lv1);
  const PhaseFigures idle_f = phase_figures(idle), busy_f = phase_figures(busy);
  std::vector<double> call_ms = idle.call_ms;
  call_ms.insert(call_ms.end(), busy.call_ms.begin(), busy.call_ms.end());
  const Figures call = figures(call_ms);
  std::printf("\n  %-62s %7s %12s %12s\n", "gain move latency", "samples", "median", "p99");
  print_row("floor: raw loopback TCP send of the write frame", fl);
  print_row("the same frame from a plain socket to the simulator", sim_share);
  for (auto [p, f] : {std::pair<const Phase*, const PhaseFigures*>{&idle, &idle_f},
                      std::pair<const Phase*, const PhaseFigures*>{&busy, &busy_f}}) {
    print_row((std::string("LV1 -> desk, ") + p->name + ": every write received").c_str(),
              f->received);
    print_row((std::string("LV1 -> desk, ") + p->name + ": deferred writes, until there").c_str(),
              f->waited);
  }
  print_row("desk -> LV1: simulator push to the gain-changed callback", down);

  std::printf("\n  %-30s %7s %9s %7s %5s %9s %14s %7s\n", "LV1 -> desk", "writes", "received",
              "folded", "lost", "deferred", "longest wait", "reads");
  for (auto [p, f] : {std::pair<const Phase*, const PhaseFigures*>{&idle, &idle_f},
                      std::pair<const Phase*, const PhaseFigures*>{&busy, &busy_f}}) {
    const size_t received = std::count_if(p->pairing.own_ms.begin(), p->pairing.own_ms.end(),
                                          [](double ms) { return ms >= 0; });
    std::printf("  %-30s %7zu %9zu %7d %5d %9d %11.3f ms %7zu\n", p->name, p->writes.size(),
                received, p->pairing.folded, p->pairing.lost, f->deferred, f->longest_ms, p->reads);
  }
  std::printf(
      "  deferred: the module could not send the write at once (it went out later, or a later value\n"
      "  took its place: folded); the longest wait runs from LV1's call until that value or a later one\n"
      "  of its channel was at the desk; reads: the desk's answers to the watcher meanwhile (busy: the\n"
      "  watcher re-reads patch, values and names after each of %d changes of %s at the desk,\n"
      "  %d ms apart)\n",
      busy.toggles, kBusyPath, o.busy_every_ms);
  if (sim_share.n)
    for (auto [p, f] : {std::pair<const Phase*, const PhaseFigures*>{&idle, &idle_f},
                        std::pair<const Phase*, const PhaseFigures*>{&busy, &busy_f}})
      if (f->received.n)
        std::printf("  %s: LV1 -> desk is %.2fx the plain socket's at the median, %.2fx at p99\n",
                    p->name, f->received.median / sim_share.median,
                    f->received.p99 / sim_share.p99);
  std::printf("\n  the write frame is %u bytes, as Fellbrook sends it for a gain;\n",
              gain_frame(2, 10.0).fill);
  std::printf(
      "  the simulator holds a write when its record of it wakes a thread of ours, the same way in all\n"
      "  rows that reach it; writes %d ms apart, two LV1 channels in turn, each value used once\n",
      kGapMs);
  if (call.n)
    std::printf(
        "  LV1's gain_set call returns after %.3f ms (median), %.3f ms (p99): Fellbrook sends on LV1's thread\n",
        call.median, call.p99);
  if (down.n)
    std::printf(
        "  desk -> LV1 waits for the module's watcher, which passes every %.0f ms: median %.2f periods, "
        "p99 %.2f periods\n  (from the period alone a push waits half a period on average, at most one)\n",
        kWatcherPeriodMs, down.median / kWatcherPeriodMs, down.p99 / kWatcherPeriodMs);
  const int late = idle_f.late + busy_f.late;
  if (late)
    std::printf("  %d LV1 -> desk receipt(s) were seen late by the observer and left out\n", late);
  for (const Phase* p : {&idle, &busy})
    if (p->pairing.repeated || p->pairing.unpaired)
      std::printf(
          "  %s: %d value(s) the desk received twice, %d it received that LV1 never wrote\n",
          p->name, p->pairing.repeated, p->pairing.unpaired);
  for (const std::string* e : {&pairing, &missed, &floor_error, &plain_error})
    if (!e->empty()) std::printf("  incomplete: %s\n", e->c_str());

  // One clock: with every stand-in stamp after its cause and before its effect here, the stand-in's
  // clock can be behind ours by at most the fastest LV1 -> desk sample, ahead by the fastest
  // desk -> LV1 one.
  const double up_min = std::min(idle_f.received.n ? idle_f.received.min : 1e9,
                                 busy_f.received.n ? busy_f.received.min : 1e9);
  const bool ordered =
      idle.first_call >= go_at && up_min < 1e9 && down.n && up_min > 0 && down.min > 0;
  std::printf("\nclocks: the stand-in stamps with QPC at %.1f MHz, this process at %.1f MHz; ",
              double(lv1_freq) / 1e6, double(freq.QuadPart) / 1e6);
  if (ordered)
    std::printf(
        "every stand-in stamp lies between\n  its cause and its effect here, so the stand-in's clock reads "
        "within -%.3f .. +%.3f ms of ours\n",
        up_min, down.min);
  else
    std::printf(
        "the stamps are NOT in causal order:\n  the two processes' clocks cannot be compared, so the "
        "latency figures above are not sound\n");

  std::printf("\n  %-58s %7s %12s %12s %12s\n", "LV1's gain_set call (LV1's thread)", "calls",
              "median", "p99.9", "worst");
  for (auto [what, f] :
       {std::pair<const char*, CallFigures>{"desk healthy", healthy},
        std::pair<const char*, CallFigures>{"desk stopped reading its socket", stalled}})
    std::printf("  %-58s %7zu %9.3f ms %9.3f ms %9.3f ms\n", what, f.n, f.median, f.p999, f.worst);
  std::printf("  calls 1 ms apart; while stalled the module logged %d deferral(s)%s\n", deferrals,
              link_dropped ? " and dropped the link after a send timed out" : "");
  if (small_buffers.done())
    std::printf(
        "  stalled: the simulator's receive buffer and every send buffer of the run were 4 KB, so the\n"
        "  module's socket filled; each of LV1's calls after it found a value waiting or the socket full\n");
  else
    std::printf(
        "  stalled: send buffers as the system sized them (%s), the socket may not have filled\n",
        small_buffers.why().c_str());
  if (reached_ms >= 0)
    std::printf(
        "  LV1's last value (%.3f dB, %.1f at the desk) was at the desk %.1f ms after it read again\n",
        last_db, last_at_desk, reached_ms);
  else
    std::printf("  LV1's last value (%.3f dB) never reached the desk after it read again\n",
                last_db);
  if (quiet_ms >= 0)
    std::printf(
        "  the module was quiet %.1f ms after the desk read again; the idle time below starts then\n",
        quiet_ms);
  else
    std::printf(
        "  the module was still busy 60 s after the desk read again; the idle time below includes it\n");

  double wall_ms = 0, cpu_ms = 0;
  if (std::sscanf(idle_line.c_str(), "idle ms=%*d wall_ms=%lf cpu_ms=%lf", &wall_ms, &cpu_ms) ==
          2 &&
      wall_ms > 0) {
    std::printf(
        "\nCPU time of the whole LV1 stand-in process (lv1sim.exe with Kestrune.dll, Fellbrook and Waves'\n"
        "stand-in), connected and idle for %.1f s%s: %.1f ms, that is %.1f ms per minute (%.3f %% of one core)\n",
        wall_ms / 1000.0, meter_frames ? ", meters streaming" : "", cpu_ms,
        cpu_ms * 60000.0 / wall_ms, 100.0 * cpu_ms / wall_ms);
    if (!still_connected) std::printf("  the desk link was down by the end of the interval\n");
  } else {
    std::printf("\nCPU time while idle: not measured (%s)\n",
                idle_line.empty() ? "the stand-in did not report it" : idle_line.c_str());
  }
  if (!run.finished())
    std::printf("\nthe stand-in did not finish its script (exit code %lu%s)\n",
                static_cast<unsigned long>(run.exit_code), run.timed_out ? ", timed out" : "");
  if (!fl.n || !sim_share.n || !idle_f.received.n || !busy_f.received.n || !down.n || cpu_ms <= 0) {
    std::printf("wing_latency_bench: a measurement could not be made at all - see above\n");
    return 1;
  }
  return 0;
}
