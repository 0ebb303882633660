// Waiting on a child process the tray program started (the module load test, tar.exe): up to a
// time limit, or until the program shuts down, whichever comes first; a child still running then
// is ended. Windows only.
#pragma once

#include <cstdint>

namespace ks::tray {

enum class ChildEnd { exited, timed_out, cancelled };

// `process` is the child's process handle; `exit_code` is set when it exited.
ChildEnd wait_child(void* process, uint32_t limit_ms, uint32_t& exit_code);

// Sleeps `ms`, or less when the program shuts down meanwhile.
void pause_unless_cancelled(uint32_t ms);

// The resident program is shutting down: every wait above ends now, and any later one at once.
void cancel_child_waits();

}  // namespace ks::tray
