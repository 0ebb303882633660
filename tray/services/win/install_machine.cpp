/*
 * Windows pieces of the module installer: telling from a file's version resource whether it
 * belongs to the product, loading a module to test it either in a child process or in this one,
 * and detecting a program started from the temp folder. machine_install_env hands these to an
 * InstallEnv as callbacks, together with the real file system, folders, version, clock and logger.
 * The install logic then reaches the machine only through that environment. The load test starts
 * this same program with --verify-module and the dll path, and the child's exit code is its
 * result.
 */
#include "tray/services/install_machine.h"

#include <windows.h>

#include <cwctype>

#include "crypto/module_signature.h"
#include "os/win/scoped_handle.h"
#include "os/temp.h"
#include "os/win/program_path.h"
#include "os/win/wide.h"
#include "tray/services/child_process.h"
#include "tray/services/console_switch.h"
#include "tray/services/json.h"
#include "tray/services/tray_log.h"

#include "tray/services/version_info.inc"

namespace ks::tray {
namespace {

using win::narrow;
using win::widen;

// How long a load-test child may run before the test reports WAIT_TIMEOUT.
constexpr uint32_t kLoadTestLimitMs = 20000;

// The codes with which the version functions say that a file they could read holds no version
// resource (or is no module at all). Any other failure is a failure to read it.
bool no_version_resource(DWORD e) {
  switch (e) {
    case ERROR_RESOURCE_DATA_NOT_FOUND:
    case ERROR_RESOURCE_TYPE_NOT_FOUND:
    case ERROR_RESOURCE_NAME_NOT_FOUND:
    case ERROR_RESOURCE_LANG_NOT_FOUND:
    case ERROR_BAD_FORMAT:
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_INVALID_EXE_SIGNATURE:
    case ERROR_FILE_INVALID:  // an empty file cannot be mapped
      return true;
    default:
      return false;
  }
}

// An empty prefix never matches. This matters because long_form is empty when the long path cannot
// be resolved, and an empty prefix would otherwise make every folder look like the temp folder.
bool starts_with_nocase(const std::wstring& s, const std::wstring& prefix) {
  if (prefix.empty() || s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::towlower(s[i]) != std::towlower(prefix[i])) return false;
  return true;
}

}  // namespace

ModuleOwner module_owner_of_file(const std::string& path) {
  const std::wstring w = widen(path);
  // Opened first, sharing everything: a file another program holds without sharing cannot be,
  // and while it is open here no program can start holding it so before its resource is read.
  const win::ScopedHandle file(CreateFileW(w.c_str(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_NAME
               ? ModuleOwner::not_ours
               : ModuleOwner::unreadable;
  }
  // A size of zero has two meanings. A code from no_version_resource means the file simply has no
  // resource (not_ours); any other code means reading failed (unreadable).
  DWORD ignored = 0, size = GetFileVersionInfoSizeW(w.c_str(), &ignored);
  if (size == 0) return no_version_resource(GetLastError()) ? ModuleOwner::not_ours
                                                            : ModuleOwner::unreadable;
  std::string data(size, '\0');
  if (!GetFileVersionInfoW(w.c_str(), 0, size, data.data())) return ModuleOwner::unreadable;
  struct Translation {
    WORD language, code_page;
  }* tr = nullptr;
  UINT len = 0;
  // Only the first translation entry is used. A resource with no entry is treated as not ours.
  if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&tr),
                      &len) ||
      !tr || len < sizeof(Translation))
    return ModuleOwner::not_ours;
  wchar_t key[64];
  // The key uses the language and code page as hex. For example, 0x0409 and 0x04b0 give
  // \StringFileInfo\040904b0\ProductName.
  swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\ProductName", tr->language, tr->code_page);
  wchar_t* name = nullptr;
  if (!VerQueryValueW(data.data(), key, reinterpret_cast<void**>(&name), &len) || !name || len == 0)
    return ModuleOwner::not_ours;
  // The value's length counts its NUL; never read past what the resource holds.
  std::wstring product(name, wcsnlen(name, len));
  // The name is compared without regard to case.
  return _wcsicmp(product.c_str(), L"Kestrune") == 0 ? ModuleOwner::ours : ModuleOwner::not_ours;
}

uint32_t verify_module_in_child(const std::string& dll) {
  return run_load_test(win::program_path(), dll);
}

// If the child cannot be started, the Windows error code is returned. Otherwise the result is the
// child's exit code, WAIT_TIMEOUT once kLoadTestLimitMs passes, or ERROR_CANCELLED if the wait is
// cancelled.
uint32_t run_load_test(const std::string& program, const std::string& dll) {
  std::wstring cl = L"\"" + widen(program) + L"\" --verify-module \"" + widen(dll) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cl.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &si, &pi))
    return GetLastError();
  const win::ScopedHandle thread(pi.hThread), process(pi.hProcess);
  uint32_t code = 1;
  switch (wait_child(pi.hProcess, kLoadTestLimitMs, code)) {
    case ChildEnd::exited: break;
    case ChildEnd::timed_out: code = WAIT_TIMEOUT; break;
    case ChildEnd::cancelled: code = ERROR_CANCELLED; break;
  }
  return code;
}

// Without a path, a fixed nonzero code is returned. A module that loads stays loaded in this
// process.
uint32_t verify_module_here(const std::string& dll, bool have_path) {
  if (!have_path) return 87;
  if (LoadLibraryW(widen(dll).c_str())) return 0;
  DWORD e = GetLastError();
  // If loading fails but the last error is zero, 1 is returned, so a failure is never reported as
  // 0.
  return e ? e : 1;
}

// Computed once per process. A program folder that holds bridge.dll is never reported as temp.
// Otherwise the folder, with a trailing backslash, is compared against the temp path as returned
// and against its long-name expansion, since the two can differ.
bool program_runs_from_temp() {
  static const bool answer = [] {
    std::string dir = win::program_folder();
    std::wstring w = widen(dir) + L"\\";
    if (GetFileAttributesW((w + L"bridge.dll").c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    const std::wstring short_form = widen(temp_dir());
    wchar_t long_buf[32768] = {};
    DWORD m = GetLongPathNameW(short_form.c_str(), long_buf, 32768);
    // Empty when the long name cannot be resolved or does not fit the buffer.
    std::wstring long_form = m && m < 32768 ? std::wstring(long_buf, m) : std::wstring();
    return starts_with_nocase(w, short_form) || starts_with_nocase(w, long_form);
  }();
  return answer;
}

// lv1_running is the only dependency the caller supplies; everything else is bound to this
// machine.
InstallEnv machine_install_env(std::function<bool()> lv1_running) {
  InstallEnv e;
  e.fs = &real_file_system();
  e.io_modules_dir = kIoModulesDir;
  e.disabled_dir = kDisabledDir;
  e.program_dir = win::program_folder();
  e.app_version = KS_VERSION_STRING;
  e.module_owner = module_owner_of_file;
  e.lv1_running = std::move(lv1_running);
  e.verify_module = verify_module_in_child;
  e.check_signature = [](const std::string& p) { return check_module_file(p); };
  e.sleep_ms = pause_unless_cancelled;
  e.now_ms = [] { return static_cast<uint64_t>(GetTickCount64()); };
  e.signal_modules_changed = signal_modules_changed;
  e.running_from_temp = program_runs_from_temp;
  e.log = [](const std::string& line) { tray_log("%s", line.c_str()); };
  return e;
}

}  // namespace ks::tray
