// Benchmark, not a test: how long the resident tray program's window takes to answer, beside the
// real plug-in side (LV1 stand-in, loader, WING module, WING simulator) in a Wine desktop. One
// thread per window (the hidden tray window and the dashboard) sends WM_NULL every 20 ms with
// SendMessageTimeout and times each answer; the longest wait and the 99th percentile are printed
// for each phase:
//   start      Kestrune.exe starting, LV1 not yet running (its console discovery runs)
//   install    the setup page's Install, with the load test of the staged loader
//   setup      LV1 and the module running; the menu's Setup (its console discovery)
//   bundle     the menu's support bundle, with the tar.exe stand-in hanging until its time-out
//   visible    the dashboard shown and repainting at 20 Hz
//   exit       the menu's Exit until the process has ended
// Run it in a virtual display:
//   tools/netns-run tools/wine-desktop-run build/windows/tray/app/tray_stall_bench.exe
#include <windows.h>

#include <algorithm>
#include "tray/ui/win/gdiplus_headers.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/temp.h"
#include "tray/app/tests/desktop/desktop_helpers.h"
#include "tray/app/tests/desktop/plugin_side.h"
#include "tray/app/tests/desktop/setup_page_probe.h"
#include "tray/app/win/live_bindings.h"
#include "tray/services/install_paths.h"
#include "tray/services/lv1_build.h"
#include "tray/services/status_link.h"
#include "tray/ui/command_ids.h"
#include "tray/ui/win/gdiplus_canvas.h"

namespace {

using namespace ks::tray;
using testing::eventually;
using testing::visible_dashboard;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kProbeMs = 20;
constexpr char kInstalledVersion[] =
    "C:\\ProgramData\\Waves Audio\\SoundGrid IO Modules\\Kestrune.bundle\\Contents\\Win64\\"
    "kestrune.version";
constexpr UINT kAnswerLimitMs = 120000;  // longer than any wait the program has

// The answer times of one window, by phase.
struct Samples {
  std::mutex lock;
  std::string phase;
  std::vector<std::pair<std::string, double>> ms;  // phase, milliseconds to answer
  void add(double v) {
    std::lock_guard<std::mutex> hold(lock);
    if (!phase.empty()) ms.emplace_back(phase, v);
  }
};

// Sends WM_NULL every 20 ms to the window `find` gives (looked up again while there is none) and
// times the answer, until told to stop.
class Probe {
public:
  Probe(const char* name, HWND (*find)()) : name_(name), find_(find) {
    thread_ = std::thread([this] { run(); });
  }
  ~Probe() {
    stop_ = true;
    thread_.join();
  }
  void phase(const std::string& p) {
    std::lock_guard<std::mutex> hold(samples_.lock);
    samples_.phase = p;
  }
  const char* name() const { return name_; }
  Samples& samples() { return samples_; }

private:
  void run() {
    HWND w = nullptr;
    auto next = Clock::now();
    while (!stop_) {
      if (!w || !IsWindow(w)) w = find_();
      if (w) {
        const auto t0 = Clock::now();
        DWORD_PTR r = 0;
        const bool answered =
            SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_NORMAL, kAnswerLimitMs, &r) != 0;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (answered || ms >= kAnswerLimitMs) samples_.add(ms);
        if (!answered) w = nullptr;  // gone, or hung past the limit
      }
      next += std::chrono::milliseconds(kProbeMs);
      const auto now = Clock::now();
      if (next > now)
        std::this_thread::sleep_for(next - now);
      else
        next = now;
    }
  }

  const char* name_;
  HWND (*find_)();
  Samples samples_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

HWND tray_window() { return FindWindowW(L"KestruneTray", nullptr); }
HWND dashboard() { return FindWindowW(L"KestruneDash", nullptr); }

void report(Probe& probe, const std::vector<std::string>& phases) {
  std::lock_guard<std::mutex> hold(probe.samples().lock);
  for (const std::string& p : phases) {
    std::vector<double> v;
    for (const auto& [phase, ms] : probe.samples().ms)
      if (phase == p) v.push_back(ms);
    if (v.empty()) {
      std::printf("tray stall: %-10s %-9s no answers timed\n", p.c_str(), probe.name());
      continue;
    }
    std::sort(v.begin(), v.end());
    const double p99 = v[std::min(v.size() - 1, (v.size() * 99) / 100)];
    std::printf("tray stall: %-10s %-9s longest %9.1f ms   p99 %7.1f ms   (%zu answers)\n",
                p.c_str(), probe.name(), v.back(), p99, v.size());
  }
}

bool copy(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::create_directories(fs::u8path(to).parent_path(), ec);
  fs::remove(fs::u8path(to), ec);
  return fs::copy_file(fs::u8path(from), fs::u8path(to), ec);
}

// The release folder a user runs the program from: Kestrune.exe beside the signed loader and
// the signed WING module, which its Install copies into LV1's folder.
bool lay_out_program(const std::string& dir) {
  const std::string signed_dir = testing::win_path(KS_SIGNED_DIR);
  const std::string module = KS_WING_MODULE_FILE;
  return copy(testing::win_path(KS_KESTRUNE_EXE), dir + "\\Kestrune.exe") &&
         copy(signed_dir + "\\Kestrune.dll", dir + "\\Kestrune.dll") &&
         copy(signed_dir + "\\Kestrune.dll.sig", dir + "\\Kestrune.dll.sig") &&
         copy(signed_dir + "\\" + module, dir + "\\modules\\" + module) &&
         copy(signed_dir + "\\" + module + ".sig", dir + "\\modules\\" + module + ".sig");
}

// A message box of the program with this title, closed with OK; false when none came in time.
bool close_box(const wchar_t* title, int limit_ms) {
  HWND box = nullptr;
  if (!eventually([&] { return (box = FindWindowW(L"#32770", title)) != nullptr; }, limit_ms))
    return false;
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  return eventually([&] { return !IsWindow(box); }, 5000);
}

bool linked() {
  StatusLink link;
  const StatusSnapshot s = link.read_status_snapshot("");
  return s.present && s.lv1_loaded && s.desk_answering;
}

}  // namespace

