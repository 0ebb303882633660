/*
 * Collects diagnostic facts on Windows and writes them out as a CR LF report or as a zipped
 * support bundle. gather_diagnostics_facts reads the installation state, the loader block through
 * StatusLink, the LV1 build info, the status shared memory of the running module and the tails of
 * every log, and format_diagnostics_report turns those facts into text. create_support_bundle
 * writes that report and copies files into a per-minute folder, zips the folder with tar.exe, and
 * deletes the loose files only once the zip exists. The machine_* functions fill the environments
 * from the live system, and the core functions also accept environments given by a caller.
 */
#include "tray/services/diagnostics_machine.h"

#include <windows.h>
#include <shlobj.h>

#include <memory>

#include "os/file.h"
#include "os/shared_memory.h"
#include "os/temp.h"
#include "os/win/scoped_handle.h"
#include "os/win/wide.h"
#include "shared/log_names.h"
#include "tray/services/child_process.h"
#include "tray/services/diagnostics_facts.h"
#include "tray/services/install_machine.h"
#include "tray/services/installer.h"
#include "tray/services/lv1_build.h"
#include "tray/services/settings_file.h"
#include "tray/services/status_link.h"
#include "tray/services/tray_log.h"

namespace ks::tray {
namespace {

using win::narrow;
using win::widen;

// Strips every trailing separator, so "C:\Temp\" becomes "C:\Temp" and each appended part brings
// exactly one backslash.
std::string without_trailing_slash(std::string s) {
  while (!s.empty() && (s.back() == '\\' || s.back() == '/')) s.pop_back();
  return s;
}

// Joins the FILETIME's two halves into one 64-bit count so write times compare as integers; on
// failure `when` is untouched and GetLastError holds the reason, which log_folder reads.
bool last_write(const std::string& path, uint64_t& when) {
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &a)) return false;
  when = (uint64_t(a.ftLastWriteTime.dwHighDateTime) << 32) | a.ftLastWriteTime.dwLowDateTime;
  return true;
}

// The account folder whose kestrune.log is newest: ours when it holds one, else every account
// under the users' root. Accounts that refuse a look (error 5) are counted.
std::string log_folder(const DiagGatherEnv& env, DiagFacts& f) {
  const std::string wing_log = std::string("\\") + kLogFileNames[1];
  uint64_t when = 0;
  // When our own temp folder holds the log, no other account is searched and the not-found facts
  // keep their defaults.
  if (last_write(env.temp + wing_log, when)) return env.temp;
  std::string best;
  uint64_t best_time = 0;
  int refused = 0;
  WIN32_FIND_DATAW fd;
  if (const win::ScopedFind h{FindFirstFileW(widen(env.users_root + "\\*").c_str(), &fd)}) {
    do {
      // Each subdirectory not starting with a dot is taken as an account, and its
      // AppData\Local\Temp is probed.
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || fd.cFileName[0] == L'.') continue;
      const std::string temp =
          env.users_root + "\\" + narrow(fd.cFileName) + "\\AppData\\Local\\Temp";
      if (last_write(temp + wing_log, when)) {
        // Only a strictly newer write time replaces the best, so of two equal times the first one
        // found is kept.
        if (best.empty() || when > best_time) best = temp, best_time = when;
      } else if (GetLastError() == ERROR_ACCESS_DENIED) {
        ++refused;
      }
    } while (FindNextFileW(h.get(), &fd));
  }
  // When nothing is found anywhere, the facts record that and how many accounts refused, and our
  // own temp folder is used so the report still lists log paths.
  if (!best.empty()) return best;
  f.log_folder_found = false;
  f.unreadable_accounts = refused;
  return env.temp;
}

