/*
 * Backs DriverRecorder with file-scope state: a mutex-guarded list of logged lines, an atomic
 * stuck-thread counter and an atomic stop flag, all reached through the plain functions in
 * kServices. The constructor resets that state before installing the table and the destructor
 * uninstalls it, so two live recorders would share and clobber one another's state.
 */
#include "bridge/tests/support/driver_recorder.h"

#include <atomic>
#include <mutex>

#include "bridge/driver_services.h"
#include "bridge/lv1_call.h"

namespace ks::test {

namespace {

std::mutex g_m;
std::vector<std::string> g_lines;
std::atomic<uint32_t> g_stuck{0};
std::atomic<bool> g_stopping{false};

void log_line(int level, const char* text) {
  std::lock_guard<std::mutex> g(g_m);
  // Level 1 gets the "I " prefix; every other level, not only detail, is stored with "D ".
  g_lines.push_back(std::string(level == 1 ? "I " : "D ") + text);
}
void thread_stuck() { ++g_stuck; }
bool stopping() { return g_stopping.load(); }

// A test marks LV1's calls with an Lv1Call scope, as the module table does.
const DriverServices kServices = {log_line, thread_stuck, stopping, in_lv1_call};

}  // namespace

DriverRecorder::DriverRecorder() {
  clear();
  g_stuck = 0;
  g_stopping = false;
  set_driver_services(&kServices);
}

DriverRecorder::~DriverRecorder() { set_driver_services(nullptr); }

std::vector<std::string> DriverRecorder::lines() const {
  std::lock_guard<std::mutex> g(g_m);
  return g_lines;
}

int DriverRecorder::count_containing(const std::string& text) const {
  std::lock_guard<std::mutex> g(g_m);
  int n = 0;
  for (const std::string& l : g_lines) n += l.find(text) != std::string::npos;
  return n;
}

void DriverRecorder::clear() {
  std::lock_guard<std::mutex> g(g_m);
  g_lines.clear();
}

uint32_t DriverRecorder::stuck() { return g_stuck.load(); }

void DriverRecorder::set_stopping(bool on) { g_stopping = on; }

}  // namespace ks::test
