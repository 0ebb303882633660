/*
 * Keeps one resident program per session with a named mutex that this process creates as owner.
 * When another copy already holds it, that copy's tray window is found by class. If the copy runs
 * from a different file it is closed and replaced; otherwise it is asked to show itself. The
 * destructor releases the mutex so the next start can take it.
 */
#include "tray/app/win/single_instance.h"

#include "os/win/program_path.h"

#include "tray/app/win/tray_window.h"
#include "tray/services/tray_log.h"

namespace ks::tray {

namespace {

constexpr wchar_t kMutexName[] = L"Local\\FenwarrowSingleInstance";

// Whether the process behind `window` runs from another file than this one; false when that
// cannot be read.
bool runs_from_elsewhere(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  const win::ScopedHandle proc(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!proc) return false;
  wchar_t theirs[1024] = {};
  DWORD n = 1024;
  if (!QueryFullProcessImageNameW(proc.get(), 0, theirs, &n)) return false;
  const std::wstring ours = win::program_path_wide();
  // The paths are compared without regard to case, and an unreadable path of our own counts as the
  // same file.
  return !ours.empty() && lstrcmpiW(theirs, ours.c_str()) != 0;
}

}  // namespace

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::release() {
  if (mutex_) ReleaseMutex(mutex_.get());
  mutex_.reset();
}

bool SingleInstance::become(UINT show_message) {
  mutex_.reset(CreateMutexW(nullptr, TRUE, kMutexName));
  // If the mutex cannot be created at all, this process still goes on as the instance.
  if (!mutex_ || GetLastError() != ERROR_ALREADY_EXISTS) return true;
  HWND other = FindWindowW(kTrayClass, nullptr);
  // The mutex exists but no tray window is found, so this process exits without posting anything.
  if (!other) return false;
  if (runs_from_elsewhere(other)) {
    tray_log("another copy is running from a different folder - closing it and taking over");
    PostMessageW(other, WM_CLOSE, 0, 0);
    // Waits up to 5 s for the closing copy to let go; WAIT_ABANDONED also hands over ownership if
    // it ends without releasing.
    const DWORD w = WaitForSingleObject(mutex_.get(), 5000);
    if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) return true;
  }
  // Also reached after a timed-out takeover: the running copy is asked to show its dashboard, and
  // this one exits.
  PostMessageW(other, show_message, 0, 0);
  return false;
}

}  // namespace ks::tray