// The log's last kReportLogTail bytes, read while the loader may be writing it.
std::optional<std::string> read_log_tail(const std::string& path) {
  // Sharing read, write and delete means this open does not stop the loader from writing, rotating
  // or deleting the log.
  const win::ScopedHandle h(CreateFileW(widen(path).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return std::nullopt;
  LARGE_INTEGER size{};
  // Reading starts kReportLogTail bytes before the end; a shorter file, or one whose size cannot
  // be read, is read from its start.
  if (GetFileSizeEx(h.get(), &size) && size.QuadPart > static_cast<LONGLONG>(kReportLogTail)) {
    LARGE_INTEGER at;
    at.QuadPart = size.QuadPart - static_cast<LONGLONG>(kReportLogTail);
    SetFilePointerEx(h.get(), at, nullptr, FILE_BEGIN);
  }
  std::string out;
  char buf[65536];
  DWORD got = 0;
  // Bounded even when the file grows while it is read.
  while (out.size() < kReportLogTail && ReadFile(h.get(), buf, sizeof buf, &got, nullptr) &&
         got > 0)
    out.append(buf, got);
  // The loop stops only after reaching kReportLogTail, so out may exceed it by less than one 64
  // KiB read before log_tail gets it.
  return log_tail(out);
}

// The report as a text-mode file holds it: every line ends in CR LF.
std::string with_crlf(const std::string& text) {
  std::string out;
  // About one extra byte per 32 is reserved for added CRs; needing more only costs a reallocation.
  out.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    // A LF already preceded by CR is left alone, so "a\r\nb\nc" becomes "a\r\nb\r\nc" and a second
    // pass changes nothing.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

std::string system_folder() {
  wchar_t buf[MAX_PATH + 1] = {};
  UINT n = GetSystemDirectoryW(buf, MAX_PATH + 1);
  // Zero means failure and a value above MAX_PATH is the size the buffer would need; both fall
  // back to the usual folder.
  return n && n <= MAX_PATH ? narrow(std::wstring(buf, n)) : std::string("C:\\Windows\\System32");
}

bool copy_over(const std::string& from, const std::string& to) {
  // Through a shared read: the loader keeps its logs open while LV1 runs.
  std::string bytes;
  // A file over 64 MiB or any read failure means no copy, and the caller leaves that file out of
  // the bundle.
  if (read_file(from, 64u << 20, bytes) != ReadStatus::ok) return false;
  return write_file_replace(to, bytes);
}

bool is_file_at(const std::string& p) {
  DWORD a = GetFileAttributesW(widen(p).c_str());
  // A missing path and a directory both count as not a file.
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// Runs tar.exe on the folder; true when it ended with 0 within the time.
bool run_tar(const BundlePlan& plan, uint32_t timeout_ms) {
  // CreateProcessW may write into its command-line buffer, so a modifiable copy is passed.
  std::wstring cl = widen(plan.tar_command);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(widen(plan.tar_exe).c_str(), cl.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    tray_log("support bundle: tar.exe could not start (error %lu)", GetLastError());
    return false;
  }
  // Both handles are closed on return, whatever the wait's outcome.
  const win::ScopedHandle thread(pi.hThread), process(pi.hProcess);
  uint32_t code = 1;
  // code keeps its 1 unless the process exited, so a timeout or cancellation, after which
  // wait_child has ended tar, makes the result false.
  switch (wait_child(pi.hProcess, timeout_ms, code)) {
    case ChildEnd::exited: break;
    case ChildEnd::timed_out:
      tray_log("support bundle: tar.exe did not finish in %u ms - stopped", timeout_ms);
      break;
    case ChildEnd::cancelled:
      tray_log("support bundle: tar.exe stopped - Kestrune is closing");
      break;
  }
  return code == 0;
}

}  // namespace

void show_user_message(HWND__* owner, const UserMessage& m) {
  MessageBoxW(owner, widen(m.text).c_str(), widen(m.title).c_str(),
              MB_OK | (m.warning ? MB_ICONWARNING : MB_ICONINFORMATION));
}

// Only temp is set here; every other field keeps its default.
DiagGatherEnv machine_diag_env() {
  DiagGatherEnv e;
  e.temp = without_trailing_slash(temp_dir());
  return e;
}

DiagFacts gather_diagnostics_facts(const DiagGatherEnv& env) {
  DiagFacts f;
  SYSTEMTIME st;
  GetLocalTime(&st);
  f.year = st.wYear, f.month = st.wMonth, f.day = st.wDay, f.hour = st.wHour, f.minute = st.wMinute,
  f.second = st.wSecond;
  f.version_text = version_text();

  std::unique_ptr<InstallPaths> own;
  InstallPaths* paths = env.install;
  // With no InstallPaths given, one is built for the live machine and owned here until the facts
  // are gathered.
  if (!paths) {
    own = std::make_unique<InstallPaths>(
        machine_install_env([] { return lv1_running(system_lv1()); }));
    paths = own.get();
  }
  paths->locate_install();
  const InstallState& is = paths->state();
  if (!is.install_dir.empty()) {
    f.install_folder_known = true;
    // An update counts as pending only for an installed, non-legacy installation.
    f.install = install_state_of(is.installed, is.legacy,
                                 is.installed && !is.legacy && paths->update_pending());
    f.installed_version = paths->installed_version();
    // current_console 1 reads x32.cfg; any other value reads wing.cfg.
    const char* cfg = is.current_console == 1 ? "\\x32.cfg" : "\\wing.cfg";
    f.diag_enabled = diag_enabled(is.install_dir + cfg);
  }

  uint8_t block[kLoaderBlockSize];
  StatusLink link;
  // Loader facts are filled only when the block can be read; otherwise those fields keep their
  // defaults.
  if (link.read_loader_block(block)) loader_facts_of(block, f);

  Lv1System& sys = system_lv1();
  f.lv1_path = lv1_exe_path(sys);
  Lv1BuildEnv be;
  be.sys = &sys;
  const std::string install_dir = is.install_dir;
  be.install_dir = [install_dir] { return install_dir; };
  Lv1BuildCache cache(be);
  const Lv1BuildInfo& info = cache.get(true);
  f.mixer_core_path = info.mixer_path;
  // The mixer core counts as read only when a path was found and its size is above zero.
  f.mixer_core_read = !info.mixer_path.empty() && info.mixer_size > 0;
  f.mixer_core_size = info.mixer_size;
  if (info.matched) f.profile_name = info.profile_name, f.profile_from_file = info.from_file;

  // The block of the module that runs: the WING's first, the X32/M32's when the WING's is absent.
  for (int console : {is.current_console, 1 - is.current_console}) {
    SharedMemory m;
    if (!m.open(std::string(kStatusBlockBaseName) + status_suffix(console), sizeof(StatusBlock),
                SharedMemory::Access::read_only))
      continue;
    f.status = status_facts_of({static_cast<uint8_t*>(m.data()), m.size()});
    // A block that opens but yields no status facts lets the other console's block be tried.
    if (f.status) break;
  }

  // Called here so it can set log_folder_found and unreadable_accounts on f before the logs are
  // read.
  const std::string folder = log_folder(env, f);
  // Each log after what it held before it last rotated.
  for (int i = 0; i < kLogFiles; ++i) {
    for (const char* name : {kRotatedLogFileNames[i], kLogFileNames[i]}) {
      const std::string path = folder + "\\" + name;
      // Each log gives two entries, rotated first, so there are 2 × kLogFiles of them; a file that
      // cannot be opened gets nullopt.
      f.logs.push_back({path, read_log_tail(path)});
    }
  }
  return f;
}

// The report is gathered afresh on every call and replaces the whole file.
bool write_diagnostics_report(const std::string& path, const DiagGatherEnv& env) {
  return write_file_replace(path,
                            with_crlf(format_diagnostics_report(gather_diagnostics_facts(env))));
}

bool write_diagnostics_report(const std::string& path) {
  return write_diagnostics_report(path, machine_diag_env());
}

std::string desktop_folder() {
  PWSTR p = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &p)) && p) out = narrow(p);
  // Called even when the lookup fails; SHGetKnownFolderPath asks for the free either way, and null
  // is accepted.
  CoTaskMemFree(p);
  // Without a desktop folder the temp folder is used.
  return out.empty() ? without_trailing_slash(temp_dir()) : without_trailing_slash(out);
}

