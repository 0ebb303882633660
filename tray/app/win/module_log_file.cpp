/*
 * Counts the faults in the tail of a console module's log and returns the last fault's line in
 * UTF-8. The file is opened with read, write and delete sharing so the module can keep writing it
 * meanwhile. Only the last kModuleLogTail bytes are read, and the ANSI line is converted to UTF-8
 * through UTF-16.
 */
#include "tray/app/win/module_log_file.h"

#include <windows.h>

#include "os/win/scoped_handle.h"
#include "os/win/wide.h"
#include "tray/services/text_utils.h"
#include "tray/ui/shell/poll_tick.h"

namespace ks::tray {

namespace {

// The file's last kModuleLogTail bytes; empty when it cannot be read.
std::string read_tail(HANDLE f) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(f, &size)) return {};
  const LONGLONG want =
      size.QuadPart < static_cast<LONGLONG>(kModuleLogTail) ? size.QuadPart : kModuleLogTail;
  LARGE_INTEGER at;
  at.QuadPart = size.QuadPart - want;
  std::string tail(static_cast<size_t>(want), '\0');
  DWORD got = 0;
  if (!SetFilePointerEx(f, at, nullptr, FILE_BEGIN) ||
      !ReadFile(f, tail.data(), static_cast<DWORD>(want), &got, nullptr))
    return {};
  // `got` can be less than `want` when the file shrank between the size query and the read.
  tail.resize(got);
  return tail;
}

}  // namespace

int scan_module_log_file(const std::string& path, std::string& line) {
  line.clear();
  const win::ScopedHandle f(CreateFileW(win::widen(path).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return 0;
  std::string ansi;
  const int count = scan_module_log(read_tail(f.get()), ansi);
  if (!ansi.empty()) {
    wchar_t buf[kFaultLineMax + 1] = {};
    // The conversion fills at most kFaultLineMax wide characters; a failed conversion returns 0
    // and leaves the line empty.
    const int k = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), buf,
                                      kFaultLineMax);
    line = to_utf8(std::u16string(reinterpret_cast<const char16_t*>(buf), k > 0 ? k : 0));
  }
  return count;
}

}  // namespace ks::tray
