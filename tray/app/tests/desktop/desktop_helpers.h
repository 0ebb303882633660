// What the programs that play a user of the real Kestrune.exe share: waiting for a condition, a
// child process that ends with the test, a click on a painted region, the shown dashboard, files
// read whole, the tray log of a run, and the tar.exe stand-in put in place.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tray/services/tray_log.h"
#include "tray/ui/kit.h"

namespace ks::tray::testing {

// True once `ready` holds, false when `limit_ms` passed first; asks every 50 ms.
inline bool eventually(const std::function<bool()>& ready, int limit_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

inline std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The tray log's text written after this object was made: the lines of the run under test.
class TrayLogSince {
public:
  TrayLogSince() : path_(tray_log_path()), start_(read_text(path_).size()) {}
  std::string operator()() const {
    const std::string all = read_text(path_);
    return all.size() > start_ ? all.substr(start_) : std::string();
  }

private:
  std::string path_;
  size_t start_;
};

// The tar.exe stand-in (`standin`) in the prefix's system32 for this object's life, with the
// mode the programs started meanwhile inherit ("hang", "fail"); what was there is put back.
class PlacedTar {
public:
  PlacedTar(const std::string& standin, const wchar_t* mode) {
    char dir[MAX_PATH + 1] = {};
    GetSystemDirectoryA(dir, MAX_PATH + 1);
    path_ = std::string(dir) + "\\tar.exe";
    std::error_code ec;
    had_ = std::filesystem::exists(path_, ec);
    if (had_) std::filesystem::rename(path_, path_ + ".kept", ec);
    ok_ = std::filesystem::copy_file(standin, path_, ec);
    SetEnvironmentVariableW(L"KS_TAR_MODE", mode);
  }
  ~PlacedTar() {
    SetEnvironmentVariableW(L"KS_TAR_MODE", nullptr);
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    if (had_) std::filesystem::rename(path_ + ".kept", path_, ec);
  }
  PlacedTar(const PlacedTar&) = delete;
  PlacedTar& operator=(const PlacedTar&) = delete;
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

private:
  std::string path_;
  bool had_ = false, ok_ = false;
};

// A child process, ended when the test lets go of it.
struct Process {
  PROCESS_INFORMATION pi{};
  bool start(const std::string& exe, const std::string& args) {
    std::wstring cmd = L"\"" + wide(exe) + L"\" " + wide(args);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    return CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                          &pi) != 0;
  }
  // The exit code, or -1 when it did not end in time.
  long wait(DWORD ms) {
    if (!pi.hProcess || WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    return static_cast<long>(code);
  }
  ~Process() {
    if (pi.hProcess) {
      if (WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 9);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
  }
};

// Starts the resident program (`exe` with `args`) and waits for its tray window and the icon's
// start-up line in the log; the window, or null when either did not come.
inline HWND start_resident(Process& tray, const std::string& exe, const std::string& args,
                           const TrayLogSince& log_since) {
  HWND window = nullptr;
  if (!tray.start(exe, args) ||
      !eventually([&] { return (window = FindWindowW(L"KestruneTray", nullptr)) != nullptr; },
                  20000) ||
      !eventually([&] { return log_since().find("startup: hwnd=") != std::string::npos; }, 10000))
    return nullptr;
  return window;
}

// A click at the centre of the last enabled region with this id (the window hit-tests from the
// last region to the first); false when there is none. `scroll` is the page's scroll offset while
// the regions are in page coordinates.
inline bool click(HWND dash, const std::vector<HitRegion>& regions, int32_t id, float scroll = 0) {
  for (size_t i = regions.size(); i-- > 0;) {
    const HitRegion& r = regions[i];
    if (r.id != id || !r.enabled) continue;
    const LPARAM at =
        MAKELPARAM(static_cast<int>(r.x + r.w / 2), static_cast<int>(r.y + r.h / 2 - scroll));
    PostMessageW(dash, WM_MOUSEMOVE, 0, at);
    PostMessageW(dash, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(dash, WM_LBUTTONUP, 0, at);
    return true;
  }
  return false;
}

// The dashboard window while it is shown, else null.
inline HWND visible_dashboard() {
  HWND d = FindWindowW(L"KestruneDash", nullptr);
  return d && IsWindowVisible(d) ? d : nullptr;
}

}  // namespace ks::tray::testing
