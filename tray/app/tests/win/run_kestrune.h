// What the Wine tests that start the built Kestrune.exe share: a build path as Wine sees it, and
// one run of the program with a command-line tail.
#pragma once

#include <windows.h>

#include <string>

#include "os/win/scoped_handle.h"

namespace ks::tray::testing {

// A host path ("/work/...") as the Windows path Wine maps it to ("Z:\work\...").
inline std::wstring win_path(std::string p) {
  if (!p.empty() && p[0] == '/') {
    for (char& c : p)
      if (c == '/') c = '\\';
    p = "Z:" + p;
  }
  return std::wstring(p.begin(), p.end());
}

// Runs `exe` with `tail` after its quoted path, no window; its exit code, or -1 when it could not
// start or had not ended after `limit_ms` (then it is ended).
inline long run_program(const std::string& exe, const std::wstring& tail, DWORD limit_ms) {
  std::wstring cmd = L"\"" + win_path(exe) + L"\"" + tail;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &si, &pi))
    return -1;
  win::ScopedHandle process(pi.hProcess), thread(pi.hThread);
  if (WaitForSingleObject(pi.hProcess, limit_ms) != WAIT_OBJECT_0) {
    TerminateProcess(pi.hProcess, 1);
    return -1;
  }
  DWORD c = 0;
  return GetExitCodeProcess(pi.hProcess, &c) ? static_cast<long>(c) : -1;
}

}  // namespace ks::tray::testing
