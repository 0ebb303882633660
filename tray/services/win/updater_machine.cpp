// The updater bound to this machine: the clock, the staging area under the local application
// data folder, the check on its own thread, the process start of a new program and the tray
// window it closes.
#include "tray/services/updater.h"

#include <windows.h>
#include <shlobj.h>

#include <memory>

#include "os/win/scoped_handle.h"
#include "os/win/program_path.h"
#include "os/win/wide.h"
#include "tray/services/build_keys.h"
#include "tray/services/console_switch.h"
#include "tray/services/file_sig.h"
#include "tray/services/fs_ops.h"
#include "tray/services/https_get.h"
#include "tray/services/module_files.h"
#include "tray/services/placing.h"
#include "tray/services/self_update.h"
#include "tray/services/staging.h"
#include "tray/services/tray_log.h"
#include "tray/services/update_check.h"
#include "shared/names.h"

#include "tray/services/version_info.inc"

namespace ks::tray {
namespace {

using win::narrow;
using win::widen;

// Shared by the scheduler ticks, the check thread and the query functions below. staged and busy
// are atomics read across those threads.
UpdaterState g_state;

// Uses the tray log when the host supplies no logger.
void log_line(const std::function<void(const std::string&)>& log, const std::string& s) {
  if (log)
    log(s);
  else
    tray_log("%s", s.c_str());
}

// What the check thread gets: its own copy, freed by the thread.
struct CheckRecord {
  std::string install_dir;
  bool auto_install = false;
  std::function<void(const std::string&)> log;
  std::function<void()> modules_changed;
};

// The thread owns the record and frees it before clearing busy. No check runs when the staging or
// program folder is unknown.
DWORD WINAPI update_check_thread(void* arg) {
  std::unique_ptr<CheckRecord> rec(static_cast<CheckRecord*>(arg));
  CheckEnv env;
  env.fs = &real_file_system();
  env.get = https_get;
  env.key = release_key();
  env.check_url = update_check_url();
  env.own_version = KS_VERSION_STRING;
  env.edition = KS_EDITION;
  env.program_dir = win::program_folder();
  env.install_dir = rec->install_dir;
  env.auto_install = rec->auto_install;
  env.staged_folder = staged_folder();
  env.verify = [](const std::string& p) { return verify_file_sig(p); };
  env.loaded_module_version = [](const std::string& type) {
    return loaded_module_version(kLoaderBlockName, type);
  };
  env.modules_changed = rec->modules_changed;
  env.log = rec->log;
  if (!env.staged_folder.empty() && !env.program_dir.empty()) run_update_check(g_state, env);
  rec.reset();
  g_state.busy.store(0);  // last
  return 0;
}

// The new program gets this process's id through --updated=, which finish_self_update reads back
// to wait for this process to end. The handles are closed without waiting. On failure, error holds
// GetLastError.
bool start_new_program(const std::string& exe, unsigned long& error) {
  std::wstring line =
      L"\"" + widen(exe) + L"\" --tray --updated=" + std::to_wstring(GetCurrentProcessId());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    error = GetLastError();
    return false;
  }
  const win::ScopedHandle thread(pi.hThread), process(pi.hProcess);  // not waited on
  return true;
}

}  // namespace

UpdaterState& updater_state() { return g_state; }
bool update_staged() { return g_state.staged.load() != 0; }
bool update_busy() { return g_state.busy.load() != 0; }

// Returns an empty string when the known folder cannot be resolved. Every path derived from it is
// then empty too, and callers test for that.
static std::string ask_updates_folder() {
  PWSTR local = nullptr;
  std::string out;
  if (SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local) == S_OK && local)
    out = narrow(std::wstring(local) + L"\\Kestrune\\updates");
  CoTaskMemFree(local);
  return out;
}

std::string updates_folder() {
  // The profile's folder does not move while the program runs: asked once, not at every poll tick.
  static const std::string folder = ask_updates_folder();
  return folder;
}
std::string staged_folder() {
  std::string u = updates_folder();
  return u.empty() ? u : u + "\\staged";
}
std::string install_pending_path() {
  std::string u = updates_folder();
  return u.empty() ? u : u + "\\install-pending";
}

