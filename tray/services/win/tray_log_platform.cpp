/*
 * Windows side of the tray log: the local time of day as hour, minute and second, and appending
 * one CRLF-ended line to a file that is created if missing. A line whose file cannot be opened is
 * dropped silently.
 */
#include <windows.h>

#include "os/win/scoped_handle.h"
#include "os/win/wide.h"
#include "tray/services/tray_log_platform.h"

namespace ks::tray {

LocalTime local_time_now() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return {st.wHour, st.wMinute, st.wSecond};
}

void append_log_line(const std::string& path, const std::string& line) {
  const win::ScopedHandle h(CreateFileW(win::widen(path).c_str(), FILE_APPEND_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return;
  std::string data = line + "\r\n";
  DWORD written = 0;
  WriteFile(h.get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
}

}  // namespace ks::tray
