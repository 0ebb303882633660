// One resident program per session: the named mutex, held for the program's life, and the
// handshake with a copy that already runs.
#pragma once

#include <windows.h>

#include "os/win/scoped_handle.h"

namespace ks::tray {

class SingleInstance {
public:
  SingleInstance() = default;
  // Released and closed: the next start becomes the instance.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // False when this process must exit: a copy runs and was asked (with `show_message`) to show
  // its dashboard. A copy running from another folder is closed and replaced when it lets go
  // within 5 s.
  bool become(UINT show_message);
  // Lets go of the mutex now (the process is about to end without unwinding).
  void release();

private:
  win::ScopedHandle mutex_;
};

}  // namespace ks::tray
