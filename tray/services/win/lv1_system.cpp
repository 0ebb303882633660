// The real process list, process times and version resources.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <vector>

#include "os/win/scoped_handle.h"
#include "os/win/wide.h"
#include "tray/services/lv1_build.h"

namespace ks::tray {

namespace {

// Joins the two 32-bit halves into one 64-bit count. For example, high 1 and low 5 give
// 4294967301.
uint64_t filetime_of(const FILETIME& t) {
  return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

class WindowsLv1System : public Lv1System {
public:
  // Takes a snapshot of all processes. This succeeds even if the snapshot yields no entries; it
  // fails only when the snapshot cannot be taken.
  bool processes(std::vector<ProcessEntry>& out) override {
    out.clear();
    const win::ScopedHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap) return false;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL more = Process32FirstW(snap.get(), &e); more; more = Process32NextW(snap.get(), &e)) {
      // Forces a terminator into the fixed buffer, so narrow never reads past it.
      e.szExeFile[MAX_PATH - 1] = L'\0';
      out.push_back({win::narrow(e.szExeFile), static_cast<uint32_t>(e.th32ProcessID)});
    }
    return true;
  }

  // Fails when the process cannot be opened, for example because it has ended or access is denied.
  bool process_creation_time(uint32_t pid, uint64_t& filetime) override {
    const win::ScopedHandle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!h) return false;
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(h.get(), &created, &exited, &kernel, &user)) return false;
    filetime = filetime_of(created);
    return true;
  }

  // The handle keeps the process id from being reused while it is held; the image name, read
  // once per process, makes sure the id still named that process when it was opened.
  ProcessWatch watch_process(const ProcessEntry& p) override {
    // A new handle is opened only when none is held or the pid has changed. The name check
    // therefore runs once per process, and later calls only poll.
    if (!watched_ || watched_pid_ != p.pid) {
      watched_.reset(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, p.pid));
      watched_pid_ = p.pid;
      if (!watched_) return ProcessWatch::unknown;
      wchar_t path[1024] = {};
      DWORD n = 1024;
      const std::wstring want = win::widen(p.exe);
      // The image path must end with the exe name as a whole path component, compared without
      // case. For example, C:\x\LV1.exe matches lv1.exe, but C:\x\myLV1.exe does not, because the
      // character before the name is y, not a backslash.
      const bool named = QueryFullProcessImageNameW(watched_.get(), 0, path, &n) &&
                         n >= want.size() &&
                         (n == want.size() || path[n - want.size() - 1] == L'\\') &&
                         lstrcmpiW(path + (n - want.size()), want.c_str()) == 0;
      if (!named) {
        watched_.reset();
        return ProcessWatch::unknown;
      }
    }
    // Polls without waiting. A signalled handle means the process has exited, so the handle is
    // dropped and the next call reopens. Any other wait result keeps the handle and reports
    // unknown.
    const DWORD w = WaitForSingleObject(watched_.get(), 0);
    if (w == WAIT_TIMEOUT) return ProcessWatch::runs;
    if (w == WAIT_OBJECT_0) {
      watched_.reset();
      return ProcessWatch::ended;
    }
    return ProcessWatch::unknown;
  }

  uint64_t now_filetime() override {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return filetime_of(now);
  }

  // Builds a.b.c.d from the four 16-bit parts of the fixed file info. For example, MS 0x00020005
  // and LS 0x00010000 give 2.5.1.0. Returns an empty string when there is no resource or it cannot
  // be read.
  std::string file_version(const std::string& path) override {
    const std::wstring w = win::widen(path);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(w.c_str(), &ignored);
    if (size == 0) return {};
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(w.c_str(), 0, size, data.data())) return {};
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &len) || !info ||
        len < sizeof(VS_FIXEDFILEINFO))
      return {};
    char text[64];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned(HIWORD(info->dwFileVersionMS)),
                  unsigned(LOWORD(info->dwFileVersionMS)), unsigned(HIWORD(info->dwFileVersionLS)),
                  unsigned(LOWORD(info->dwFileVersionLS)));
    return text;
  }

private:
  // Only one process is watched at a time: watching another pid drops the previous handle.
  win::ScopedHandle watched_;
  uint32_t watched_pid_ = 0;
};

}  // namespace

Lv1System& system_lv1() {
  static WindowsLv1System sys;
  return sys;
}

}  // namespace ks::tray
