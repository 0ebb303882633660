#include "tray/services/child_process.h"

#include <windows.h>

namespace ks::tray {

namespace {

// Manual-reset, made on first use and kept for the life of the process: a worker left running by
// a shut-down that stopped waiting for it may still wait on it.
HANDLE cancel_event() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

}  // namespace

ChildEnd wait_child(void* process, uint32_t limit_ms, uint32_t& exit_code) {
  HANDLE both[2] = {static_cast<HANDLE>(process), cancel_event()};
  const DWORD count = both[1] ? 2 : 1;
  const DWORD w = WaitForMultipleObjects(count, both, FALSE, limit_ms);
  if (w == WAIT_OBJECT_0) {
    DWORD code = 1;
    exit_code = GetExitCodeProcess(both[0], &code) ? code : 1;
    return ChildEnd::exited;
  }
  TerminateProcess(both[0], 1);
  WaitForSingleObject(both[0], 5000);
  return w == WAIT_OBJECT_0 + 1 ? ChildEnd::cancelled : ChildEnd::timed_out;
}

void pause_unless_cancelled(uint32_t ms) {
  if (HANDLE e = cancel_event())
    WaitForSingleObject(e, ms);
  else
    Sleep(ms);
}

void cancel_child_waits() {
  if (HANDLE e = cancel_event()) SetEvent(e);
}

}  // namespace ks::tray