LocalStamp local_stamp_now() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute};
}

SupportBundleEnv machine_support_bundle_env() {
  SupportBundleEnv e;
  e.desktop = desktop_folder();
  e.temp = without_trailing_slash(temp_dir());
  e.system_dir = system_folder();
  e.stamp = local_stamp_now();
  e.report = machine_diag_env();
  InstallPaths paths(machine_install_env([] { return lv1_running(system_lv1()); }));
  paths.locate_install();
  // The folder is set only when the installation counts as installed; a folder found without that
  // stays empty.
  if (paths.state().installed) e.install_folder = paths.state().install_dir;
  return e;
}

bool create_support_bundle(const SupportBundleEnv& env, std::string& path, std::string& message) {
  path.clear();
  message.clear();
  BundleInputs in{env.desktop, env.temp, env.install_folder, env.system_dir, env.stamp};
  const BundlePlan plan = plan_support_bundle(in);
  // A second bundle in the same minute goes into the same folder, as the report file does.
  const std::wstring folder = widen(plan.folder);
  // An existing folder is accepted; the attribute check below rejects a file that has the folder's
  // name.
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    message = kSupportFolderFailed;
    return false;
  }
  DWORD fa = GetFileAttributesW(folder.c_str());
  if (fa == INVALID_FILE_ATTRIBUTES || !(fa & FILE_ATTRIBUTE_DIRECTORY)) {
    message = kSupportFolderFailed;
    return false;
  }
  std::vector<std::string> collected;
  if (write_diagnostics_report(plan.report, env.report)) collected.push_back(plan.report);
  // Missing or uncopyable files are skipped; only what landed is listed and later deleted.
  for (const auto& [from, to] : plan.copies)
    if (is_file_at(from) && copy_over(from, to)) collected.push_back(to);
  // With nothing collected the empty folder is removed and the call fails.
  if (collected.empty()) {
    RemoveDirectoryW(folder.c_str());
    message = kSupportNothingYet;
    return false;
  }
  DeleteFileW(widen(plan.zip).c_str());  // a zip left from this minute must not pass for a new one
  const bool zipped = run_tar(plan, env.tar_timeout_ms) && is_file_at(plan.zip);
  path = bundle_result_path(plan, zipped, zipped);
  if (zipped) {
    // Loose files are deleted only after the zip is seen on disk.
    for (const std::string& f : collected) DeleteFileW(widen(f).c_str());
    RemoveDirectoryW(folder.c_str());
  }
  // A failed zip still returns true, with the collected files left in the folder.
  tray_log("support bundle written: %s", path.c_str());
  return true;
}

bool create_support_bundle(std::string& path, std::string& message) {
  return create_support_bundle(machine_support_bundle_env(), path, message);
}

std::string save_diagnostics_file() {
  const std::string path = desktop_folder() + "\\" + diagnostics_file_name(local_stamp_now());
  // An empty string means the report could not be written.
  return write_diagnostics_report(path) ? path : std::string();
}

}  // namespace ks::tray