int main() {
  GdiplusSession gdiplus;
  testing::PluginSide plugin;
  std::string why;
  // LV1's folders with Waves' card bundles, its program in place but not running, and nothing of
  // ours installed: the program starts as on a machine it is about to be set up on.
  if (!plugin.install(why)) {
    std::printf("tray stall: the plug-in side could not be laid out: %s\n", why.c_str());
    return 1;
  }
  std::error_code ec;
  fs::remove_all(std::string(kIoModulesDir) + "\\Kestrune.bundle", ec);
  if (!copy(testing::win_path(KS_LV1_STANDIN), kLv1Locations[1])) {
    std::printf("tray stall: LV1's program could not be put in place\n");
    return 1;
  }
  const std::string program =
      ks::temp_dir() + "tray-stall-" + std::to_string(GetCurrentProcessId());
  if (!lay_out_program(program)) {
    std::printf("tray stall: the program folder could not be laid out in %s\n", program.c_str());
    return 1;
  }
  // The support bundle's tar.exe: the stand-in, told to hang (the program ends it after 60 s).
  testing::PlacedTar tar(testing::win_path(KS_TAR_STANDIN), L"hang");
  if (!tar.ok()) {
    std::printf("tray stall: the tar.exe stand-in could not be put in %s\n", tar.path().c_str());
    return 1;
  }
  const testing::TrayLogSince log_since;

  Probe tray_probe("tray", tray_window), dash_probe("dashboard", dashboard);
  std::vector<std::string> phases;
  auto phase = [&](const char* name) {
    if (*name) phases.push_back(name);
    tray_probe.phase(name);
    dash_probe.phase(name);
    std::printf("tray stall: phase %s\n", name);
    std::fflush(stdout);
  };

  // start: the dashboard opens at start (no --tray); with no module running, a discovery runs.
  phase("start");
  testing::Process tray;
  if (!tray.start(program + "\\Kestrune.exe", "")) {
    std::printf("tray stall: Kestrune.exe did not start\n");
    return 1;
  }
  if (!eventually([] { return tray_window() != nullptr; }, 20000)) return 1;
  std::this_thread::sleep_for(std::chrono::seconds(6));

  // install: the page's Install (id 465) as the painters place it for the page of this moment.
  phase("install");
  TrayProgram mine;  // reads the same machine the program reads
  mine.actions->locate_install();
  HWND dash = visible_dashboard();
  JsonValue model;
  bool clicked = false;
  if (dash && mine.page_model(model)) {
    const auto regions = testing::setup_page_regions(dash, model, 0, -1);
    clicked = testing::click(dash, regions, 465);
  }
  if (!clicked) {
    std::printf("tray stall: no Install on the setup page; the install phase is skipped\n");
  } else if (!eventually([] { return fs::exists(fs::u8path(kInstalledVersion)); }, 90000)) {
    std::printf("tray stall: nothing was installed within 90 s:\n%s\n", log_since().c_str());
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));

  // LV1 starts with the plug-in side as the other benchmarks and tests lay it out.
  phase("");
  if (!plugin.install(why) || !plugin.start(why)) {
    std::printf("tray stall: the plug-in side did not start: %s\n", why.c_str());
    return 1;
  }
  if (!eventually(linked, 60000)) {
    std::printf("tray stall: the module did not link with the desk\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));

  // setup: the menu's Setup searches for consoles again.
  phase("setup");
  PostMessageW(tray_window(), WM_COMMAND, kMenuSetup, 0);
  std::this_thread::sleep_for(std::chrono::seconds(4));

  // bundle: tar.exe hangs; the program stops it after 60 s and says where the folder is.
  phase("bundle");
  PostMessageW(tray_window(), WM_COMMAND, kMenuSupportBundle, 0);
  if (!close_box(L"Kestrune support file", 90000))
    std::printf("tray stall: no support-file box within 90 s\n");
  std::this_thread::sleep_for(std::chrono::seconds(1));

  // visible: the dashboard shown, repainting at 20 Hz.
  phase("visible");
  if (!visible_dashboard()) PostMessageW(tray_window(), WM_COMMAND, kMenuSetup, 0);
  std::this_thread::sleep_for(std::chrono::seconds(10));

  phase("exit");
  const auto exit_at = Clock::now();
  PostMessageW(tray_window(), WM_COMMAND, kMenuExit, 0);
  const long code = tray.wait(30000);
  const double exit_ms = std::chrono::duration<double, std::milli>(Clock::now() - exit_at).count();
  phase("");

  std::printf("tray stall: WM_NULL every %d ms; time to answer per phase\n", kProbeMs);
  report(tray_probe, phases);
  report(dash_probe, phases);
  std::printf("tray stall: Exit took %.0f ms (exit code %ld)\n", exit_ms, code);

  fs::remove_all(fs::u8path(program), ec);
  return 0;
}