// Milliseconds since the system started.
void update_tick(const UpdateHost& host) { update_tick_at(host, GetTickCount64()); }

// The hooks are rebuilt on every tick. The ones capturing with [&] refer to this call's locals, so
// they are valid only while run_update_scheduler runs. start_check copies what the thread needs
// into a heap CheckRecord instead.
void update_tick_at(const UpdateHost& host, uint64_t now_ms) {
  FileSystem& fs = real_file_system();
  FsStageFiles files(fs);
  const std::string staged = staged_folder(), pending = install_pending_path();
  // Kept by an install that lands after this tick: nothing of the tick's own is captured.
  auto log = [l = host.log](const std::string& s) { log_line(l, s); };
  // Read once, so every hook in this tick sees the same answer.
  const bool auto_install = host.auto_install && host.auto_install();

  SchedulerHooks h;
  h.auto_install = auto_install;
  h.ready_marker_present = [&] {
    return !staged.empty() && !read_ready_marker(files, staged).empty();
  };
  h.start_check = [&] {
    auto* rec = new CheckRecord;
    rec->install_dir = host.install_folder ? host.install_folder() : std::string();
    rec->auto_install = auto_install;
    rec->log = [l = host.log](const std::string& s) { log_line(l, s); };
    rec->modules_changed = [] { signal_modules_changed(); };
    // The thread handle is closed at once. If no thread starts, nobody owns the record, so it is
    // deleted here.
    const win::ScopedHandle t(CreateThread(nullptr, 0, update_check_thread, rec, 0, nullptr));
    if (!t) delete rec;
    return static_cast<bool>(t);
  };
  h.lv1_running = host.lv1_running;
  // An install is pending only when that path is a regular file.
  h.install_pending = [&] { return !pending.empty() && fs.kind(pending) == PathKind::file; };
  h.restart_into_new_app = [&] {
    RestartEnv r;
    r.place.fs = &fs;
    r.place.staged_folder = staged;
    r.place.program_dir = win::program_folder();
    r.place.exe_path = win::program_path();
    r.place.verify = [](const std::string& p) { return verify_file_sig(p); };
    r.place.log = log;
    r.place.last_error = [] { return static_cast<unsigned long>(GetLastError()); };
    r.auto_install = auto_install;
    r.install_pending_path = pending;
    r.start_program = start_new_program;
    // The window handle is copied by value. WM_CLOSE is posted, not sent, so the tray closes after
    // this call returns.
    r.close_self = [w = host.tray_window] {
      if (w) PostMessageW(static_cast<HWND>(w), WM_CLOSE, 0, 0);
    };
    return !r.place.program_dir.empty() && restart_into_new_app(g_state, r);
  };
  h.install_loader = host.install_loader;
  // Captures pending by value, unlike the hooks that capture by reference.
  h.remove_install_pending = [pending] { real_file_system().remove_tree(pending); };
  h.log = log;
  run_update_scheduler(g_state, now_ms, h);
  if (host.deferred_install_tick) host.deferred_install_tick();
}

// Deletes the .old file beside the program once at the start. It then waits up to 15 s for the
// process named by --updated= to end and deletes it again. Non-ASCII characters become ? before
// parsing. When updated_pid yields 0, only the first delete happens.
void finish_self_update(const std::u16string& command_line) {
  const std::wstring old = widen(win::program_path() + ".old");
  DeleteFileW(old.c_str());
  std::string ascii;
  for (char16_t c : command_line) ascii += c < 0x80 ? char(c) : '?';
  unsigned long pid = updated_pid(ascii);
  if (pid == 0) return;
  if (const win::ScopedHandle p{OpenProcess(SYNCHRONIZE, FALSE, pid)})
    WaitForSingleObject(p.get(), 15000);
  DeleteFileW(old.c_str());
}

}  // namespace ks::tray
