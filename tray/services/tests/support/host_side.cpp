/*
 * Under Wine, lets a Windows test reach the host: Windows paths are turned into host paths through
 * Wine's wine_get_unix_file_name export, and host programs are started by their Z: path.
 * run_host_shell joins the two, making the command's success create a done file in the temp folder
 * and polling for it, since the started process is never waited on. Built only for _WIN32.
 */
#include "tray/services/tests/support/host_side.h"

#ifdef _WIN32

#include <windows.h>

#include <atomic>

#include "os/file.h"
#include "os/temp.h"
#include "os/thread.h"
#include "os/win/wide.h"

namespace ks::tray::testing {

std::string host_path(const std::string& windows_path) {
  using UnixName = char*(CDECL*)(LPCWSTR);
  // Looked up at run time: outside Wine kernel32 has no such export, and host_path returns "".
  auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  if (!unix_name) return {};
  char* n = unix_name(win::widen(windows_path).c_str());
  std::string out = n ? n : "";
  // The name is copied first, then freed on the process heap, where Wine's export allocates it.
  HeapFree(GetProcessHeap(), 0, n);
  return out;
}

bool run_host(const std::wstring& program, const std::wstring& command_line) {
  // CreateProcessW may write into its command-line buffer, so a mutable copy is passed.
  std::wstring cl = command_line;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), cl.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi))
    return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

bool run_host_shell(const std::string& command, int limit_ms) {
  // The command's success leaves a file of this process's own, which is waited for.
  static std::atomic<int> seq{0};
  const std::string done =
      path_join(temp_dir(),
                "host-done-" + std::to_string(current_process_id()) + "-" + std::to_string(seq++));
  const std::string host_done = host_path(done);
  if (host_done.empty()) return false;
  // ": >" creates the done file only when the command exits 0; the quotes hold spaces in the host
  // path.
  const std::string script = "(" + command + ") && : > '" + host_done + "'";
  if (!run_host(L"Z:\\bin\\sh", L"sh -c \"" + win::widen(script) + L"\"")) return false;
  // Checks every 20 ms, so the default 10000 ms allows 500 checks; a found file is deleted.
  for (int waited = 0; waited < limit_ms; waited += 20) {
    if (file_exists(done)) {
      DeleteFileW(win::widen(done).c_str());
      return true;
    }
    Sleep(20);
  }
  return false;
}

}  // namespace ks::tray::testing

#endif
