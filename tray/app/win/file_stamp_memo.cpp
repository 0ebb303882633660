/*
 * Reads a file's size and last write time, each joined into 64 bits from its Windows high and low
 * halves.
 */
#include "tray/app/win/file_stamp_memo.h"

#include <windows.h>

#include "os/win/wide.h"

namespace ks::tray {

bool stamp_of(const std::string& path, FileStamp& out) {
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExW(win::widen(path).c_str(), GetFileExInfoStandard, &a)) return false;
  // For example, a high word of 1 and a low word of 5 give 2^32 + 5 bytes.
  out.size = (static_cast<uint64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
  out.time = (static_cast<uint64_t>(a.ftLastWriteTime.dwHighDateTime) << 32) |
             a.ftLastWriteTime.dwLowDateTime;
  return true;
}

}  // namespace ks::tray
